#!/usr/bin/env python3
"""Writes the SBOM of one release ZIP, beside it: NAME.zip.cdx.json, in
CycloneDX 1.6 JSON, with the fields of Germany's BSI TR-03183-2 (v2.1):

    make_sbom.py BUILD_DIR OUT_DIR

for the Windows build in BUILD_DIR and its ZIP OUT_DIR/NAME.zip
(tools/release/make_zip.py). It describes the ZIP, the executable inside
it, each component linked into the executable (tools/release/components.py)
and the Windows DLLs it imports, from the same linker map
(BUILD_DIR/ct2kestrix.map) and licensed-objects table as
tools/release/check_notices.py. It fails, one line per fault and nothing
written, when a library file or licensed object that the link took is in
no component, when a component's licence is stated in no section of
THIRD-PARTY-NOTICES.txt that covers it, or when a component's files come
from more than one Debian package.

For each component: its creator's address, name and version (a Debian
package's, for what the toolchain linked in), file names, licence (SPDX
expression, "concluded"; the same, "declared", as the component's
evidence), SHA-512 of what was shipped or linked, the executable, archive
and structured properties, a purl and a CPE where one is known, and its
dependencies with how complete they are. A field that cannot be filled
truthfully is left out, and the property "ct2kestrix:omitted:FIELD" says
why.

CT2KESTRIX_CREATOR, a URL (http:// or https://) or an e-mail address, is
the address of whoever makes the release: the creator of the SBOM, and of
ct2kestrix's own code, executable and ZIP. Unset, those addresses are left
out (and said to be). `make_sbom.py --creator-fault` prints what is wrong
with it, or an empty line.

The same inputs give the same bytes: the time is SOURCE_DATE_EPOCH (which
must be set), and the serial number is a UUID version 5 of everything else
the SBOM says (the version, the target and the commit among it), so that
two builds of one release give the same SBOM and any other SBOM another.
"""
import hashlib
import json
import os
import pathlib
import posixpath
import re
import subprocess
import sys
import time
import urllib.parse
import uuid
import zipfile

sys.path.insert(0, str(pathlib.Path(__file__).parent))
import buildinfo  # noqa: E402
import check_notices  # noqa: E402
from components import COMPONENTS, LICENCE_TEXTS, WINDOWS  # noqa: E402
from licensed_objects import OBJECTS  # noqa: E402

# The name space of the serial numbers' UUIDs (a random UUID, fixed once).
SERIAL_NAMESPACE = uuid.UUID("5d0f7f52-3b8e-4c55-9a51-c0e7c4a2f6d1")
CREATOR = re.compile(r"^(https?://[^\s\"<>\\^`{|}]+|[^@\s\"<>()\[\],;:\\]+@[A-Za-z0-9-]+(\.[A-Za-z0-9-]+)+)$")
# (archive file name, member) -> the licence's SPDX expression
MEMBER_LICENCES = {(archive, member): licence.split(": ", 1)[1] for archive, member, licence, _ in OBJECTS}
BSI = "bsi:component:"


def creator_fault(creator):
    """Why CT2KESTRIX_CREATOR cannot be the creator's address, or None."""
    if creator and not CREATOR.match(creator):
        return ("CT2KESTRIX_CREATOR must be a URL (http:// or https://) or an e-mail address, not '%s'"
                % creator)
    return None


def normal_path(path):
    """A file's path as the map names it, without its ../ (the map says
    /usr/lib/gcc/x86_64-w64-mingw32/12-posix/../../../../x86_64-w64-mingw32/lib/crt2u.o)."""
    return posixpath.normpath(path) if posixpath.isabs(path) else path


def split_member(name):
    """("ARCHIVE", "MEMBER") for ARCHIVE(MEMBER), (name, None) for a file."""
    match = check_notices.ARCHIVE_MEMBER.match(name)
    return (match.group(1), match.group(2)) if match and match.end() == len(name) else (name, None)


def licence_ids(expression):
    return [t for t in re.findall(r"[A-Za-z0-9.+-]+", expression) if t not in ("AND", "OR", "WITH")]


def notice_sections(notices_text):
    """(covered names, text with blanks folded) of each section of the
    notices: a section starts at a heading underlined with dashes."""
    lines = notices_text.splitlines()
    starts = [i for i in range(len(lines) - 1)
              if lines[i].strip() and re.fullmatch(r"-{3,}", lines[i + 1].strip())]
    sections = []
    for start, end in zip(starts, starts[1:] + [len(lines)]):
        body = lines[start:end]
        covered = check_notices.covered_names("\n".join(body))
        sections.append((covered, " ".join(" ".join(body).split())))
    return sections


class Linked:
    """What one link took, by component: the files (normalised paths) and
    licensed members (archive path, member) of each, the components'
    dependencies read from the map, and the faults found."""

    def __init__(self, map_text):
        self.files, self.members, self.depends, self.faults = {}, {}, {}, []
        self.rows = {row["ref"]: row for row in COMPONENTS}
        by_file = {name: row["ref"] for row in COMPONENTS for name in row.get("files", [])}
        by_member = {member: row["ref"] for row in COMPONENTS for member in row.get("members", [])}
        own = next(row["ref"] for row in COMPONENTS if row.get("own"))
        members, objects = check_notices.read_map(map_text)

        def component(name):
            """The component of a file or ARCHIVE(MEMBER) as the map names it."""
            archive, member = split_member(name)
            if not posixpath.isabs(archive):
                return own
            if member is not None and (posixpath.basename(archive), member) in by_member:
                return by_member[(posixpath.basename(archive), member)]
            return by_file.get(posixpath.basename(archive))

        for path, why in check_notices.contributing_files(map_text).items():
            ref = by_file.get(posixpath.basename(path))
            if ref is None:
                self.faults.append("%s gave code (%s) but is in no component of tools/release/components.py"
                                   % (normal_path(path), why))
            else:
                self.files.setdefault(ref, []).append(normal_path(path))
        for archive, member, licence in check_notices.licensed_members(map_text):
            ref = by_member.get((posixpath.basename(archive), member))
            if ref is None:
                self.faults.append("%s(%s) gave code under its own licence (%s) but is in no component of "
                                   "tools/release/components.py" % (normal_path(archive), member, licence))
            else:
                self.members.setdefault(ref, []).append((normal_path(archive), member))
        for path in dict.fromkeys([a for a, _ in members] + objects):
            if not posixpath.isabs(path):
                self.files.setdefault(own, []).append(path)
        for archive, member, referrer in check_notices.inclusions(map_text):
            needed = component("%s(%s)" % (archive, member))
            if referrer is not None and needed is not None:
                user = component(referrer)
                if user is not None and user != needed:
                    self.depends.setdefault(user, {})[needed] = True

    def refs(self):
        """The linked components, in the table's order."""
        return [row["ref"] for row in COMPONENTS if row["ref"] in self.files or row["ref"] in self.members]

    def licence(self, ref):
        row = self.rows[ref]
        if "members" in row:
            found = {MEMBER_LICENCES[member] for member in row["members"] if member in MEMBER_LICENCES}
            if len(found) != 1:
                self.faults.append("%s: its objects' rows in tools/release/licensed_objects.py give %s, not one "
                                   "licence" % (ref, sorted(found) or "none"))
                return "NOASSERTION"
            return found.pop()
        return row["licence"]

    def names(self, ref):
        """How the notices' "Covers:" lines name the component's files."""
        return ([posixpath.basename(p) for p in self.files.get(ref, [])] +
                [check_notices.member_name(a, m) for a, m in self.members.get(ref, [])])

    def check_licences(self, notices_text, licence_text, notices_name="THIRD-PARTY-NOTICES.txt"):
        """Each licence of each component is stated in a section of the
        notices that covers one of its files (the converter's own: in
        LICENSE)."""
        sections = notice_sections(notices_text)
        for ref in self.refs():
            names = self.names(ref)
            if self.rows[ref].get("own"):
                texts, where = [" ".join(licence_text.split())], "LICENSE"
            else:
                texts = [text for covered, text in sections if covered & set(names)]
                where = "%s (the sections covering %s)" % (notices_name, " ".join(sorted(set(names))))
            for licence in licence_ids(self.licence(ref)):
                phrase = LICENCE_TEXTS.get(licence)
                if phrase is None:
                    self.faults.append("%s: its licence %s has no words in components.LICENCE_TEXTS that a "
                                       "notice stating it holds" % (ref, licence))
                elif not any(" ".join(phrase.split()) in text for text in texts):
                    self.faults.append("%s: its licence %s has no section in %s: none says \"%s\""
                                       % (ref, licence, where, phrase))


def sha512_file(path):
    with open(path, "rb") as f:
        return hashlib.sha512(f.read()).hexdigest()


def sha512_member(ar, archive, member):
    """SHA-512 of one member of an ar archive, as `ar p` writes it; None
    (and why) when the archive holds that name more than once."""
    names = subprocess.run([ar, "t", archive], capture_output=True, text=True, check=True).stdout.split("\n")
    if names.count(member) != 1:
        return None, "%s holds %d members named %s" % (archive, names.count(member), member)
    data = subprocess.run([ar, "p", archive, member], capture_output=True, check=True).stdout
    return hashlib.sha512(data).hexdigest(), None


def debian_packages(paths):
    """The Debian package that installed each file: its name, version,
    architecture, source package and version, and home page; None for a
    file that dpkg does not know (one dpkg-query for all the files, which
    reads every package's file list)."""
    real = {path: os.path.realpath(path) for path in paths}
    run = subprocess.run(["dpkg-query", "-S"] + sorted(set(real.values())), capture_output=True, text=True)
    owners = {}
    for line in run.stdout.splitlines():
        package, _, path = line.partition(": ")
        owners.setdefault(path, []).append(package)
    fields = ["Package", "Version", "Architecture", "source:Package", "source:Version", "Homepage"]
    known, found = {}, {}
    for path, real_path in real.items():
        names = owners.get(real_path, [])
        if len(names) != 1 or "," in names[0]:
            found[path] = None
            continue
        if names[0] not in known:
            query = subprocess.run(["dpkg-query", "-W", "-f=" + "\\t".join("${%s}" % f for f in fields), names[0]],
                                   capture_output=True, text=True, check=True)
            known[names[0]] = dict(zip(["name", "version", "arch", "source", "source_version", "homepage"],
                                       query.stdout.split("\t")))
        found[path] = known[names[0]]
    return found


def os_release():
    """debian-12, as a purl's distro qualifier names Debian 12."""
    values = {}
    try:
        for line in pathlib.Path("/etc/os-release").read_text().splitlines():
            if "=" in line:
                key, value = line.split("=", 1)
                values[key] = value.strip('"')
    except OSError:
        pass
    return "%s-%s" % (values.get("ID", "unknown"), values.get("VERSION_ID", "unknown"))


def purl(package, distro, arch=None, subpath=None):
    """A Debian package's purl, as packageurl-js writes it."""
    quote = urllib.parse.quote
    text = "pkg:deb/debian/%s@%s?arch=%s&distro=%s" % (
        quote(package["name"], safe=""), quote(package["version"], safe="+:~"),
        quote(arch or package["arch"], safe=""), quote(distro, safe=""))
    if subpath:
        text += "#" + "/".join(quote(part, safe="") for part in subpath.strip("/").split("/"))
    return text


def upstream_version(debian_version):
    """12.2.0 of 12.2.0-14+deb12u1+25.2+b1 (and of 1:12.2.0-14)."""
    return debian_version.split(":", 1)[-1].split("-", 1)[0]


def prop(name, value):
    return {"name": name, "value": value}


def omitted(field, why):
    return prop("ct2kestrix:omitted:" + field, why)


def bsi_properties(filenames, executable, archive, structured):
    props = [prop(BSI + "filename", name) for name in filenames]
    props += [prop(BSI + "executable", "executable" if executable else "non-executable"),
              prop(BSI + "archive", "archive" if archive else "no archive"),
              prop(BSI + "structured", "structured" if structured else "unstructured")]
    return props


def licences(expression):
    """The concluded licence (what the component is distributed under),
    and the declared one (what its authors gave it) as its evidence:
    CycloneDX 1.6 holds one expression per list, and both are the same."""
    return ({"licenses": [{"expression": expression, "acknowledgement": "concluded"}],
             "evidence": {"licenses": [{"expression": expression, "acknowledgement": "declared"}]}})


def entity(name, creator):
    """An organisation with the creator's address: a URL or an e-mail."""
    found = {"name": name}
    if creator and "@" in creator and "://" not in creator:
        found["contact"] = [{"email": creator}]
    elif creator:
        found["url"] = [creator]
    return found


def make(*, name, version, triple, commit, marker, epoch, creator, map_text, notices_text, licence_text,
         zip_hash, exe_hash, imports, build_dir, packages_of, hash_file, hash_member, distro):
    """The SBOM of one ZIP as a dict, and the faults that forbid it.

    name: the ZIP's name without .zip; zip_hash and exe_hash: SHA-512 of the
    ZIP and of the executable in it; imports: the DLLs the executable
    imports; packages_of(paths): the Debian package of each toolchain file
    (see debian_packages); hash_file(path) and hash_member(archive, member):
    SHA-512 of a file, and of an archive member (with why not, or None)."""
    linked = Linked(map_text)
    linked.check_licences(notices_text, licence_text)
    faults = linked.faults
    bits = name[-2:]
    exe_ref, zip_ref = "ct2kestrix.exe", name + ".zip"
    no_creator = ("no creator's address was given: the maker sets CT2KESTRIX_CREATOR (a URL or an e-mail "
                  "address) when making the release")
    why_not_creator = [] if creator else [omitted("creator", no_creator)]

    whole = combined(linked.licence(ref) for ref in linked.refs())

    def own_component(ref, kind, filename, description, hashed, url, comment, executable, archive, structured):
        component = {"type": kind, "bom-ref": ref, "manufacturer": entity("the ct2kestrix authors", creator),
                     "name": filename, "version": version, "description": description}
        component.update(licences(whole))
        component["externalReferences"] = [{"type": "distribution", "url": url, "comment": comment,
                                            "hashes": [{"alg": "SHA-512", "content": hashed}]}]
        component["properties"] = bsi_properties([filename], executable, archive, structured) + why_not_creator + [
            omitted("identifier", "ct2kestrix is in no package registry and has no CPE")]
        return component

    zip_component = own_component(
        zip_ref, "file", zip_ref,
        "ct2kestrix %s for %s-bit Windows (%s): the release ZIP, which holds ct2kestrix.exe and its "
        "documents (README.txt, LICENSE.txt, THIRD-PARTY-NOTICES.txt, CHANGELOG.txt, BUILDINFO.txt)."
        % (version, bits, triple),
        zip_hash, zip_ref, "SHA-512 of the ZIP, which lies beside this SBOM", False, True, True)
    exe_component = own_component(
        exe_ref, "application", exe_ref,
        "The converter for %s-bit Windows, statically linked: each component that it depends on is linked "
        "into it, but the Windows DLLs that it imports." % bits,
        exe_hash, "%s/ct2kestrix.exe" % name,
        "SHA-512 of ct2kestrix.exe as shipped in the ZIP (with its signature, when the release is signed); "
        "the URL is its path once the ZIP is unpacked beside this SBOM", True, False, False)

    packages = {}
    package_of = packages_of(sorted({path for ref in linked.refs() for path in linked.files.get(ref, [])
                                     if posixpath.isabs(path)} |
                                    {archive for ref in linked.refs() for archive, _ in linked.members.get(ref, [])}))
    components, nested = [exe_component], {}
    for ref in linked.refs():
        row = linked.rows[ref]
        files, members = linked.files.get(ref, []), linked.members.get(ref, [])
        licence = linked.licence(ref)
        component = {"type": "library", "bom-ref": ref}
        props_first = []
        if row.get("own"):
            component.update({"manufacturer": entity("the ct2kestrix authors", creator), "name": row["name"],
                              "version": version})
            filenames = [posixpath.basename(f) for f in files]
            references = [{"type": "distribution", "url": f, "hashes": [{"alg": "SHA-512",
                           "content": hash_file(os.path.join(build_dir, f))}],
                           "comment": "SHA-512 of %s as the linker took it, by its path in the build folder "
                                      "(tools/release.sh: build-all/release-win%s/): the converter's own code "
                                      "has no deployable form but ct2kestrix.exe" % (f, bits)} for f in files]
            props = why_not_creator + [omitted("identifier", row["no_cpe"])]
            archive = structured = True
        else:
            owners = {}
            for path in files + [a for a, _ in members]:
                package = package_of[path]
                if package is None:
                    faults.append("%s: %s was installed by no Debian package that dpkg knows" % (ref, path))
                else:
                    owners.setdefault(package["name"], package)
            if len(owners) != 1:
                if owners:
                    faults.append("%s: its files come from %d Debian packages (%s), not one"
                                  % (ref, len(owners), ", ".join(sorted(owners))))
                continue
            package = owners.popitem()[1]
            packages[ref] = package
            component.update({"manufacturer": {"name": row["manufacturer"]}, "name": row["name"],
                              "version": package["version"]})
            if package.get("homepage"):
                component["manufacturer"]["url"] = [package["homepage"]]
            else:
                props_first = [omitted("creator", "the Debian package %s names no home page of its makers"
                                       % package["name"])]
            if row.get("authors"):
                component["authors"] = [author_entity(a) for a in row["authors"]]
            component["purl"] = purl(package, distro)
            if "cpe" in row:
                component["cpe"] = row["cpe"].format(upstream=upstream_version(package["version"]))
            references = []
            for path in files:
                references.append({
                    "type": "distribution", "url": purl(package, distro, subpath=path),
                    "hashes": [{"alg": "SHA-512", "content": hash_file(path)}],
                    "comment": "SHA-512 of %s as Debian's package %s %s installs it, the %s that this "
                               "component was linked from; it has no deployable form of its own"
                               % (path, package["name"], package["version"],
                                  "archive" if path.endswith(".a") else "object file")})
            filenames = [posixpath.basename(f) for f in files]
            no_hash = []
            for archive_path, member in members:
                hashed, why = hash_member(archive_path, member)
                if hashed is None:
                    no_hash.append(omitted("hash", "%s(%s): %s" % (archive_path, member, why)))
                    continue
                references.append({
                    "type": "distribution", "url": purl(package, distro, subpath=archive_path),
                    "hashes": [{"alg": "SHA-512", "content": hashed}],
                    "comment": "SHA-512 of the object %s inside %s of Debian's package %s %s, as `ar p` "
                               "takes it out: the object this component was linked from"
                               % (member, archive_path, package["name"], package["version"])})
                filenames.append(member)
            if package.get("source"):
                references.append({
                    "type": "source-distribution",
                    "url": "pkg:deb/debian/%s@%s?arch=source&distro=%s" % (
                        urllib.parse.quote(package["source"], safe=""),
                        urllib.parse.quote(package["source_version"], safe="+:~"), distro),
                    "comment": "the Debian source package that %s was built from" % package["name"]})
            props = props_first + no_hash + ([] if "cpe" in row else [omitted("cpe", row["no_cpe"])])
            archive = structured = not members
        component["description"] = row["description"]
        component.update(licences(licence))
        component["externalReferences"] = references
        component["properties"] = bsi_properties(sorted(set(filenames), key=filenames.index), True, archive,
                                                 structured) + props
        if row.get("parent") and row["parent"] in linked.refs():
            nested.setdefault(row["parent"], []).append(component)
        else:
            components.append(component)
    for component in components:
        if component["bom-ref"] in nested:
            component["components"] = nested[component["bom-ref"]]

    dlls = []
    for dll in imports:
        ref = "windows:" + dll.lower()
        dlls.append(ref)
        components.append({
            "type": "library", "bom-ref": ref, "scope": "required",
            "manufacturer": {"name": WINDOWS["manufacturer"], "url": [WINDOWS["url"]]}, "name": dll,
            "description": "A DLL of Windows that ct2kestrix.exe imports: part of Windows, not shipped with "
                           "ct2kestrix.",
            "properties": bsi_properties([dll], True, False, False) + [
                omitted("version", "the version of the Windows that runs ct2kestrix.exe (7 SP1 to 11)"),
                omitted("licence", "Windows' own; the DLL is part of Windows and not shipped with ct2kestrix"),
                omitted("hash", "not shipped: the DLL of the Windows that runs ct2kestrix.exe"),
                omitted("identifier", "no purl or CPE names one DLL of Windows")]})

    linked_refs = [ref for ref in linked.refs() if ref in packages or linked.rows[ref].get("own")]
    dependencies = [{"ref": zip_ref, "dependsOn": [exe_ref]},
                    {"ref": exe_ref, "dependsOn": linked_refs + dlls}]
    dependencies += [{"ref": ref, "dependsOn": [d for d in linked.depends.get(ref, {}) if d in linked_refs]}
                     for ref in linked_refs]
    dependencies += [{"ref": ref, "dependsOn": []} for ref in dlls]
    compositions = [
        {"aggregate": "complete", "dependencies": [zip_ref, exe_ref]},
        {"aggregate": "incomplete", "dependencies": linked_refs},
    ]
    if dlls:
        compositions.append({"aggregate": "unknown", "dependencies": dlls})
    metadata = {
        "timestamp": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(epoch)),
        "lifecycles": [{"phase": "build"}],
        "tools": {"components": [{"type": "application", "name": "make_sbom.py", "version": version,
                                  "description": "tools/release/make_sbom.py of ct2kestrix, at the commit "
                                                 "that the property ct2kestrix:commit names"}]},
        "component": zip_component,
    }
    if creator:
        metadata["manufacturer"] = entity("the maker of this release", creator)
    metadata["properties"] = [prop("ct2kestrix:commit", commit), prop("ct2kestrix:launch-marker", marker),
                              prop("ct2kestrix:target", triple),
                              prop("ct2kestrix:dependencies",
                                   "X dependsOn Y: ct2kestrix.exe on every component linked into it and on "
                                   "each DLL it imports (complete); a linked component on those whose "
                                   "code the linker took to satisfy one of its references, from the "
                                   "linker's map, which names only the first reference to each object "
                                   "(so possibly incomplete)")] + why_not_creator
    bom = {"bomFormat": "CycloneDX", "specVersion": "1.6", "version": 1, "metadata": metadata,
           "components": components, "dependencies": dependencies, "compositions": compositions}
    bom["serialNumber"] = "urn:uuid:%s" % uuid.uuid5(SERIAL_NAMESPACE, canonical(bom))
    ordered = {key: bom[key] for key in ("bomFormat", "specVersion", "serialNumber", "version", "metadata",
                                         "components", "dependencies", "compositions")}
    return ordered, faults


def combined(expressions):
    """One expression that holds each of several: their terms joined by
    AND, each once, in order (MIT AND (Apache-2.0 OR BSL-1.0) AND ...)."""
    terms = []
    for expression in expressions:
        for term in re.split(r" AND (?![^()]*\))", expression):
            term = "(%s)" % term if " OR " in term and not term.startswith("(") else term
            if term not in terms:
                terms.append(term)
    return " AND ".join(terms)


def author_entity(text):
    """{"name"}, with the e-mail of "NAME <EMAIL>"."""
    match = re.fullmatch(r"(.*?) <([^<>]+)>", text)
    return {"name": match.group(1), "email": match.group(2)} if match else {"name": text}


def canonical(bom):
    return json.dumps(bom, sort_keys=True, ensure_ascii=True, separators=(",", ":"))


def serialise(bom):
    """The file's bytes: ASCII JSON, two-blank indents, LF line ends."""
    return (json.dumps(bom, indent=2, ensure_ascii=True) + "\n").encode("ascii")


def exe_imports(objdump, exe):
    """The DLLs that an executable imports, as its import table names them."""
    text = subprocess.run([objdump, "-p", exe], capture_output=True, text=True, check=True).stdout
    return re.findall(r"^\s*DLL Name: (\S+)$", text, re.M)


def main():
    if sys.argv[1:] == ["--creator-fault"]:
        # tools/release.sh, before it builds: what is wrong with the setting.
        print(creator_fault(os.environ.get("CT2KESTRIX_CREATOR", "")) or "")
        return
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    build_dir, out_dir = sys.argv[1:]
    if not os.environ.get("SOURCE_DATE_EPOCH", "").isdigit():
        sys.exit("make_sbom.py: SOURCE_DATE_EPOCH must be set to the SBOM's time, in seconds")
    creator = os.environ.get("CT2KESTRIX_CREATOR", "")
    if creator_fault(creator):
        sys.exit("make_sbom.py: " + creator_fault(creator))
    cache = buildinfo.cache_values(build_dir)
    name = buildinfo.package_name(cache, build_dir)
    triple = buildinfo.TRIPLES[name[-2:]]
    source = pathlib.Path(cache["CMAKE_HOME_DIRECTORY"])
    zip_path = pathlib.Path(out_dir, name + ".zip")
    with zipfile.ZipFile(zip_path) as archive:
        exe_hash = hashlib.sha512(archive.read(name + "/ct2kestrix.exe")).hexdigest()
    bom, faults = make(
        name=name, version=cache["CMAKE_PROJECT_VERSION"], triple=triple,
        commit=buildinfo.commit(source), marker=cache["CT2KESTRIX_MARKER"],
        epoch=int(os.environ["SOURCE_DATE_EPOCH"]), creator=creator,
        map_text=pathlib.Path(build_dir, "ct2kestrix.map").read_text(encoding="utf-8", errors="replace"),
        notices_text=(source / "THIRD-PARTY-NOTICES.txt").read_text(encoding="utf-8"),
        licence_text=(source / "LICENSE").read_text(encoding="utf-8"),
        zip_hash=sha512_file(zip_path), exe_hash=exe_hash,
        imports=exe_imports(triple + "-objdump", os.path.join(build_dir, "ct2kestrix.exe")),
        build_dir=build_dir, packages_of=debian_packages, hash_file=sha512_file,
        hash_member=lambda a, m: sha512_member(triple + "-ar", a, m), distro=os_release())
    if faults:
        sys.exit("\n".join("make_sbom.py: %s: %s" % (name, fault) for fault in faults))
    out = pathlib.Path(out_dir, name + ".zip.cdx.json")
    out.write_bytes(serialise(bom))
    print(out)


if __name__ == "__main__":
    main()
