#!/usr/bin/env python3
"""Writes the SBOM of one release ZIP, beside it: NAME.zip.cdx.json, in
CycloneDX 1.6 JSON, with the fields of Germany's BSI TR-03183-2 (v2.1):

    make_sbom.py BUILD_DIR OUT_DIR

for the Windows build in BUILD_DIR and its ZIP OUT_DIR/NAME.zip
(tools/release/make_zip.py). It describes the ZIP, the executable inside
it and each component linked into the executable
(tools/release/components.py), from the same linker map
(BUILD_DIR/ct2kestrix.map) and licensed-objects table as
tools/release/check_notices.py. It fails, one line per fault and nothing
written, when a library file or licensed object that the link took is in
no component, when a component's licence is stated in no section of
THIRD-PARTY-NOTICES.txt that covers it, when a licence of its own
(LicenseRef-) has no text there, or when a component's files come from
more than one Debian package.

For each component: its creator's name and address, name and version (a
Debian package's, for what the toolchain linked in), file names, licence
("concluded"; the same, "declared", as the component's evidence: an SPDX
expression, or, where a licence of its own is among them, licence objects
with the text of each such licence), SHA-512 of what was shipped or
linked and, for the converter's own, of its source (`git archive` of the
commit), the executable, archive and structured properties, a purl and a
CPE where one is known, and its dependencies with how complete they are.
The Windows DLLs that the executable imports are part of Windows, not of
the delivery: no component, but the executable's properties
ct2kestrix:imports. A field that cannot be filled truthfully is left out,
and the property "ct2kestrix:omitted:FIELD" says why.

The parties, each with a contact of its own, are settings (SETTINGS): the
maker of the release, who is the SBOM's creator and the ZIP's
(CT2KESTRIX_CREATOR_NAME, and CT2KESTRIX_CREATOR: a URL, http:// or
https://, or an e-mail address), and the converter's authors, creators of
its code and of the executable (CT2KESTRIX_AUTHORS_URL: the source's home,
a URL or an e-mail address). A release needs all three; a test build
(CT2KESTRIX_NOT_A_RELEASE=1) leaves out what is not given, and says so.
`make_sbom.py --settings-fault` prints what is wrong with them, or an
empty line.

The same inputs give the same bytes: the time is SOURCE_DATE_EPOCH (which
must be set: the commit's time, as every date the build records), and the
serial number is a UUID version 5 of everything else the SBOM says (the
version, the target and the commit among it), so that two builds of one
release give the same SBOM and any other SBOM another.
"""
import hashlib
import json
import os
import pathlib
import posixpath
import re
import subprocess
import sys
import textwrap
import time
import urllib.parse
import uuid
import zipfile

sys.path.insert(0, str(pathlib.Path(__file__).parent))
import buildinfo  # noqa: E402
import check_notices  # noqa: E402
from components import AUTHORS, COMPONENTS, LICENCE_TEXTS  # noqa: E402
from licensed_objects import OBJECTS  # noqa: E402

# The name space of the serial numbers' UUIDs (a random UUID, fixed once).
SERIAL_NAMESPACE = uuid.UUID("5d0f7f52-3b8e-4c55-9a51-c0e7c4a2f6d1")
ADDRESS = re.compile(r"^(https?://[^\s\"<>\\^`{|}]+|[^@\s\"<>()\[\],;:\\]+@[A-Za-z0-9-]+(\.[A-Za-z0-9-]+)+)$")
# The settings that name the parties: each an address (a URL or an e-mail
# address) or a name, and what it is.
SETTINGS = (("CT2KESTRIX_CREATOR", "address", "the address of its maker, the SBOM's creator"),
            ("CT2KESTRIX_CREATOR_NAME", "name", "the name of its maker, as the SBOM shows it"),
            ("CT2KESTRIX_AUTHORS_URL", "address", "the contact of the converter's authors, the source's home "
                                                   "(such as the repository it was taken from)"))
# (archive file name, member) -> the licence's SPDX expression
MEMBER_LICENCES = {(archive, member): licence.split(": ", 1)[1] for archive, member, licence, _ in OBJECTS}
BSI = "bsi:component:"


def settings_fault(environ):
    """What is wrong with the settings of SETTINGS, in one line, or None:
    an address that is neither a URL nor an e-mail address, a name with a
    control character, or, in a release (not CT2KESTRIX_NOT_A_RELEASE=1),
    one that is not set."""
    release = environ.get("CT2KESTRIX_NOT_A_RELEASE") != "1"
    faults = []
    for name, kind, what in SETTINGS:
        value = environ.get(name, "")
        if not value.strip():
            if release:
                faults.append("%s is not set: a release names %s%s" % (
                    name, what, ": a URL (http:// or https://) or an e-mail address" if kind == "address" else ""))
        elif kind == "address" and not ADDRESS.match(value):
            faults.append("%s must be a URL (http:// or https://) or an e-mail address, not '%s'" % (name, value))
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


def terms(expression):
    """The terms of an expression that AND joins at its top level."""
    return re.split(r" AND (?![^()]*\))", expression)


def notice_blocks(notices_text):
    """The indented blocks of the notices (each licence's words as quoted
    there), each without its indent, its paragraphs apart as they are."""
    blocks, lines = [], []
    for line in notices_text.splitlines() + ["end"]:
        if line[:1] in (" ", "\t") or (lines and not line.strip()):
            lines.append(line)
        elif lines:
            blocks.append(textwrap.dedent("\n".join(lines)).strip("\n"))
            lines = []
    return blocks


def licence_texts(notices_text):
    """LicenseRef-NAME -> its text: the first indented block of the notices
    that holds its words (components.LICENCE_TEXTS), or None."""
    blocks = [(block, " ".join(block.split())) for block in notice_blocks(notices_text)]
    return {ref: next((block for block, folded in blocks if " ".join(words.split()) in folded), None)
            for ref, words in LICENCE_TEXTS.items() if ref.startswith("LicenseRef-")}


def licence_choices(expression, acknowledgement, texts, notices_url):
    """A CycloneDX licence list: the SPDX expression, as long as it holds no
    LicenseRef- (CycloneDX defines none); else one licence object for each
    term that AND joins: an SPDX licence by its id, a licence of its own by
    its name with its text (texts), and a term of several licences (WITH,
    OR) by its expression as a name, with the notices shipped in the ZIP
    (notices_url), which state it."""
    if "LicenseRef-" not in expression:
        return [{"expression": expression, "acknowledgement": acknowledgement}]
    choices = []
    for term in terms(expression):
        bare = term[1:-1] if term.startswith("(") else term
        if bare.startswith("LicenseRef-") and texts.get(bare):
            licence = {"name": bare, "text": {"contentType": "text/plain", "content": texts[bare]}}
        elif re.fullmatch(r"[A-Za-z0-9.+-]+", bare) and not bare.startswith("LicenseRef-"):
            licence = {"id": bare}
        else:
            licence = {"name": bare, "url": notices_url}
        licence["acknowledgement"] = acknowledgement
        choices.append({"license": licence})
    return choices


def licences(expression, texts, notices_url):
    """The concluded licence (what the component is distributed under),
    and the declared one (what its authors gave it) as its evidence: the
    same licences."""
    return {"licenses": licence_choices(expression, "concluded", texts, notices_url),
            "evidence": {"licenses": licence_choices(expression, "declared", texts, notices_url)}}


def entity(name, address):
    """An organisation with its name, when given, and its address: a URL or
    an e-mail."""
    found = {"name": name} if name else {}
    if address and "@" in address and "://" not in address:
        found["contact"] = [{"email": address}]
    elif address:
        found["url"] = [address]
    return found


def make(*, name, version, triple, commit, marker, epoch, maker, maker_address, authors_address, map_text,
         notices_text, licence_text, zip_hash, exe_hash, source, imports, packages_of, hash_file, hash_member,
         distro):
    """The SBOM of one ZIP as a dict, and the faults that forbid it.

    name: the ZIP's name without .zip; maker, maker_address: the release's
    maker, and authors_address the converter's authors' contact (each ""
    when not given); zip_hash and exe_hash: SHA-512 of the ZIP and of the
    executable in it; source: (SHA-512 of `git archive` of the commit, or
    None, and the command that makes it or why not); imports: the DLLs the
    executable imports; packages_of(paths): the Debian package of each
    toolchain file (see debian_packages); hash_file(path) and
    hash_member(archive, member): SHA-512 of a file, and of an archive
    member (with why not, or None)."""
    linked = Linked(map_text)
    linked.check_licences(notices_text, licence_text)
    faults = linked.faults
    bits = name[-2:]
    exe_ref, zip_ref = "ct2kestrix.exe", name + ".zip"
    exe_url, notices_url = name + "/ct2kestrix.exe", name + "/THIRD-PARTY-NOTICES.txt"
    texts = licence_texts(notices_text)
    for ref in linked.refs():
        for term in terms(linked.licence(ref)):
            said = any(f.startswith("%s: its licence %s has no " % (ref, term)) for f in faults)
            if "LicenseRef-" in term and (term not in texts or not texts[term]) and not said:
                faults.append("%s: its licence %s has no text in THIRD-PARTY-NOTICES.txt: no indented block "
                              "there holds \"%s\"%s" % (ref, term, LICENCE_TEXTS.get(term, "its words"),
                                                         "" if term in texts else
                                                         " (a licence of its own stands alone between ANDs)"))
    whole = combined(linked.licence(ref) for ref in linked.refs())

    def no_address(setting, whose):
        return [omitted("creator", "no address of %s was given: the maker sets %s (a URL or an e-mail address) "
                                   "when making the release" % (whose, setting))]

    makers = entity(maker, maker_address)
    authors = entity(AUTHORS, authors_address)
    why_no_maker = [] if maker_address else no_address("CT2KESTRIX_CREATOR", "the release's maker")
    why_no_authors = [] if authors_address else no_address("CT2KESTRIX_AUTHORS_URL", "the converter's authors")
    source_hash, source_how = source

    def source_references():
        """The source of the commit, when it is one's: a list of its own for
        each component that it is the source of."""
        if not source_hash:
            return []
        return [{"type": "source-distribution", "url": authors_address or "ct2kestrix-%s.tar" % version,
                 "comment": "SHA-512 of the source of commit %s, the tar that `%s` writes in a clone of %s"
                            % (commit, source_how, authors_address or "the converter's repository"),
                 "hashes": [{"alg": "SHA-512", "content": source_hash}]}]
    why_no_source = [] if source_hash else [omitted("source-hash", source_how)]

    def own_component(ref, kind, component_name, manufacturer, why_no_creator, description, hashed, url,
                      comment, filename, executable, archive, structured, licence):
        component = {"type": kind, "bom-ref": ref, "manufacturer": manufacturer, "name": component_name,
                     "version": version, "description": description}
        component.update(licences(licence, texts, notices_url))
        component["externalReferences"] = [{"type": "distribution", "url": url, "comment": comment,
                                            "hashes": [{"alg": "SHA-512", "content": hashed}]}] + source_references()
        component["properties"] = (bsi_properties([filename], executable, archive, structured) + why_no_creator +
                                   why_no_source +
                                   [omitted("identifier", "ct2kestrix is in no package registry and has no CPE")])
        return component

    zip_component = own_component(
        zip_ref, "file", zip_ref, makers, why_no_maker,
        "ct2kestrix %s for %s-bit Windows (%s): the release ZIP, which holds ct2kestrix.exe and its "
        "documents (README.txt, LICENSE.txt, THIRD-PARTY-NOTICES.txt, CHANGELOG.txt, BUILDINFO.txt), made by "
        "the release's maker from the converter's source." % (version, bits, triple),
        zip_hash, zip_ref, "SHA-512 of the ZIP, which lies beside this SBOM", zip_ref, False, True, True, whole)
    exe_comment = ("SHA-512 of ct2kestrix.exe as shipped in the ZIP (with its signature, when the release is "
                   "signed); the URL is its path once the ZIP is unpacked beside this SBOM")
    exe_component = own_component(
        exe_ref, "application", exe_ref, authors, why_no_authors,
        "The converter for %s-bit Windows, statically linked: each component that it depends on is linked "
        "into it. The Windows DLLs that it imports (its properties ct2kestrix:imports) are part of Windows, "
        "not of this delivery." % bits,
        exe_hash, exe_url, exe_comment, exe_ref, True, False, False, whole)
    exe_component["properties"] += [prop("ct2kestrix:imports", dll) for dll in imports]

    packages = {}
    package_of = packages_of(sorted({path for ref in linked.refs() for path in linked.files.get(ref, [])
                                     if posixpath.isabs(path)} |
                                    {archive for ref in linked.refs() for archive, _ in linked.members.get(ref, [])}))
    components, nested = [exe_component], {}
    for ref in linked.refs():
        row = linked.rows[ref]
        files, members = linked.files.get(ref, []), linked.members.get(ref, [])
        licence = linked.licence(ref)
        if row.get("own"):
            # Its only deployable form is the executable it is linked into;
            # its source, the commit's.
            components.append(own_component(
                ref, "library", row["name"], authors, why_no_authors, row["description"], exe_hash, exe_url,
                "The converter's own code has no deployable form but ct2kestrix.exe, which it is linked into: "
                + exe_comment, exe_ref, True, False, False, licence))
            continue
        component = {"type": "library", "bom-ref": ref}
        props_first = []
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
        component["description"] = row["description"]
        component.update(licences(licence, texts, notices_url))
        component["externalReferences"] = references
        component["properties"] = bsi_properties(sorted(set(filenames), key=filenames.index), True, not members,
                                                 not members) + props
        if row.get("parent") and row["parent"] in linked.refs():
            nested.setdefault(row["parent"], []).append(component)
        else:
            components.append(component)
    for component in components:
        if component["bom-ref"] in nested:
            component["components"] = nested[component["bom-ref"]]

    linked_refs = [ref for ref in linked.refs() if ref in packages or linked.rows[ref].get("own")]
    dependencies = [{"ref": zip_ref, "dependsOn": [exe_ref]},
                    {"ref": exe_ref, "dependsOn": linked_refs}]
    dependencies += [{"ref": ref, "dependsOn": [d for d in linked.depends.get(ref, {}) if d in linked_refs]}
                     for ref in linked_refs]
    compositions = [
        {"aggregate": "complete", "dependencies": [zip_ref, exe_ref]},
        {"aggregate": "incomplete", "dependencies": linked_refs},
    ]
    metadata = {
        "timestamp": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(epoch)),
        "lifecycles": [{"phase": "build"}],
        "tools": {"components": [{"type": "application", "name": "make_sbom.py", "version": version,
                                  "description": "tools/release/make_sbom.py of ct2kestrix, at the commit "
                                                 "that the property ct2kestrix:commit names"}]},
        "component": zip_component,
    }
    if makers:
        metadata["manufacturer"] = makers
    metadata["properties"] = [prop("ct2kestrix:commit", commit), prop("ct2kestrix:launch-marker", marker),
                              prop("ct2kestrix:target", triple),
                              prop("ct2kestrix:dependencies",
                                   "X dependsOn Y: ct2kestrix.exe on every component linked into it "
                                   "(complete: the Windows DLLs that it imports, its properties "
                                   "ct2kestrix:imports, are part of Windows and not of this delivery); a "
                                   "linked component on those whose code the linker took to satisfy one of "
                                   "its references, from the linker's map, which names only the first "
                                   "reference to each object (so possibly incomplete)")] + why_no_maker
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
        sys.exit("make_sbom.py: SOURCE_DATE_EPOCH must be set to the SBOM's time, in seconds")
    if settings_fault(os.environ):
        sys.exit("make_sbom.py: " + settings_fault(os.environ))
    cache = buildinfo.cache_values(build_dir)
    name = buildinfo.package_name(cache, build_dir)
    triple = buildinfo.TRIPLES[name[-2:]]
    version = cache["CMAKE_PROJECT_VERSION"]
    source = pathlib.Path(cache["CMAKE_HOME_DIRECTORY"])
    zip_path = pathlib.Path(out_dir, name + ".zip")
    with zipfile.ZipFile(zip_path) as archive:
        exe_hash = hashlib.sha512(archive.read(name + "/ct2kestrix.exe")).hexdigest()
    bom, faults = make(
        name=name, version=version, triple=triple, commit=buildinfo.commit(source),
        marker=cache["CT2KESTRIX_MARKER"], epoch=int(os.environ["SOURCE_DATE_EPOCH"]),
        maker=os.environ.get("CT2KESTRIX_CREATOR_NAME", ""), maker_address=os.environ.get("CT2KESTRIX_CREATOR", ""),
        authors_address=os.environ.get("CT2KESTRIX_AUTHORS_URL", ""),
        map_text=pathlib.Path(build_dir, "ct2kestrix.map").read_text(encoding="utf-8", errors="replace"),
        notices_text=(source / "THIRD-PARTY-NOTICES.txt").read_text(encoding="utf-8"),
        licence_text=(source / "LICENSE").read_text(encoding="utf-8"),
        zip_hash=sha512_file(zip_path), exe_hash=exe_hash, source=source_archive(source, version),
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
