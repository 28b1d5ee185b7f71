#!/usr/bin/env python3
"""Writes the SBOM of one release ZIP, beside it: NAME.zip.cdx.json, in
CycloneDX 1.6 JSON, with the fields of Germany's BSI TR-03183-2 (v2.1):

    make_sbom.py BUILD_DIR OUT_DIR

for the Windows build in BUILD_DIR and its ZIP OUT_DIR/NAME.zip
(tools/release/make_zip.py). It describes the ZIP, the executable inside
it, each component linked into the executable (tools/release/components.py)
and the Windows DLLs that the executable imports, from the same linker map
(BUILD_DIR/ct2kestrix.map, with its cross reference table) and
licensed-objects table as tools/release/check_notices.py. It fails, one
line per fault and nothing written, when a library file or licensed object
that the link took is in no component, when a component's licence is
stated in no section of THIRD-PARTY-NOTICES.txt that covers it, when a
licence of its own (LicenseRef-) has no text there, when a component's
files come from more than one Debian package, when the map's cross
reference table is missing or misses a reference that its list of
archive members shows, or when a signed executable's signing time cannot
be read back.

The components: the ZIP and the executable; the converter's own code and
each library linked in, logical components (BSI TR-03183-2 3.2.2) with no
file of their own; nested in each library, each archive or object file
that the link took from it (one file, one component: its file name, its
SHA-512 as its Debian package installs it, its own properties), and in an
archive each member with a licence of its own. For each: its creator's
name and address; its name and its creator's version (the Debian build is
in the purl); the licences its creator gave it ("declared"), each a
licence object, with the text of those whose words are the notices' own,
where they are single licences joined by AND (then "concluded" too: the
licences this release passes it on under), else one SPDX expression;
BSI's effective licence (property bsi:component:effectiveLicense) where
the release takes a narrower choice; a URL to fetch it from, with the hash
of what it stands for; its source; the executable, archive and structured
properties; a purl, and a CPE where one is known; and its dependencies,
from the map's cross reference table. Each Windows DLL that the
executable imports is a component of its own, identified and not
delivered (property ct2kestrix:delivered), with no file name and no hash.
A field that cannot be filled truthfully is left out, and the property
"ct2kestrix:omitted:FIELD" says why.

The settings (SETTINGS) name the parties, each with a contact of its own,
and where the release is published: the maker of the release, who is the
SBOM's creator and the ZIP's (CT2KESTRIX_CREATOR_NAME, and
CT2KESTRIX_CREATOR: a URL, http:// or https://, or an e-mail address), the
converter's authors, creators of its code and of the executable
(CT2KESTRIX_AUTHORS_URL: the source's home, a URL or an e-mail address),
and the folder that the ZIPs are downloaded from (CT2KESTRIX_DOWNLOAD_URL,
http:// or https://, ending in /). A release needs all four; a test build
(CT2KESTRIX_NOT_A_RELEASE=1) leaves out what is not given, and says so.
`make_sbom.py --settings-fault` prints what is wrong with them, or an
empty line.

The same inputs give the same bytes: the time is the latest signing time
that the signed executable's signatures hold (osslsigncode verify reads
them back), or, unsigned, SOURCE_DATE_EPOCH (which must be set: the
commit's time, as every date the build records); the serial number is a
UUID version 5 of everything else the SBOM says (the version, the target
and the commit among it), so that two builds of one release give the same
SBOM and any other SBOM another.
"""
import calendar
import hashlib
import json
import os
import pathlib
import posixpath
import re
import struct
import subprocess
import sys
import tempfile
import time
import urllib.parse
import uuid
import zipfile

sys.path.insert(0, str(pathlib.Path(__file__).parent))
import buildinfo  # noqa: E402
import check_notices  # noqa: E402
from components import AUTHORS, COMPONENTS, LICENCE_TEXTS, WINDOWS  # noqa: E402
from licensed_objects import OBJECTS  # noqa: E402

# The name space of the serial numbers' UUIDs (a random UUID, fixed once).
SERIAL_NAMESPACE = uuid.UUID("5d0f7f52-3b8e-4c55-9a51-c0e7c4a2f6d1")
URL = r"https?://[^\s\"<>\\^`{|}]+"
ADDRESS = re.compile(r"^(%s|[^@\s\"<>()\[\],;:\\]+@[A-Za-z0-9-]+(\.[A-Za-z0-9-]+)+)$" % URL)
FOLDER = re.compile(r"^%s/$" % URL)
# The settings that name the parties and the download folder: each an
# address (a URL or an e-mail address), a name or a folder's URL, and what
# it is.
SETTINGS = (("CT2KESTRIX_CREATOR", "address", "the address of its maker, the SBOM's creator"),
            ("CT2KESTRIX_CREATOR_NAME", "name", "the name of its maker, as the SBOM shows it"),
            ("CT2KESTRIX_AUTHORS_URL", "address", "the contact of the converter's authors, the source's home "
                                                   "(such as the repository it was taken from)"),
            ("CT2KESTRIX_DOWNLOAD_URL", "folder", "the folder that its ZIPs are downloaded from"))
WHAT = {"address": ": a URL (http:// or https://) or an e-mail address",
        "folder": ": a URL (http:// or https://) ending in /", "name": ""}
# (archive file name, member) -> the licence's SPDX expression
MEMBER_LICENCES = {(archive, member): licence.split(": ", 1)[1] for archive, member, licence, _ in OBJECTS}
BSI = "bsi:component:"
# Where Debian's packages are downloaded from: its pool, by Debian's layout.
DEBIAN = "https://deb.debian.org/debian/"
# The time that osslsigncode prints (OpenSSL's): "Dec 15 02:05:17 2026 GMT",
# seconds maybe with a fraction.
SIGNED_AT = re.compile(r"^\s*(?:Signing|Timestamp) time: (\w{3}) +(\d+) (\d\d):(\d\d):(\d\d)(\.\d+)? (\d{4}) GMT$")
MONTHS = ("Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec")
LOGICAL = ("a logical component (BSI TR-03183-2 3.2.2), not a file: %s")


def settings_fault(environ):
    """What is wrong with the settings of SETTINGS, in one line, or None:
    an address that is neither a URL nor an e-mail address, a folder that
    is no URL ending in /, a name with a control character, or, in a
    release (not CT2KESTRIX_NOT_A_RELEASE=1: only 1 says a test build),
    one that is not set."""
    release = environ.get("CT2KESTRIX_NOT_A_RELEASE") != "1"
    faults = []
    for name, kind, what in SETTINGS:
        value = environ.get(name, "")
        if not value.strip():
            if release:
                faults.append("%s is not set: a release names %s%s" % (name, what, WHAT[kind]))
        elif kind == "address" and not ADDRESS.match(value):
            faults.append("%s must be a URL (http:// or https://) or an e-mail address, not '%s'" % (name, value))
        elif kind == "folder" and not FOLDER.match(value):
            faults.append("%s must be a URL (http:// or https://) ending in /, not '%s'" % (name, value))
        elif kind == "name" and (value != value.strip() or any(ord(c) < 32 or 127 <= ord(c) < 160 for c in value)):
            faults.append("%s must be a name without a control character or blanks around it, not %r"
                          % (name, value))
    if faults and release and any("is not set" in f for f in faults):
        faults[-1] += " (or set CT2KESTRIX_NOT_A_RELEASE=1 for a test build)"
    return "; ".join(faults) or None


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


def terms(expression):
    """The terms of an expression that AND joins at its top level."""
    return re.split(r" AND (?![^()]*\))", expression)


def single(term):
    """Whether a term is one licence, no combination (WITH, OR)."""
    return re.fullmatch(r"[A-Za-z0-9.+-]+", term) is not None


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


def stated(licence, texts):
    """Whether one of the texts (blanks folded) states the licence, by the
    words of components.LICENCE_TEXTS."""
    phrase = LICENCE_TEXTS.get(licence)
    return phrase is not None and any(" ".join(phrase.split()) in text for text in texts)


class Linked:
    """What one link took: the files (normalised paths) and licensed members
    (archive path, member) of each row of components.py, the leaves (the
    converter's code, each file, each licensed member: bom-refs), what each
    leaf refers to, and the faults found.

    A leaf depends on another when one of its files refers to a global
    symbol whose definition the link kept from a file of the other: the
    map's cross reference table names every file that defines or refers to
    each symbol, and its memory map the file whose definition was kept."""

    def __init__(self, map_text):
        self.files, self.members, self.faults = {}, {}, []
        self.rows = {row["ref"]: row for row in COMPONENTS}
        self.by_file = {name: row["ref"] for row in COMPONENTS for name in row.get("files", [])}
        self.by_member = {member: row["ref"] for row in COMPONENTS for member in row.get("members", [])}
        self.own = next(row["ref"] for row in COMPONENTS if row.get("own"))
        members, objects = check_notices.read_map(map_text)
        self.taken = {}  # archive path -> how many of its members the link took
        for archive, _ in members:
            if posixpath.isabs(archive):
                self.taken[normal_path(archive)] = self.taken.get(normal_path(archive), 0) + 1
        for path, why in check_notices.contributing_files(map_text).items():
            ref = self.by_file.get(posixpath.basename(path))
            if ref is None:
                self.faults.append("%s gave code (%s) but is in no component of tools/release/components.py"
                                   % (normal_path(path), why))
            else:
                self.files.setdefault(ref, []).append(normal_path(path))
        for archive, member, licence in check_notices.licensed_members(map_text):
            ref = self.by_member.get((posixpath.basename(archive), member))
            if ref is None:
                self.faults.append("%s(%s) gave code under its own licence (%s) but is in no component of "
                                   "tools/release/components.py" % (normal_path(archive), member, licence))
            else:
                self.members.setdefault(ref, []).append((normal_path(archive), member))
        for ref, taken in self.members.items():
            if len(taken) > 1:
                self.faults.append("%s: the link took %d of its objects (%s), one component each is one file: "
                                   "give each a row of its own" % (ref, len(taken), ", ".join(
                                       check_notices.member_name(a, m) for a, m in taken)))
        for path in dict.fromkeys([a for a, _ in members] + objects):
            if not posixpath.isabs(path):
                self.files.setdefault(self.own, []).append(path)
        self.depends = self.read_dependencies(map_text)

    def leaf(self, name):
        """The leaf of a file or ARCHIVE(MEMBER) as the map names it."""
        archive, member = split_member(name)
        if not posixpath.isabs(archive):
            return self.own
        base = posixpath.basename(archive)
        if member is not None and (base, member) in self.by_member:
            return self.by_member[(base, member)]
        return base if base in self.by_file else None

    def read_dependencies(self, map_text):
        references = check_notices.cross_references(map_text)
        if not references:
            self.faults.append("the linker's map has no cross reference table, which the SBOM's dependencies "
                               "are read from (link with -Wl,--cref)")
            return {}
        kept = check_notices.kept_definitions(map_text)
        depends = {}
        for symbol, files in references:
            definer = kept.get(symbol)
            needed = self.leaf(definer) if definer else None
            for file in files:
                user = self.leaf(file) if file != definer else None
                if needed and user and user != needed:
                    depends.setdefault(user, {})[needed] = True
        # What the list of archive members shows, the table must show too.
        for archive, member, referrer in check_notices.inclusions(map_text):
            needed = self.leaf("%s(%s)" % (archive, member))
            user = self.leaf(referrer) if referrer else None
            if needed and user and user != needed and needed not in depends.get(user, {}):
                self.faults.append("the map's cross reference table misses what its list of archive members "
                                   "shows: %s refers to %s(%s)" % (referrer, normal_path(archive), member))
        return depends

    def refs(self):
        """The linked rows, in the table's order."""
        return [row["ref"] for row in COMPONENTS if row["ref"] in self.files or row["ref"] in self.members]

    def leaves(self):
        """The leaves that the link took, in the table's order: the
        converter's code, then each row's files and members."""
        found = []
        for ref in self.refs():
            if self.rows[ref].get("own"):
                found.append(ref)
            found += [posixpath.basename(path) for path in self.files.get(ref, []) if posixpath.isabs(path)]
            found += [ref] if ref in self.members else []
        return list(dict.fromkeys(found))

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

    def effective(self, ref):
        """The licence that the release takes the row under: its own, or,
        where it offers a choice, the one the row names."""
        licence, choice = self.licence(ref), self.rows[ref].get("effective")
        return licence if choice is None else choice

    def check_effective(self):
        """A row's effective licence is one of the choices of its licence."""
        for ref in self.refs():
            licence, choice = self.licence(ref), self.rows[ref].get("effective")
            if choice is not None and choice not in [term.strip("()") for term in re.split(r" OR ", licence)]:
                self.faults.append("%s: its effective licence %s is none of the choices of %s"
                                   % (ref, choice, licence))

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
                if licence not in LICENCE_TEXTS:
                    self.faults.append("%s: its licence %s has no words in components.LICENCE_TEXTS that a "
                                       "notice stating it holds" % (ref, licence))
                elif not stated(licence, texts):
                    self.faults.append("%s: its licence %s has no section in %s: none says \"%s\""
                                       % (ref, licence, where, LICENCE_TEXTS[licence]))

    def file_licence(self, ref, name, notices_text):
        """The terms of a row's licence that the notices state for one of
        its files: those whose every licence a section covering the file
        states (libmingwex.a carries gdtoa's, crt2u.o does not)."""
        texts = [text for covered, text in notice_sections(notices_text) if name in covered]
        found = [term for term in terms(self.licence(ref))
                 if all(stated(licence, texts) for licence in licence_ids(term))]
        if not found:
            self.faults.append("%s: no section of THIRD-PARTY-NOTICES.txt that covers %s states any of its licence "
                               "%s" % (ref, name, self.licence(ref)))
            return self.licence(ref)
        return " AND ".join(found)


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
    architecture, source package and version, home page and section; None for a
    file that dpkg does not know (one dpkg-query for all the files, which
    reads every package's file list)."""
    real = {path: os.path.realpath(path) for path in paths}
    run = subprocess.run(["dpkg-query", "-S"] + sorted(set(real.values())), capture_output=True, text=True)
    owners = {}
    for line in run.stdout.splitlines():
        package, _, path = line.partition(": ")
        owners.setdefault(path, []).append(package)
    fields = ["Package", "Version", "Architecture", "source:Package", "source:Version", "Homepage", "Section"]
    known, found = {}, {}
    for path, real_path in real.items():
        names = owners.get(real_path, [])
        if len(names) != 1 or "," in names[0]:
            found[path] = None
            continue
        if names[0] not in known:
            query = subprocess.run(["dpkg-query", "-W", "-f=" + "\\t".join("${%s}" % f for f in fields), names[0]],
                                   capture_output=True, text=True, check=True)
            known[names[0]] = dict(zip(["name", "version", "arch", "source", "source_version", "homepage",
                                        "section"], query.stdout.split("\t")))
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


def without_epoch(version):
    return version.split(":", 1)[-1]


def pool_url(source, filename, section=""):
    """Where Debian's archive keeps a file of a source package: its pool,
    by Debian's layout (pool/AREA/PREFIX/SOURCE/FILE, PREFIX the source's
    first letter, or its first four for lib...). A version that Debian
    has since replaced keeps the same path at snapshot.debian.org."""
    area = section.split("/")[0] if "/" in section else "main"
    prefix = source[:4] if source.startswith("lib") else source[:1]
    quote = urllib.parse.quote
    return DEBIAN + "pool/%s/%s/%s/%s" % (area, prefix, quote(source, safe=""), quote(filename, safe=""))


def deb_url(package):
    """The URL of a Debian binary package's .deb."""
    return pool_url(package["source"] or package["name"], "%s_%s_%s.deb" % (
        package["name"], without_epoch(package["version"]), package["arch"]), package.get("section", ""))


def dsc_url(package):
    """The URL of the .dsc of the source package that a binary package was
    built from."""
    return pool_url(package["source"], "%s_%s.dsc" % (package["source"], without_epoch(package["source_version"])),
                    package.get("section", ""))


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


def file_properties(name):
    """BSI's properties of an archive (.a: executable code, an archive, its
    members listed) or an object file (executable code, no archive, no
    files of its own inside)."""
    archive = name.endswith(".a")
    return bsi_properties([name], True, archive, archive)


def logical_properties(why):
    """A logical component has no file: no file name, hash or file
    properties, each said to be left out, and why."""
    return [omitted(field, LOGICAL % why) for field in ("filename", "hash", "executable", "archive", "structured")]


def licence_texts(notices_text):
    """ID -> its text, for each licence that the notices name on a
    "Licence identifier:" line (check_notices.licence_identifiers)."""
    return {identifier: text for identifier, text in check_notices.licence_identifiers(notices_text) if text}


def licence_choices(expression, texts):
    """A component's licences as CycloneDX 1.6 holds them: where each term
    that AND joins is a single licence, one licence object for each,
    declared, then the same concluded (the licences this release passes it
    on under), an SPDX licence by its id and a licence of its own by its
    name, each with its text where the notices give one (texts: a licence
    of its own, or words that differ from SPDX's), on the declared one;
    else (a term that is a combination, WITH or OR) the one SPDX
    expression, declared, which stands alone in its list and carries no
    text."""
    if not all(single(term) for term in terms(expression)):
        return [{"expression": expression, "acknowledgement": "declared"}]
    choices = []
    for acknowledgement in ("declared", "concluded"):
        for term in terms(expression):
            licence = {"name": term} if term.startswith("LicenseRef-") else {"id": term}
            if acknowledgement == "declared" and texts.get(term):
                licence["text"] = {"contentType": "text/plain", "content": texts[term]}
            licence["acknowledgement"] = acknowledgement
            choices.append({"license": licence})
    return choices


def entity(name, address):
    """An organisation with its name, when given, and its address: a URL or
    an e-mail."""
    found = {"name": name} if name else {}
    if address and "@" in address and "://" not in address:
        found["contact"] = [{"email": address}]
    elif address:
        found["url"] = [address]
    return found


def combined(expressions):
    """One expression that holds each of several: their terms joined by
    AND, each once, in order (MIT AND (Apache-2.0 OR BSL-1.0) AND ...)."""
    found = []
    for expression in expressions:
        for term in terms(expression):
            term = "(%s)" % term if " OR " in term and not term.startswith("(") else term
            if term not in found:
                found.append(term)
    return " AND ".join(found)


def make(*, name, version, triple, commit, marker, epoch, signed_at, maker, maker_address, authors_address,
         download_url, map_text, notices_text, licence_text, zip_hash, exe_hash, source, imports, packages_of,
         hash_file, hash_member, distro):
    """The SBOM of one ZIP as a dict, and the faults that forbid it.

    name: the ZIP's name without .zip; epoch: the commit's time; signed_at:
    the latest signing time of the executable in the ZIP, or None when it
    is not signed; maker, maker_address: the release's maker, authors_address
    the converter's authors' contact, download_url the folder the ZIPs are
    downloaded from (each "" when not given); zip_hash and exe_hash:
    SHA-512 of the ZIP and of the executable in it; source: (SHA-512 of
    `git archive` of the commit, or None, and the command that makes it or
    why not); imports: the DLLs the executable imports; packages_of(paths):
    the Debian package of each toolchain file (see debian_packages);
    hash_file(path) and hash_member(archive, member): SHA-512 of a file,
    and of an archive member (with why not, or None)."""
    linked = Linked(map_text)
    linked.check_licences(notices_text, licence_text)
    linked.check_effective()
    faults = linked.faults
    bits = name[-2:]
    exe_ref, zip_ref = "ct2kestrix.exe", name + ".zip"
    texts = licence_texts(notices_text)
    for ref in linked.refs():
        for term in terms(linked.licence(ref)):
            said = any(f.startswith("%s: its licence %s has no " % (ref, term)) for f in faults)
            if "LicenseRef-" in term and not said and (not single(term) or term not in texts):
                faults.append("%s: its licence %s has no text in THIRD-PARTY-NOTICES.txt: %s" % (
                    ref, term, "no indented text follows a line \"Licence identifier: %s\"" % term if single(term)
                    else "a licence of its own stands alone between ANDs, as a licence object with its text"))
    whole = combined(linked.licence(ref) for ref in linked.refs())
    whole_effective = combined(linked.effective(ref) for ref in linked.refs())

    def licences(expression, effective=None):
        found = {"licenses": licence_choices(expression, texts)}
        return found, ([prop(BSI + "effectiveLicense", effective)] if effective and effective != expression else [])

    def no_address(setting, whose):
        return [omitted("creator", "no address of %s was given: the maker sets %s (a URL or an e-mail address) "
                                   "when making the release" % (whose, setting))]

    makers = entity(maker, maker_address)
    authors = entity(AUTHORS, authors_address)
    why_no_maker = [] if maker_address else no_address("CT2KESTRIX_CREATOR", "the release's maker")
    why_no_authors = [] if authors_address else no_address("CT2KESTRIX_AUTHORS_URL", "the converter's authors")
    source_hash, source_how = source
    if authors_address and "://" in authors_address:
        source_url = authors_address
    elif authors_address:
        source_url = "mailto:" + authors_address
    else:
        source_url = None

    def source_references():
        """The source of the commit, when it is one's and its home is
        known: a list of its own for each component that it is the source
        of."""
        if not source_hash or not source_url:
            return []
        return [{"type": "source-distribution", "url": source_url,
                 "comment": "SHA-512 of the source of commit %s, the tar that `%s` writes in a clone of %s"
                            % (commit, source_how, source_url if "://" in source_url else
                               "the converter's repository, which its authors (%s) give" % authors_address),
                 "hashes": [{"alg": "SHA-512", "content": source_hash}]}]
    if not source_hash:
        why_no_source = [omitted("source-hash", source_how)]
    elif not source_url:
        why_no_source = [omitted("source-hash", "no home of the source was given (CT2KESTRIX_AUTHORS_URL): the "
                                                "source of commit %s has the SHA-512 %s" % (commit, source_hash))]
    else:
        why_no_source = []

    # The ZIP and the executable, fetched from the download folder; in a
    # test build without one, by their names beside this SBOM.
    zip_url = download_url + zip_ref if download_url else zip_ref
    no_download = [] if download_url else [omitted("download-url", (
        "no CT2KESTRIX_DOWNLOAD_URL was given (a test build): the URL is the file's name beside this SBOM, or "
        "in the ZIP unpacked beside it"))]

    def delivered_component(ref, kind, component_name, manufacturer, why_no_creator, description, hashed, url,
                            comment, archive):
        component = {"type": kind, "bom-ref": ref, "manufacturer": manufacturer, "name": component_name,
                     "version": version, "description": description}
        licence, effective = licences(whole, whole_effective)
        component.update(licence)
        component["externalReferences"] = [{"type": "distribution", "url": url, "comment": comment,
                                            "hashes": [{"alg": "SHA-512", "content": hashed}]}] + source_references()
        component["properties"] = (bsi_properties([component_name], not archive, archive, archive) + effective +
                                   why_no_creator + why_no_source + no_download +
                                   [omitted("identifier", "ct2kestrix is in no package registry and has no CPE")])
        return component

    zip_component = delivered_component(
        zip_ref, "file", zip_ref, makers, why_no_maker,
        "ct2kestrix %s for %s-bit Windows (%s): the release ZIP, which holds ct2kestrix.exe and its "
        "documents (README.txt, LICENSE.txt, THIRD-PARTY-NOTICES.txt, CHANGELOG.txt, BUILDINFO.txt), made by "
        "the release's maker from the converter's source." % (version, bits, triple),
        zip_hash, zip_url, "SHA-512 of the ZIP" + (" at this URL" if download_url else ", which lies beside this SBOM"),
        True)
    exe_component = delivered_component(
        exe_ref, "application", exe_ref, authors, why_no_authors,
        "The converter for %s-bit Windows, statically linked: each component that it depends on is linked "
        "into it, but the Windows DLLs that it imports (%s), which are part of Windows: identified, not "
        "delivered." % (bits, ", ".join(imports) or "none"),
        exe_hash, download_url + zip_ref if download_url else name + "/ct2kestrix.exe",
        "SHA-512 of ct2kestrix.exe as shipped in the ZIP (%s/ct2kestrix.exe in it), with its signature when the "
        "release is signed; the URL is %s" % (name, "the ZIP's" if download_url else
                                             "its path once the ZIP is unpacked beside this SBOM"), False)
    own = linked.own
    own_component = {"type": "library", "bom-ref": own, "manufacturer": authors, "name": linked.rows[own]["name"],
                     "version": version, "description": linked.rows[own]["description"]}
    own_component.update(licences(linked.licence(own))[0])
    own_component["externalReferences"] = source_references()
    own_component["properties"] = (logical_properties(
        "its code is linked into ct2kestrix.exe, which is its only deployable form; the source of the commit, "
        "its source-distribution reference, is what it is made from") + why_no_authors + why_no_source +
        [omitted("identifier", linked.rows[own]["no_cpe"])])

    package_of = packages_of(sorted({path for ref in linked.refs() for path in linked.files.get(ref, [])
                                     if posixpath.isabs(path)} |
                                    {archive for ref in linked.refs() for archive, _ in linked.members.get(ref, [])}))
    components, packages = [exe_component, own_component], {}
    for ref in linked.refs():
        row = linked.rows[ref]
        if row.get("own") or "members" in row:
            continue
        owners = {}
        for path in linked.files.get(ref, []) + [a for member_ref in linked.refs() if linked.rows[member_ref].get(
                "parent") == ref for a, _ in linked.members.get(member_ref, [])]:
            if package_of[path] is None:
                faults.append("%s: %s was installed by no Debian package that dpkg knows" % (ref, path))
            else:
                owners.setdefault(package_of[path]["name"], package_of[path])
        if len(owners) != 1:
            if owners:
                faults.append("%s: its files come from %d Debian packages (%s), not one"
                              % (ref, len(owners), ", ".join(sorted(owners))))
            continue
        packages[ref] = package = owners.popitem()[1]

        def toolchain(bom_ref, component_name, description, licence, effective=None, subpath=None, authors=()):
            """A component of the toolchain's package: the creator, its
            version and the Debian build in the purl, its licences, CPE."""
            component = {"type": "library", "bom-ref": bom_ref, "manufacturer": {"name": row["manufacturer"]},
                         "name": component_name, "version": upstream_version(package["version"])}
            props = []
            if package.get("homepage"):
                component["manufacturer"]["url"] = [package["homepage"]]
            else:
                props.append(omitted("creator", "the Debian package %s names no home page of its makers"
                                                % package["name"]))
            if authors:
                component["authors"] = [author_entity(a) for a in authors]
            component["description"] = description
            licence_fields, effective_props = licences(licence, effective)
            component.update(licence_fields)
            component["purl"] = purl(package, distro, subpath=subpath)
            if "cpe" in row:
                component["cpe"] = row["cpe"].format(upstream=upstream_version(package["version"]))
            else:
                props.append(omitted("cpe", row["no_cpe"]))
            references = [{"type": "source-distribution", "url": dsc_url(package),
                           "comment": "the Debian source package %s %s that %s %s was built from"
                                      % (package["source"], package["source_version"], package["name"],
                                         package["version"])}] if package.get("source") else []
            return component, references, effective_props + props

        def distribution(url, hashed, what):
            return {"type": "distribution", "url": url, "hashes": [{"alg": "SHA-512", "content": hashed}],
                    "comment": what}

        library, references, props = toolchain(ref, row["name"], row["description"], linked.licence(ref))
        library["externalReferences"] = references
        library["properties"] = logical_properties(
            "a library, whose files that the link took are the components nested in it, each with its file "
            "name and hash") + props
        nested = []
        for path in linked.files.get(ref, []):
            file_name = posixpath.basename(path)
            what = "archive" if file_name.endswith(".a") else "object file"
            component, references, props = toolchain(
                file_name, file_name, "%s, the %s of %s that the link took code from, as Debian's package %s %s "
                                      "installs it (%s)" % (file_name, what, row["name"], package["name"],
                                                            package["version"], path),
                linked.file_licence(ref, file_name, notices_text), subpath=path)
            component["externalReferences"] = [distribution(
                deb_url(package), hash_file(path),
                "SHA-512 of %s as the Debian package at this URL (%s %s) installs it: the %s that the link took "
                "code from, which has no deployable form of its own" % (path, package["name"],
                                                                        package["version"], what))] + references
            component["properties"] = file_properties(file_name) + props
            if path in linked.taken:
                component["properties"].append(prop("ct2kestrix:members", (
                    "the link took code from %d members of this archive (the linker's map names each); those "
                    "with a licence of their own are components nested in this one, the others are this "
                    "archive's code, under its licence" % linked.taken[path])))
            inside = []
            for member_ref in linked.refs():
                member_row = linked.rows[member_ref]
                for archive_path, member in linked.members.get(member_ref, []):
                    if archive_path != path:
                        continue
                    member_component, references, props = toolchain(
                        member_ref, member_row["name"], member_row["description"], linked.licence(member_ref),
                        linked.effective(member_ref), authors=member_row.get("authors", ()))
                    hashed, why = hash_member(archive_path, member)
                    if hashed is None:
                        props.append(omitted("hash", "%s(%s): %s" % (archive_path, member, why)))
                    else:
                        references.insert(0, distribution(
                            deb_url(package), hashed,
                            "SHA-512 of the object %s inside %s, as `ar p` takes it out of the archive that the "
                            "Debian package at this URL (%s %s) installs: the object the link took"
                            % (member, archive_path, package["name"], package["version"])))
                    member_component["externalReferences"] = references
                    member_component["properties"] = bsi_properties([member], True, False, False) + props
                    inside.append(member_component)
            if inside:
                component["components"] = inside
            nested.append(component)
        library["components"] = nested
        components.append(library)

    windows = []
    for dll in imports:
        windows.append({
            "type": "library", "bom-ref": dll, "name": dll,
            "manufacturer": {"name": WINDOWS["name"], "url": list(WINDOWS["url"])},
            "description": "%s, a DLL of Windows that ct2kestrix.exe imports: provided with Windows, not in the "
                           "ZIP: identified, not delivered." % dll,
            "properties": bsi_properties([], True, False, False) + [
                prop("ct2kestrix:delivered", "no: a part of Windows, which the host's Windows provides; not in "
                                             "the ZIP, identified as a first component outside the delivery"),
                omitted("filename", "not delivered: the DLL is the Windows host's"),
                omitted("hash", "not delivered: the DLL is the Windows host's, of its version of Windows"),
                omitted("version", "that of the Windows the executable runs on (Windows 7 or newer)"),
                omitted("licence", "Windows' licence terms, under which the host has Windows; this release "
                                   "distributes no part of it"),
                omitted("identifier", "a DLL of the host's Windows, of its version: no purl or CPE names it here")]})

    libraries = components[2:]
    group = {own: own}
    for library in libraries:
        group.update({leaf: library["bom-ref"] for leaf in nested_refs(library.get("components", []))})
    leaves = [leaf for leaf in linked.leaves() if leaf in group]

    def needs(leaf):
        return [needed for needed in leaves if needed in linked.depends.get(leaf, {})]
    dependencies = [{"ref": zip_ref, "dependsOn": [exe_ref]},
                    {"ref": exe_ref, "dependsOn": leaves + list(imports)},
                    {"ref": own, "dependsOn": needs(own)}]
    for library in libraries:
        inside = nested_refs(library.get("components", []))
        used = {group[needed] for leaf in inside for needed in needs(leaf)} - {library["bom-ref"]}
        dependencies.append({"ref": library["bom-ref"], "dependsOn": [
            ref for ref in [own] + [other["bom-ref"] for other in libraries] if ref in used]})
        dependencies += [{"ref": leaf, "dependsOn": needs(leaf)} for leaf in inside]
    dependencies += [{"ref": dll, "dependsOn": []} for dll in imports]
    compositions = [{"aggregate": "complete", "dependencies": [d["ref"] for d in dependencies
                                                               if d["ref"] not in imports]}]
    if imports:
        compositions.append({"aggregate": "unknown", "dependencies": list(imports)})
    archives = [ref for ref in nested_refs(libraries) if ref.endswith(".a")]
    if libraries:
        compositions.append({"aggregate": "complete", "assemblies": [c["bom-ref"] for c in libraries]})
    if archives:
        compositions.append({"aggregate": "incomplete", "assemblies": archives})
    signing = ("the latest signing time that the signatures of ct2kestrix.exe hold, read back from it (osslsigncode "
               "verify): the SBOM lists the signed executable's hash, which is no older" if signed_at is not None
               else "the time of the commit that the release was built from (SOURCE_DATE_EPOCH): the release is "
                    "unsigned, and the build is a function of the commit and its tools")
    metadata = {
        "timestamp": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(epoch if signed_at is None else signed_at)),
        "lifecycles": [{"phase": "build"}],
        "tools": {"components": [{"type": "application", "name": "make_sbom.py", "version": version,
                                  "description": "tools/release/make_sbom.py of ct2kestrix, at the commit "
                                                 "that the property ct2kestrix:commit names"}]},
        "component": zip_component,
    }
    if makers:
        metadata["manufacturer"] = makers
    metadata["properties"] = [prop("ct2kestrix:commit", commit), prop("ct2kestrix:launch-marker", marker),
                              prop("ct2kestrix:target", triple), prop("ct2kestrix:timestamp", signing),
                              prop("ct2kestrix:dependencies",
                                   "X dependsOn Y: the ZIP on the executable; the executable on the converter's "
                                   "code, each file linked into it and each DLL that it imports; the converter's "
                                   "code or a file linked in on each whose definition of a symbol the link kept "
                                   "for one of its references (the linker's map, its cross reference table and "
                                   "memory map: complete); a library on the libraries that its files depend on; "
                                   "a DLL of Windows: unknown, outside the delivery")] + why_no_maker
    bom = {"bomFormat": "CycloneDX", "specVersion": "1.6", "version": 1, "metadata": metadata,
           "components": components + windows, "dependencies": dependencies, "compositions": compositions}
    bom["serialNumber"] = "urn:uuid:%s" % uuid.uuid5(SERIAL_NAMESPACE, canonical(bom))
    ordered = {key: bom[key] for key in ("bomFormat", "specVersion", "serialNumber", "version", "metadata",
                                         "components", "dependencies", "compositions")}
    return ordered, faults


def nested_refs(components):
    """The bom-refs of components and of every component nested in them."""
    found = []
    for component in components:
        found.append(component["bom-ref"])
        found += nested_refs(component.get("components", []))
    return found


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


def signature_size(exe_bytes):
    """The size of a PE executable's certificate table (its Authenticode
    signatures: the fifth data directory of the optional header), 0 when
    it is not signed."""
    pe = struct.unpack_from("<I", exe_bytes, 0x3C)[0]
    optional = pe + 24
    magic = struct.unpack_from("<H", exe_bytes, optional)[0]
    directories = optional + (96 if magic == 0x10B else 112)
    return struct.unpack_from("<II", exe_bytes, directories + 4 * 8)[1]


def signing_times(exe_bytes, osslsigncode="osslsigncode"):
    """The times that a signed executable's signatures hold (each
    signature's signing time, and its timestamp's), as seconds since
    1970, read back with `osslsigncode verify`, which prints them whether
    or not it can verify the chain; None when the executable is unsigned.
    A fraction of a second counts as a whole one."""
    if not signature_size(exe_bytes):
        return None
    with tempfile.TemporaryDirectory() as folder:
        exe = pathlib.Path(folder, "ct2kestrix.exe")
        exe.write_bytes(exe_bytes)
        said = subprocess.run([osslsigncode, "verify", "-in", str(exe)], capture_output=True, text=True,
                              errors="replace").stdout
    times = []
    for line in said.splitlines():
        match = SIGNED_AT.match(line)
        if match and match.group(1) in MONTHS:
            month, day, hour, minute, second, fraction, year = match.groups()
            moment = (int(year), MONTHS.index(month) + 1, int(day), int(hour), int(minute), int(second))
            times.append(calendar.timegm(moment) + (1 if fraction and int(fraction[1:]) else 0))
    return times



def source_archive(source_dir, version):
    """(SHA-512 of the source of the commit checked out in source_dir, the
    tar that `git archive` makes of it, and that command), or (None, why
    not): no git checkout, or one that differs from its commit (a test
    build). Line ends and modes are fixed (.gitattributes makes every text
    file LF), so that every clone of the commit gives the same tar."""
    if not pathlib.Path(source_dir, ".git").exists():
        return None, "not built from a git checkout: there is no commit whose source it is"
    if buildinfo.uncommitted(source_dir):
        return None, "the checkout differed from its commit (a test build): its source is no commit's"
    head = buildinfo.git(source_dir, "rev-parse", "HEAD").strip()
    command = ["git", "-c", "core.autocrlf=false", "-c", "tar.umask=0002", "archive", "--format=tar",
               "--prefix=ct2kestrix-%s/" % version, head]
    run = subprocess.run(command[:1] + ["-C", str(source_dir)] + command[1:], capture_output=True, check=True)
    return hashlib.sha512(run.stdout).hexdigest(), " ".join(command)


def main():
    if sys.argv[1:] == ["--settings-fault"]:
        # tools/release.sh, before it builds: what is wrong with the settings.
        print(settings_fault(os.environ) or "")
        return
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    build_dir, out_dir = sys.argv[1:]
    if not os.environ.get("SOURCE_DATE_EPOCH", "").isdigit():
        sys.exit("make_sbom.py: SOURCE_DATE_EPOCH must be set to the commit's time, in seconds")
    if settings_fault(os.environ):
        sys.exit("make_sbom.py: " + settings_fault(os.environ))
    cache = buildinfo.cache_values(build_dir)
    name = buildinfo.package_name(cache, build_dir)
    triple = buildinfo.TRIPLES[name[-2:]]
    version = cache["CMAKE_PROJECT_VERSION"]
    source = pathlib.Path(cache["CMAKE_HOME_DIRECTORY"])
    zip_path = pathlib.Path(out_dir, name + ".zip")
    with zipfile.ZipFile(zip_path) as archive:
        exe_bytes = archive.read(name + "/ct2kestrix.exe")
    times = signing_times(exe_bytes)
    if times == []:
        sys.exit("make_sbom.py: %s: its ct2kestrix.exe is signed, but osslsigncode verify shows no signing time "
                 "in it" % name)
    bom, faults = make(
        name=name, version=version, triple=triple, commit=buildinfo.commit(source),
        marker=cache["CT2KESTRIX_MARKER"], epoch=int(os.environ["SOURCE_DATE_EPOCH"]),
        signed_at=max(times) if times else None,
        maker=os.environ.get("CT2KESTRIX_CREATOR_NAME", ""), maker_address=os.environ.get("CT2KESTRIX_CREATOR", ""),
        authors_address=os.environ.get("CT2KESTRIX_AUTHORS_URL", ""),
        download_url=os.environ.get("CT2KESTRIX_DOWNLOAD_URL", ""),
        map_text=pathlib.Path(build_dir, "ct2kestrix.map").read_text(encoding="utf-8", errors="replace"),
        notices_text=(source / "THIRD-PARTY-NOTICES.txt").read_text(encoding="utf-8"),
        licence_text=(source / "LICENSE").read_text(encoding="utf-8"),
        zip_hash=sha512_file(zip_path), exe_hash=hashlib.sha512(exe_bytes).hexdigest(),
        source=source_archive(source, version),
        imports=exe_imports(triple + "-objdump", os.path.join(build_dir, "ct2kestrix.exe")),
        packages_of=debian_packages, hash_file=sha512_file,
        hash_member=lambda a, m: sha512_member(triple + "-ar", a, m), distro=os_release())
    if faults:
        sys.exit("\n".join("make_sbom.py: %s: %s" % (name, fault) for fault in faults))
    out = pathlib.Path(out_dir, name + ".zip.cdx.json")
    out.write_bytes(serialise(bom))
    print(out)


if __name__ == "__main__":
    main()
