#!/usr/bin/env python3
"""BUILDINFO.txt, the record of what a release ZIP was built from: the
version, whether it is that version's release, the commit, the launch
marker, SOURCE_DATE_EPOCH, and the versions of the tools that the bytes
depend on (the Debian packages of MinGW-w64's GCC, binutils and runtime,
CMake, and the Python and zlib that made the ZIP: tools/release.sh runs
Debian's /usr/bin/python3). tools/release/make_zip.py puts it in each ZIP.

    buildinfo.py BUILD_DIR
        prints the BUILDINFO.txt of that Windows build (SOURCE_DATE_EPOCH
        must be set)
    buildinfo.py --compare BUILDINFO.txt MARKER
        prints a warning line for each thing that this checkout and machine
        would build differently from that release: the release line, the
        commit, the marker, SOURCE_DATE_EPOCH and each tool's version
        (tools/release.sh runs it when CT2KESTRIX_BUILDINFO names a
        BUILDINFO.txt)
    buildinfo.py --uncommitted
        prints what this checkout holds that its commit does not, in one
        line (a few paths, then how many more), or nothing
        (tools/release.sh refuses to make a release from such a checkout)
    buildinfo.py --since-cut VERSION
        prints, in one line, the commit that cut VERSION (the one that
        dated its entry in CHANGELOG.md), and exits 3 when what a release
        is made of (PRODUCT) has changed since, naming the first files
        that have (tools/release.sh refuses to make that release)

The release line says which of three a build is: the release of its
version, when CHANGELOG.md dates it ("## [2.0] - YYYY-MM-DD"); a test
build, when CT2KESTRIX_NOT_A_RELEASE=1 (the test suites); or, made by hand
from a version not dated yet, neither (tools/release.sh refuses to make it).

The record does not depend on the folder, the user or the time of the
build, nor on whether the executable is signed: two builds of the same
commit with the same tools write the same BUILDINFO.txt, on a machine with
a second Debian architecture too (each tool's package is the one of the
machine's own architecture). A checkout that differs from its commit says
so on its commit line: a tracked file changed, added or removed, staged or
not, or an untracked file that git does not ignore, but in the folders
that the release build never reads (NOT_READ).
"""
import functools
import os
import pathlib
import platform
import re
import subprocess
import sys
import time
import zlib

TRIPLES = {"64": "x86_64-w64-mingw32", "32": "i686-w64-mingw32"}
# The folders that a release build never reads: the tests, the fuzz target
# and the benchmark (built only with BUILD_TESTING, CT2KESTRIX_FUZZ or
# CT2KESTRIX_BENCHMARK, which the release leaves off), the sample logs of
# the demo, and the suites' test data. An untracked file anywhere else may
# be read (the project's root is an include folder), so it counts.
NOT_READ = ("tests/", "fuzz/", "bench/", "samples/", "tools/testdata/")
# What a release is made of, as paths of the repository (a folder ends in
# /), in the order in which a refusal names them: the converter's code and
# how it is built, the texts the ZIPs carry, and the release's own tools,
# which make the ZIPs, BUILDINFO.txt, the SBOMs and SHA256SUMS. The tests
# beside the code (TESTS) are not part of it: a release builds none. Once a
# version is cut, a change to any of these is the next version's
# (CHANGELOG.md says how a version moves on).
PRODUCT = ("ctlog/", "output/", "driver/", "CMakeLists.txt", "CMakePresets.json", "cmake/", ".gitattributes",
           "docs/hosting.md", "LICENSE", "THIRD-PARTY-NOTICES.txt", "CHANGELOG.md", "tools/release.sh",
           "tools/release/")
TESTS = re.compile(r"_test\.(cpp|py)$")
# How many of the uncommitted paths the one-line summary names.
NAMED = 3
# What git diff --name-status says of a path, as the one-line summary says it.
CHANGE_KINDS = {"A": "added", "D": "removed"}
TOOL_LINE = re.compile(r"^  (\S+(?: \S+)*?) {2,}(\S.*)$")


def packages(triple):
    """The Debian packages whose files make the executable's bytes."""
    arch = "x86-64" if triple.startswith("x86_64") else "i686"
    return ["gcc-mingw-w64-%s-posix" % arch, "g++-mingw-w64-%s-posix" % arch,
            "binutils-mingw-w64-%s" % arch, "mingw-w64-common", "mingw-w64-%s-dev" % arch, "cmake"]


@functools.lru_cache(maxsize=None)
def own_architecture():
    """The machine's own Debian architecture (amd64), of which the build's
    tools are; None without dpkg."""
    try:
        run = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True)
    except OSError:
        return None
    return run.stdout.strip() or None


def package_version(name):
    """The installed version of the Debian package NAME of the machine's own
    architecture (or of "all"). A package may be installed for a second
    architecture beside it (zlib1g:i386, which 32-bit Wine needs), and
    dpkg-query then prints each one's version: only the own one counts, so
    that every machine writes the same line."""
    try:
        run = subprocess.run(["dpkg-query", "-W", "-f=${Architecture}\\t${db:Status-Status}\\t${Version}\\n", name],
                             capture_output=True, text=True)
    except OSError:
        return "unknown (no dpkg here)"
    own = own_architecture()
    versions = [fields[2] for fields in (line.split("\t") for line in run.stdout.splitlines())
                if len(fields) == 3 and fields[0] in (own, "all") and fields[1] == "installed" and fields[2]]
    return ", ".join(versions) if run.returncode == 0 and versions else "not installed"


def tools(triple):
    """(name, version) of each tool, in a fixed order."""
    found = [(name, package_version(name)) for name in packages(triple)]
    python = python_package()
    found.append((python, package_version(python)) if python else
                 ("python", platform.python_version() + ", not a Debian package"))
    return found + [("zlib1g", package_version("zlib1g"))]


def python_package():
    """The Debian package of the Python that runs here (python3.11-minimal
    on Debian 12), found by its file; None when dpkg does not know it."""
    try:
        run = subprocess.run(["dpkg-query", "-S", os.path.realpath(sys.executable)],
                             capture_output=True, text=True)
    except OSError:
        return None
    owner = run.stdout.split(":", 1)[0].strip()
    return owner if run.returncode == 0 and owner and " " not in owner else None


def zip_maker():
    """The Python and zlib that run here, which make and compress the ZIP."""
    return "Python %s, zlib %s (%s)" % (platform.python_version(), zlib.ZLIB_RUNTIME_VERSION, sys.executable)


def git(source_dir, *args):
    """git's output in source_dir; exits with one line when git fails (its
    first fatal or error line, as the checkout of another user gives)."""
    run = subprocess.run(["git", "-C", str(source_dir)] + list(args), capture_output=True, text=True)
    if run.returncode != 0:
        said = run.stderr.strip().splitlines() or ["exit status %d" % run.returncode]
        said = [line for line in said if line.startswith(("fatal:", "error:"))] or said
        sys.exit("git cannot read the checkout in %s: %s" % (pathlib.Path(source_dir).resolve(), said[0]))
    return run.stdout


def changes(source_dir, *args):
    """(path, "added", "removed" or "changed") for each path that git diff
    ARGS names (a rename is a removal and an addition)."""
    fields = git(source_dir, "diff", "--name-status", "--no-renames", "-z", *args).split("\0")
    return [(path, CHANGE_KINDS.get(status[:1], "changed"))
            for status, path in zip(fields[0::2], fields[1::2]) if path]


def uncommitted(source_dir):
    """What the checkout in source_dir holds that its commit does not, each
    path with what it is: "added", "removed" or "changed" (a tracked file,
    staged or not) or "untracked" (a file that git does not ignore, outside
    NOT_READ); an empty list for a tree that is no git checkout of its own."""
    if not pathlib.Path(source_dir, ".git").exists():
        return []
    git(source_dir, "rev-parse", "--verify", "HEAD")  # git diff outside a checkout compares two paths
    untracked = git(source_dir, "ls-files", "--others", "--exclude-standard", "-z").split("\0")
    return (changes(source_dir, "HEAD", "--") +
            [(path, "untracked") for path in untracked if path and not path.startswith(NOT_READ)])


def summary(found):
    """One line for (path, what) pairs: the first few, then how many more."""
    named = ", ".join("%s (%s)" % item for item in found[:NAMED])
    return named + (" and %d more" % (len(found) - NAMED) if len(found) > NAMED else "")


def product_rank(path):
    """The index in PRODUCT of what a path of the repository is part of, or
    None when a release is not made of it."""
    if TESTS.search(path):
        return None
    return next((i for i, part in enumerate(PRODUCT) if path == part or part.endswith("/") and
                 path.startswith(part)), None)


def dated_entry(changelog, version):
    """(line number from 1, date) of VERSION's dated heading in the text of
    CHANGELOG.md ("## [2.0] - YYYY-MM-DD"), or None."""
    pattern = re.compile(r"^## \[%s\] - ([0-9]{4}-[0-9]{2}-[0-9]{2})\r?$" % re.escape(version))
    for number, line in enumerate(changelog.split("\n"), 1):
        match = pattern.match(line)
        if match:
            return number, match.group(1)
    return None


def since_cut(source_dir, version):
    """Whether VERSION may be released from the commit checked out in
    source_dir, and one line that says why or why not. Its cut is the
    commit that dated its entry in CHANGELOG.md (git blame of that line:
    the history alone tells it), and nothing of PRODUCT may have changed
    between that commit and this one. A shallow clone whose history stops
    at that line's commit cannot tell which commit dated it."""
    entry = dated_entry(git(source_dir, "show", "HEAD:CHANGELOG.md"), version)
    if entry is None:
        return False, "CHANGELOG.md at HEAD has no entry '## [%s] - YYYY-MM-DD': %s is not released yet" % (
            version, version)
    number, date = entry
    blame = git(source_dir, "blame", "--porcelain", "-L", "%d,%d" % (number, number), "HEAD", "--",
                "CHANGELOG.md").split("\n")
    cut = blame[0].split(" ")[0]
    if "boundary" in blame and git(source_dir, "rev-parse", "--is-shallow-repository").strip() == "true":
        return False, ("this clone's history is shallow and stops at %s, so it cannot tell which commit dated "
                       "the entry of %s in CHANGELOG.md (git fetch --unshallow fetches the rest)"
                       % (cut[:12], version))
    where = "%s was cut at %s, the commit that dated its entry %s in CHANGELOG.md" % (version, cut[:12], date)
    changed = sorted((item for item in changes(source_dir, cut, "HEAD", "--") if product_rank(item[0]) is not None),
                     key=lambda item: product_rank(item[0]))
    if changed:
        return False, ("%s, and what a release is made of has changed since: %s; a version is released only "
                       "from its cut (raise the version, undated under [Unreleased], as CHANGELOG.md says, or "
                       "set CT2KESTRIX_NOT_A_RELEASE=1 for a test build)" % (where, summary(changed)))
    if cut == git(source_dir, "rev-parse", "HEAD").strip():
        return True, where + ": this commit"
    return True, where + "; nothing that a release is made of has changed since"


def commit(source_dir):
    """The commit checked out in source_dir, and whether the files differ
    from it (uncommitted()); a tree that is no git checkout of its own says
    so."""
    if not pathlib.Path(source_dir, ".git").exists():
        return "none: not built from a git checkout"
    head = git(source_dir, "rev-parse", "HEAD").strip()
    return head + (", with uncommitted changes (git status)" if uncommitted(source_dir) else "")


def project_version(source_dir):
    """The version in the checkout's CMakeLists.txt, as the build reads it."""
    text = pathlib.Path(source_dir, "CMakeLists.txt").read_text(encoding="utf-8")
    match = re.search(r"^project\(ct2kestrix VERSION ([0-9.]+)", text, re.M)
    return match.group(1) if match else "unknown"


def release(source_dir, version):
    """What the build is: the release of its version, dated in CHANGELOG.md,
    or not a release."""
    if os.environ.get("CT2KESTRIX_NOT_A_RELEASE") == "1":
        return "not a release: a test build (CT2KESTRIX_NOT_A_RELEASE=1)"
    try:
        changelog = pathlib.Path(source_dir, "CHANGELOG.md").read_text(encoding="utf-8")
    except OSError:
        changelog = ""
    dated = re.search(r"^## \[%s\] - ([0-9]{4}-[0-9]{2}-[0-9]{2})\r?$" % re.escape(version), changelog, re.M)
    if dated:
        return "%s, dated %s in CHANGELOG.md" % (version, dated.group(1))
    return "not a release: CHANGELOG.md has no dated entry for %s" % version


def epoch_line(epoch):
    return "%d (%s UTC)" % (epoch, time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(epoch)))


def os_name():
    try:
        for line in pathlib.Path("/etc/os-release").read_text().splitlines():
            if line.startswith("PRETTY_NAME="):
                return line.split("=", 1)[1].strip('"')
    except OSError:
        pass
    return platform.system()


def cache_values(build_dir):
    values = {}
    for line in pathlib.Path(build_dir, "CMakeCache.txt").read_text(encoding="utf-8").splitlines():
        match = re.match(r"^([A-Za-z0-9_]+):[A-Z]+=(.*)$", line)
        if match:
            values[match.group(1)] = match.group(2)
    return values


def package_name(cache, build_dir):
    """The release ZIP's name without .zip (ct2kestrix-2.0-win64), from the
    build's cache values; exits when the build is not a Windows one."""
    if "CT2KESTRIX_PACKAGE_NAME" not in cache:
        sys.exit("%s is not a Windows build: its cache has no CT2KESTRIX_PACKAGE_NAME" % build_dir)
    return cache["CT2KESTRIX_PACKAGE_NAME"]


def buildinfo(build_dir):
    cache = cache_values(build_dir)
    bits = package_name(cache, build_dir)[-2:]  # ct2kestrix-2.0-win64
    triple = TRIPLES[bits]
    version = cache["CMAKE_PROJECT_VERSION"]
    lines = [
        "ct2kestrix %s for %s-bit Windows (%s): what this build was made from" % (version, bits, triple),
        "",
        "Version:            %s" % version,
        "Release:            %s" % release(cache["CMAKE_HOME_DIRECTORY"], version),
        "Commit:             %s" % commit(cache["CMAKE_HOME_DIRECTORY"]),
        "Launch marker:      %s" % cache["CT2KESTRIX_MARKER"],
        "SOURCE_DATE_EPOCH:  %s" % epoch_line(int(os.environ["SOURCE_DATE_EPOCH"])),
        "Built on:           %s" % os_name(),
        "ZIP made by:        %s" % zip_maker(),
        "",
        "The tools the bytes depend on (Debian package versions):",
    ]
    lines += ["  %-28s %s" % tool for tool in tools(triple)]
    lines += [
        "",
        "The same commit, built with the same launch marker by the same tools,",
        "gives the same bytes (tools/release.sh); an executable signed later",
        "gives back these bytes when its signature is removed.",
    ]
    return "\n".join(lines) + "\n"


def compare(given_path, marker):
    """Warnings, one a line, for what a build here would do differently."""
    text = pathlib.Path(given_path).read_text(encoding="utf-8").replace("\r\n", "\n")
    fields = dict(re.findall(r"^([A-Za-z_ ]+):\s+(.*)$", text, re.M))
    given_tools = [m.groups() for m in map(TOOL_LINE.match, text.splitlines()) if m]
    if not given_tools or "Commit" not in fields:
        return ["%s is not a BUILDINFO.txt of ct2kestrix" % given_path]
    triple = "x86_64-w64-mingw32" if "x86_64" in text.splitlines()[0] else "i686-w64-mingw32"
    here_tools = dict(tools(triple))
    warnings = []
    checks = [("release", fields.get("Release", "not recorded"), release(".", project_version("."))),
              ("commit", fields["Commit"], commit(".")),
              ("launch marker", fields.get("Launch marker", ""), marker)]
    if os.environ.get("SOURCE_DATE_EPOCH", "").isdigit():
        checks.append(("SOURCE_DATE_EPOCH", fields.get("SOURCE_DATE_EPOCH", ""),
                       epoch_line(int(os.environ["SOURCE_DATE_EPOCH"]))))
    checks += [(name, version, here_tools.get(name, "not used")) for name, version in given_tools]
    if "ZIP made by" in fields:
        checks.append(("the ZIP maker", fields["ZIP made by"], zip_maker()))
    for what, there, here in checks:
        if there != here:
            warnings.append("%s is %s here, %s in %s" % (what, here, there, given_path))
    return warnings


def main():
    if len(sys.argv) == 2 and not sys.argv[1].startswith("-"):
        sys.stdout.write(buildinfo(sys.argv[1]))
    elif len(sys.argv) == 4 and sys.argv[1] == "--compare":
        for warning in compare(sys.argv[2], sys.argv[3]):
            print(warning)
    elif sys.argv[1:] == ["--uncommitted"]:
        found = uncommitted(".")
        if found:
            print(summary(found))
    elif len(sys.argv) == 3 and sys.argv[1] == "--since-cut":
        released, why = since_cut(".", sys.argv[2])
        print(why)
        sys.exit(0 if released else 3)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
