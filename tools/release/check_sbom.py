#!/usr/bin/env python3
"""Checks a release's SBOM (tools/release/make_sbom.py) as BSI TR-03183-2
maps its fields to CycloneDX 1.6, and that each hash in it is the hash of
its file:

    check_sbom.py SBOM BUILD_DIR

SBOM is DIST/NAME.zip.cdx.json, beside its ZIP; BUILD_DIR the Windows build
it was made from (its CMake cache names the source's checkout). In order:

- the format's version and the serial number, the UUID that make_sbom.py
  derives from the rest; the time: the latest signing time that the
  executable in the ZIP holds, read back from it, or, unsigned,
  SOURCE_DATE_EPOCH (which must be set);
- the parties: the SBOM's creator and the ZIP's, the maker
  (CT2KESTRIX_CREATOR_NAME, CT2KESTRIX_CREATOR), the executable's and the
  converter's code's, its authors (CT2KESTRIX_AUTHORS_URL), each with its
  own contact and never another's;
- for every component: name, creator's address, the creator's version
  (not Debian's build, which the purl keeps), one file name, the
  executable, archive and structured properties as its kind of file has
  them, each there or said to be left out with why (the property
  ct2kestrix:omitted:FIELD);
- licences: the original ones in licenses[], declared; a combination
  (WITH, OR, AND) only as an expression, alone in its list; concluded
  ones the same as the declared; an effective licence that is a choice of
  them; a LicenseRef- with the prefix of ct2kestrix, its maker, and
  carried with its text by a licence object, the text that the ZIP's
  THIRD-PARTY-NOTICES.txt gives under its "Licence identifier:" line;
- the hashes, computed again: the ZIP's, the executable's in the ZIP, each
  archive or object file's as its Debian package installed it (the purl's
  subpath names it), each archive member's (`ar p`, in the archive of the
  component it is nested in), and the source's (`git archive` of the
  commit); never a file of the build folder, which only the maker has, nor
  a copy of another component's;
- URLs: a real URL in every externalReferences[].url, never a purl; in a
  release, the ZIP's and the executable's the download folder's
  (CT2KESTRIX_DOWNLOAD_URL);
- the Windows DLLs: each that the executable's import table names is a
  component, marked not delivered, with no file name or hash, and the
  executable depends on it; nothing else is marked so;
- dependencies: one entry for each component, each in one composition,
  complete for what the release delivers, and no reference to what is no
  component.

Prints what it checked, or one line per fault, each naming the component
and the field, and exits 1. (The format itself is checked by the CycloneDX
library's validator and by ajv with CycloneDX's schema and every format,
tools/release/sbom/validate.js.)
"""
import hashlib
import json
import os
import pathlib
import posixpath
import re
import subprocess
import sys
import tempfile
import time
import urllib.parse
import uuid
import zipfile

sys.path.insert(0, str(pathlib.Path(__file__).parent))
import check_notices  # noqa: E402
import make_sbom  # noqa: E402

VALUES = {"executable": {"executable", "non-executable"}, "archive": {"archive", "no archive"},
          "structured": {"structured", "unstructured"}}
# BSI's properties of each kind of file, by its name's end.
KINDS = {".zip": ("non-executable", "archive", "structured"), ".exe": ("executable", "no archive", "unstructured"),
         ".a": ("executable", "archive", "structured"), ".o": ("executable", "no archive", "unstructured")}
# The identifiers of licences of ct2kestrix's own.
OWN_REF = "LicenseRef-ct2kestrix-"
REAL_URL = re.compile(r"^(https?://[^\s/]+\S*|mailto:[^\s@]+@\S+)$")


def components(bom):
    """metadata.component and every component, nested ones too."""
    return [component for component, _ in with_parents(bom)]


def with_parents(bom):
    """(component, the component it is nested in or None), in order."""
    found = []

    def walk(component, parent):
        found.append((component, parent))
        for inner in component.get("components", []):
            walk(inner, component)
    walk(bom["metadata"]["component"], None)
    for component in bom.get("components", []):
        walk(component, None)
    return found


def properties(thing, name):
    return [p["value"] for p in thing.get("properties", []) if p["name"] == name]


def archive_hash(source_dir, commit, version):
    """SHA-512 of the source of the commit, as the release's SBOM says it
    is made (git archive, with its line ends and modes fixed)."""
    run = subprocess.run(["git", "-C", str(source_dir), "-c", "core.autocrlf=false", "-c", "tar.umask=0002",
                          "archive", "--format=tar", "--prefix=ct2kestrix-%s/" % version, commit],
                         capture_output=True)
    return hashlib.sha512(run.stdout).hexdigest() if run.returncode == 0 else None


def imports_of(objdump, exe_bytes):
    """The DLLs that an executable's import table names."""
    with tempfile.NamedTemporaryFile(suffix=".exe") as exe:
        exe.write(exe_bytes)
        exe.flush()
        return make_sbom.exe_imports(objdump, exe.name)


def acknowledgement(choice):
    return choice.get("acknowledgement", choice.get("license", {}).get("acknowledgement"))


def check(bom, sbom_path, source_dir, epoch, settings, tools, faults):
    """settings: the release's settings as it had them (CT2KESTRIX_CREATOR,
    ...); tools: {"ar": ..., "objdump": ..., "osslsigncode": ...}."""
    def fault(where, text):
        faults.append("%s: %s: %s" % (sbom_path, where, text))

    def given_or_omitted(where, thing, field, present):
        why = properties(thing, "ct2kestrix:omitted:" + field)
        if present and why:
            fault(where, "%s is there and also said to be left out" % field)
        elif not present and not (why and why[0].strip()):
            fault(where, "no %s, and no ct2kestrix:omitted:%s saying why" % (field, field))

    def addresses(entity):
        entity = entity or {}
        return entity.get("url", []) + [c.get("email") for c in entity.get("contact", []) if c.get("email")]

    for key, wanted in (("bomFormat", "CycloneDX"), ("specVersion", "1.6"), ("version", 1)):
        if bom.get(key) != wanted:
            fault("the SBOM", "%s is %r, not %r" % (key, bom.get(key), wanted))
    rest = {k: v for k, v in bom.items() if k != "serialNumber"}
    serial = "urn:uuid:%s" % uuid.uuid5(make_sbom.SERIAL_NAMESPACE, make_sbom.canonical(rest))
    if bom.get("serialNumber") != serial:
        fault("the SBOM", "serial number %s, not %s (from the rest)" % (bom.get("serialNumber"), serial))

    zip_path = pathlib.Path(str(sbom_path)[:-len(".cdx.json")])
    name = zip_path.stem
    with zipfile.ZipFile(zip_path) as archive:
        exe_bytes = archive.read(name + "/ct2kestrix.exe")
        notices_text = archive.read(name + "/THIRD-PARTY-NOTICES.txt").decode("utf-8").replace("\r\n", "\n")
    metadata = bom["metadata"]
    times = make_sbom.signing_times(exe_bytes, tools["osslsigncode"])
    when, what = ((epoch, "SOURCE_DATE_EPOCH's, the executable being unsigned") if times is None else
                  (max(times or [0]), "the latest signing time that the executable's signatures hold"))
    stamp = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(when))
    if metadata.get("timestamp") != stamp:
        fault("the SBOM", "metadata.timestamp %s, not %s %s" % (metadata.get("timestamp"), what, stamp))
    given_or_omitted("the SBOM", metadata, "creator", bool(addresses(metadata.get("manufacturer"))))
    commit = next(iter(properties(metadata, "ct2kestrix:commit")), "")

    # Each party, with its own contact: the maker made the SBOM and the ZIP,
    # the authors the executable and the converter's code.
    maker = {k: v for k, v in (("name", settings.get("CT2KESTRIX_CREATOR_NAME")),
                               ("address", settings.get("CT2KESTRIX_CREATOR"))) if v}
    authors = settings.get("CT2KESTRIX_AUTHORS_URL", "")
    download = settings.get("CT2KESTRIX_DOWNLOAD_URL", "")
    zip_component = metadata["component"]
    for where, entity in (("the SBOM", metadata.get("manufacturer")), (zip_component.get("bom-ref"),
                                                                       zip_component.get("manufacturer"))):
        found = {k: v for k, v in (("name", (entity or {}).get("name")),
                                   ("address", (addresses(entity) or [None])[0])) if v}
        if found != maker or len(addresses(entity)) > 1:
            fault(where, "creator %s, not the maker's %s (CT2KESTRIX_CREATOR_NAME, CT2KESTRIX_CREATOR)"
                  % (entity, maker))

    everything = with_parents(bom)
    refs = [c.get("bom-ref", "?") for c, _ in everything]
    exe = next((c for c, _ in everything if c.get("bom-ref") == "ct2kestrix.exe"), {})
    exe_hash = hashlib.sha512(exe_bytes).hexdigest()
    named = dict(check_notices.licence_identifiers(notices_text))
    carried = {}  # LicenseRef- -> the texts that licence objects carry
    for component, _ in everything:
        for choice in component.get("licenses", []):
            licence = choice.get("license", {})
            if licence.get("name", "").startswith("LicenseRef-") and licence.get("text", {}).get("content"):
                carried.setdefault(licence["name"], []).append(licence["text"]["content"])
    imported = imports_of(tools["objdump"], exe_bytes)
    undelivered = [c.get("name") for c, _ in everything if properties(c, "ct2kestrix:delivered")]
    described, uncarried = 0, {}
    for component, parent in everything:
        where = component.get("bom-ref", "?")
        not_delivered = bool(properties(component, "ct2kestrix:delivered"))
        if not component.get("name"):
            fault(where, "no name")
        given_or_omitted(where, component, "creator", bool(addresses(component.get("manufacturer"))))
        manufacturer = component.get("manufacturer", {})
        if manufacturer.get("name") == make_sbom.AUTHORS and addresses(manufacturer) != ([authors] if authors else []):
            fault(where, "the authors' contact %s, not CT2KESTRIX_AUTHORS_URL's %s"
                  % (addresses(manufacturer), authors or "(not set)"))
        elif (component is not zip_component and manufacturer.get("name") != make_sbom.AUTHORS and
              maker.get("address") and maker["address"] != authors and maker["address"] in addresses(manufacturer)):
            fault(where, "the maker's contact %s for the work of %s" % (maker["address"], manufacturer.get("name")))
        given_or_omitted(where, component, "version", bool(component.get("version")))
        package = component.get("purl", "").partition("?")[0].rpartition("@")[2]
        if component.get("purl", "").startswith("pkg:deb/") and component.get("version") != \
                make_sbom.upstream_version(urllib.parse.unquote(package)):
            fault(where, "version %s, not its creator's %s (Debian's build %s belongs in the purl)"
                  % (component.get("version"), make_sbom.upstream_version(urllib.parse.unquote(package)),
                     urllib.parse.unquote(package)))

        # One file, one component, with its kind's properties.
        filenames = properties(component, "bsi:component:filename")
        given_or_omitted(where, component, "filename", bool(filenames))
        if len(filenames) > 1:
            fault(where, "bsi:component:filename %s: one file, one component" % filenames)
        for short, allowed in VALUES.items():
            found = properties(component, "bsi:component:" + short)
            given_or_omitted(where, component, short, bool(found))
            if found and (len(found) != 1 or found[0] not in allowed):
                fault(where, "bsi:component:%s is %s, not one of %s" % (short, found, sorted(allowed)))
        kind = next((KINDS[end] for end in KINDS if filenames and filenames[0].endswith(end)), None)
        said = tuple((properties(component, "bsi:component:" + short) or [None])[0] for short in VALUES)
        if kind and None not in said and said != kind:
            fault(where, "bsi:component:executable, archive, structured %s, but %s is %s" % (
                ", ".join(map(str, said)), filenames[0], ", ".join(kind)))
        if where == "ct2kestrix":
            if "ct2kestrix.exe" in filenames or any(h["content"] == exe_hash for r in component.get(
                    "externalReferences", []) for h in r.get("hashes", [])):
                fault(where, "the file name or hash of ct2kestrix.exe, which the converter's code is linked "
                             "into: no file of its own")

        # Licences: the original ones, declared; combinations as expressions.
        licence_faults(component, named, carried, uncarried, lambda text: fault(where, text))

        # Hashes and URLs.
        references = component.get("externalReferences", [])
        distribution = [r for r in references if r["type"] == "distribution"]
        given_or_omitted(where, component, "hash", bool(distribution))
        if filenames and len(distribution) > 1:
            fault(where, "%d distribution references for one file" % len(distribution))
        for reference in references:
            url = reference.get("url", "")
            if url.startswith("pkg:"):
                fault(where, "externalReferences %s url %s: a package URL, which belongs in purl"
                      % (reference["type"], url))
            elif not REAL_URL.match(url) and not (
                    properties(component, "ct2kestrix:omitted:download-url") and reference["type"] == "distribution"):
                fault(where, "externalReferences %s url %s: no URL to fetch it from" % (reference["type"], url))
        for reference in distribution[:1] if filenames else []:
            hashes = [h["content"] for h in reference.get("hashes", []) if h["alg"] == "SHA-512"]
            if len(hashes) != 1 or not re.fullmatch(r"[0-9a-f]{128}", hashes[0]):
                fault(where, "%s: not one SHA-512 hash" % reference["url"])
                continue
            if component is zip_component or component is exe:
                wanted = download + name + ".zip" if download else None
                if wanted and reference["url"] != wanted:
                    fault(where, "distribution url %s, not the download folder's %s (CT2KESTRIX_DOWNLOAD_URL)"
                          % (reference["url"], wanted))
            data, what = file_bytes(component, parent, filenames[0], zip_component, exe, zip_path, exe_bytes,
                                    tools["ar"])
            if data is None:
                fault(where, "distribution hash: %s" % what)
            elif hashlib.sha512(data).hexdigest() != hashes[0]:
                fault(where, "distribution hash: not the SHA-512 of %s" % what)
            else:
                described += 1
        for reference in references:
            if reference["type"] != "source-distribution" or not reference.get("hashes"):
                continue
            wanted = archive_hash(source_dir, commit, component.get("version"))
            if wanted is None:
                fault(where, "%s: git cannot archive the commit %s in %s" % (reference["url"], commit, source_dir))
            elif [h["content"] for h in reference["hashes"] if h["alg"] == "SHA-512"] != [wanted]:
                fault(where, "source-distribution hash: not that of git archive of %s" % commit)
            else:
                described += 1
        if component.get("purl", "").startswith("pkg:deb/"):
            given_or_omitted(where, component, "cpe", bool(component.get("cpe")))
        elif not component.get("cpe"):
            given_or_omitted(where, component, "identifier", False)

        # What is delivered, and what only identified.
        if not_delivered and (filenames or distribution):
            fault(where, "marked not delivered (ct2kestrix:delivered), yet with a file name or hash")
        if properties(component, "ct2kestrix:imports"):
            fault(where, "ct2kestrix:imports: each imported DLL is a component of its own")
    for ref, naming in uncarried.items():
        fault("the SBOM", "licence %s: no licence object carries its text (%s name it)" % (ref, ", ".join(naming)))
    if sorted(undelivered) != sorted(imported):
        fault("ct2kestrix.exe", "the components marked not delivered are %s, not the DLLs that its import "
                                "table names, %s" % (undelivered, imported))

    dependencies = {d["ref"]: d.get("dependsOn", []) for d in bom.get("dependencies", [])}
    aggregates = {}
    for composition in bom.get("compositions", []):
        for ref in composition.get("dependencies", []):
            aggregates.setdefault(ref, []).append(composition["aggregate"])
    for component, _ in everything:
        ref = component.get("bom-ref", "?")
        if ref not in dependencies:
            fault(ref, "no entry in dependencies")
        if len(aggregates.get(ref, [])) != 1:
            fault(ref, "its dependencies are in %d compositions, not one that says how complete they are"
                  % len(aggregates.get(ref, [])))
        elif not properties(component, "ct2kestrix:delivered") and aggregates[ref] != ["complete"]:
            fault(ref, "its dependencies are %s: the linker's map shows them all" % aggregates[ref][0])
    for dll in [dll for dll in imported if dll in refs]:
        if dll not in dependencies.get("ct2kestrix.exe", []):
            fault("ct2kestrix.exe", "dependsOn has no %s, which it imports" % dll)
    for ref, needed in dependencies.items():
        for other in needed:
            if other not in refs:
                fault(ref, "depends on %s, which is no component" % other)
    return len(refs), described


def licence_faults(component, named, carried, uncarried, fault):
    """What BSI's mapping finds wrong with a component's licences: no
    declared licence in licenses[] (the original licences; evidence holds
    what a tool observed); a combination as a licence's name; an expression
    beside anything else; concluded licences other than the declared; an
    effective licence that is no choice of them; a LicenseRef- without
    ct2kestrix's prefix, or whose text no licence object carries, or not as
    the notices give it (named: ID -> text, from the ZIP's notices; the
    components that name a LicenseRef- that no object carries, into
    uncarried)."""
    choices = component.get("licenses", [])
    if properties(component, "ct2kestrix:omitted:licence"):
        if choices:
            fault("licenses is there and also said to be left out")
        return
    declared = [c for c in choices if acknowledgement(c) == "declared"]
    concluded = [c for c in choices if acknowledgement(c) == "concluded"]
    if not declared:
        found = [acknowledgement(c) for c in component.get("evidence", {}).get("licenses", [])]
        fault("licenses has no declared licence (BSI's original licences)%s"
              % (" but evidence.licenses has %s" % found if found else ""))
    expressions = [c["expression"] for c in choices if "expression" in c]
    if expressions and len(choices) != 1:
        fault("licenses holds an expression beside %d other entries: it stands alone" % (len(choices) - 1))

    def ids(some):
        return sorted(c["license"].get("id") or c["license"].get("name", "") for c in some if "license" in c)
    if concluded and ids(concluded) != ids(declared):
        fault("licenses: concluded %s, not the declared %s" % (ids(concluded), ids(declared)))
    everything = set()
    for choice in choices:
        licence = choice.get("license", {})
        label = choice.get("expression") or licence.get("id") or licence.get("name", "")
        everything.update(make_sbom.licence_ids(label))
        if "license" in choice and re.search(r" (WITH|OR|AND) ", licence.get("name", "")):
            fault("license.name %s: a combination is an SPDX expression" % licence["name"])
        text = licence.get("text", {}).get("content")
        if text and " ".join(text.split()) != " ".join((named.get(label) or "").split()):
            fault("license %s: its text is not the one that the ZIP's THIRD-PARTY-NOTICES.txt gives under "
                  "\"Licence identifier: %s\"" % (label, label))
    for ref in sorted(i for i in everything if i.startswith("LicenseRef-")):
        if not ref.startswith(OWN_REF):
            fault("licence %s: not the prefix of its maker (%s...)" % (ref, OWN_REF))
        elif ref not in named:
            fault("licence %s: named on no \"Licence identifier:\" line of the ZIP's THIRD-PARTY-NOTICES.txt" % ref)
        elif not carried.get(ref):
            uncarried.setdefault(ref, []).append(component.get("bom-ref", "?"))
    for effective in properties(component, "bsi:component:effectiveLicense"):
        if not set(make_sbom.licence_ids(effective)) <= everything:
            fault("bsi:component:effectiveLicense %s is no choice of its licences %s" % (effective, sorted(everything)))


def file_bytes(component, parent, filename, zip_component, exe, zip_path, exe_bytes, ar):
    """The bytes that a component's distribution hash stands for, and what
    they are (or None, and why): the ZIP, the executable in it, a file of a
    Debian package (the purl's subpath), or a member of the archive of the
    component it is nested in."""
    if component is zip_component:
        return zip_path.read_bytes(), "the ZIP beside the SBOM"
    if component is exe:
        return exe_bytes, "ct2kestrix.exe in the ZIP"
    subpath = urllib.parse.unquote(component.get("purl", "").partition("#")[2])
    if subpath and posixpath.basename(subpath) == filename:
        return pathlib.Path("/" + subpath).read_bytes(), "/" + subpath
    archive = urllib.parse.unquote((parent or {}).get("purl", "").partition("#")[2])
    if archive.endswith(".a"):
        names = subprocess.run([ar, "t", "/" + archive], capture_output=True, text=True, check=True).stdout.split("\n")
        if names.count(filename) != 1:
            return None, "/%s holds %d members named %s" % (archive, names.count(filename), filename)
        return (subprocess.run([ar, "p", "/" + archive, filename], capture_output=True, check=True).stdout,
                "/%s(%s)" % (archive, filename))
    return None, ("neither the ZIP, its executable nor a Debian package's file (a purl's subpath, or a member of "
                  "the archive it is nested in): no one but the maker could check it")


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sbom_path, build_dir = pathlib.Path(sys.argv[1]), sys.argv[2]
    if not os.environ.get("SOURCE_DATE_EPOCH", "").isdigit():
        sys.exit("check_sbom.py: SOURCE_DATE_EPOCH must be set")
    bom = json.loads(sbom_path.read_text(encoding="ascii"))
    triple = make_sbom.buildinfo.TRIPLES[sbom_path.name[:-len(".zip.cdx.json")][-2:]]
    source_dir = make_sbom.buildinfo.cache_values(build_dir)["CMAKE_HOME_DIRECTORY"]
    faults = []
    count, hashes = check(bom, sbom_path, source_dir, int(os.environ["SOURCE_DATE_EPOCH"]), os.environ,
                          {"ar": triple + "-ar", "objdump": triple + "-objdump", "osslsigncode": "osslsigncode"},
                          faults)
    if faults:
        sys.exit("\n".join(faults))
    print("%s: %d components, each with its BSI fields or why not; %d SHA-512 hashes, each its file's"
          % (sbom_path, count, hashes))


if __name__ == "__main__":
    main()
