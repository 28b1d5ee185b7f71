#!/usr/bin/env python3
"""Checks a release's SBOM (tools/release/make_sbom.py) for the fields of
BSI TR-03183-2, and that each hash in it is the hash of its file:

    check_sbom.py SBOM BUILD_DIR

SBOM is DIST/NAME.zip.cdx.json, beside its ZIP; BUILD_DIR the Windows build
it was made from (its CMake cache names the source's checkout). In order:

- the format's version and the serial number, the UUID that make_sbom.py
  derives from the rest; the time, SOURCE_DATE_EPOCH (which must be set);
- the parties: the SBOM's creator and the ZIP's, the maker
  (CT2KESTRIX_CREATOR_NAME, CT2KESTRIX_CREATOR), the executable's and the
  converter's code's, its authors (CT2KESTRIX_AUTHORS_URL), each with its
  own contact and never another's;
- for every component: name, creator's address, version, file names, the
  executable, archive and structured properties, licence (concluded and
  declared), SHA-512 hashes, purl or CPE, each there or said to be left out
  with why (the property ct2kestrix:omitted:FIELD);
- licences: no LicenseRef- in an expression; every licence object an SPDX
  id, or a name with its text or URL; a LicenseRef- with its text, which
  the ZIP's THIRD-PARTY-NOTICES.txt holds;
- the hashes, computed again: the ZIP's, the executable's in the ZIP, each
  archive or object file's as its Debian package installed it, each
  archive member's (`ar p`), and the source's (`git archive` of the
  commit); never a file of the build folder, which only the maker has;
- the Windows DLLs: none is a component, and the executable's properties
  ct2kestrix:imports are the DLLs its import table names;
- dependencies: one entry for each component, one composition saying how
  complete it is, and no reference to what is no component.

Prints what it checked, or one line per fault and exits 1. (The format
itself is checked by the CycloneDX library's validator,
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
import make_sbom  # noqa: E402

VALUES = {"executable": {"executable", "non-executable"}, "archive": {"archive", "no archive"},
          "structured": {"structured", "unstructured"}}


def components(bom):
    """metadata.component and every component, nested ones too."""
    stack = [bom["metadata"]["component"]] + list(reversed(bom.get("components", [])))
    while stack:
        component = stack.pop()
        yield component
        stack.extend(reversed(component.get("components", [])))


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
        text = subprocess.run([objdump, "-p", exe.name], capture_output=True, text=True, check=True).stdout
    return re.findall(r"^\s*DLL Name: (\S+)$", text, re.M)


def check(bom, sbom_path, source_dir, epoch, settings, tools, faults):
    """settings: the parties' settings as the release had them
    (CT2KESTRIX_CREATOR, ...); tools: {"ar": ..., "objdump": ...}."""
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
    metadata = bom["metadata"]
    stamp = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(epoch))
    if metadata.get("timestamp") != stamp:
        fault("the SBOM", "timestamp %s, not SOURCE_DATE_EPOCH's %s" % (metadata.get("timestamp"), stamp))
    given_or_omitted("the SBOM", metadata, "creator", bool(addresses(metadata.get("manufacturer"))))

    zip_path = pathlib.Path(str(sbom_path)[:-len(".cdx.json")])
    name = zip_path.stem
    with zipfile.ZipFile(zip_path) as archive:
        exe_bytes = archive.read(name + "/ct2kestrix.exe")
        notices = " ".join(archive.read(name + "/THIRD-PARTY-NOTICES.txt").decode("utf-8").split())
    commit = next(iter(properties(metadata, "ct2kestrix:commit")), "")

    # Each party, with its own contact: the maker made the SBOM and the ZIP,
    # the authors the executable and the converter's code.
    maker = {k: v for k, v in (("name", settings.get("CT2KESTRIX_CREATOR_NAME")),
                               ("address", settings.get("CT2KESTRIX_CREATOR"))) if v}
    authors = settings.get("CT2KESTRIX_AUTHORS_URL", "")
    zip_component = metadata["component"]
    for where, entity in (("the SBOM", metadata.get("manufacturer")), (zip_component.get("bom-ref"),
                                                                       zip_component.get("manufacturer"))):
        found = {k: v for k, v in (("name", (entity or {}).get("name")),
                                   ("address", (addresses(entity) or [None])[0])) if v}
        if found != maker or len(addresses(entity)) > 1:
            fault(where, "creator %s, not the maker's %s (CT2KESTRIX_CREATOR_NAME, CT2KESTRIX_CREATOR)"
                  % (entity, maker))

    refs, described = [], 0
    for component in components(bom):
        where = component.get("bom-ref", "?")
        refs.append(where)
        if not component.get("name"):
            fault(where, "no name")
        if component.get("name", "").lower().endswith(".dll"):
            fault(where, "a DLL as a component: what the executable imports from Windows is not delivered")
        given_or_omitted(where, component, "creator", bool(addresses(component.get("manufacturer"))))
        manufacturer = component.get("manufacturer", {})
        if manufacturer.get("name") == make_sbom.AUTHORS and addresses(manufacturer) != ([authors] if authors else []):
            fault(where, "the authors' contact %s, not CT2KESTRIX_AUTHORS_URL's %s"
                  % (addresses(manufacturer), authors or "(not set)"))
        elif (component is not zip_component and manufacturer.get("name") != make_sbom.AUTHORS and
              maker.get("address") and maker["address"] != authors and maker["address"] in addresses(manufacturer)):
            fault(where, "the maker's contact %s for the work of %s" % (maker["address"], manufacturer.get("name")))
        given_or_omitted(where, component, "version", bool(component.get("version")))
        filenames = properties(component, "bsi:component:filename")
        if not filenames or not all(filenames):
            fault(where, "no bsi:component:filename")
        for short, allowed in VALUES.items():
            found = properties(component, "bsi:component:" + short)
            if len(found) != 1 or found[0] not in allowed:
                fault(where, "bsi:component:%s is %s, not one of %s" % (short, found, sorted(allowed)))
        concluded = [c for c in component.get("licenses", [])
                     if c.get("acknowledgement", c.get("license", {}).get("acknowledgement")) == "concluded"]
        declared = [c for c in component.get("evidence", {}).get("licenses", [])
                    if c.get("acknowledgement", c.get("license", {}).get("acknowledgement")) == "declared"]
        given_or_omitted(where, component, "licence", bool(concluded and declared))
        for choice in concluded + declared:
            licence_faults(choice, notices, lambda text: fault(where, text))
        references = [r for r in component.get("externalReferences", []) if r["type"] == "distribution"]
        given_or_omitted(where, component, "hash", bool(references))
        if references and filenames and len(references) != len(filenames):
            fault(where, "%d distribution references for %d file names" % (len(references), len(filenames)))
        for reference, filename in zip(references, filenames):
            hashes = [h["content"] for h in reference.get("hashes", []) if h["alg"] == "SHA-512"]
            if len(hashes) != 1 or not re.fullmatch(r"[0-9a-f]{128}", hashes[0]):
                fault(where, "%s: not one SHA-512 hash" % reference["url"])
                continue
            data, what = file_bytes(reference["url"], filename, zip_path, exe_bytes, tools["ar"])
            if data is None:
                fault(where, "%s: %s" % (reference["url"], what))
            elif hashlib.sha512(data).hexdigest() != hashes[0]:
                fault(where, "the SHA-512 of %s is not %s's" % (reference["url"], what))
            else:
                described += 1
        for reference in component.get("externalReferences", []):
            if reference["type"] != "source-distribution" or not reference.get("hashes"):
                continue
            wanted = archive_hash(source_dir, commit, component.get("version"))
            if wanted is None:
                fault(where, "%s: git cannot archive the commit %s in %s" % (reference["url"], commit, source_dir))
            elif [h["content"] for h in reference["hashes"] if h["alg"] == "SHA-512"] != [wanted]:
                fault(where, "the SHA-512 of the source at %s is not that of git archive of %s"
                      % (reference["url"], commit))
            else:
                described += 1
        if component.get("purl", "").startswith("pkg:deb/"):
            given_or_omitted(where, component, "cpe", bool(component.get("cpe")))
        elif not component.get("cpe"):
            given_or_omitted(where, component, "identifier", False)
    exe = next((c for c in components(bom) if c.get("bom-ref") == "ct2kestrix.exe"), {})
    imported = imports_of(tools["objdump"], exe_bytes)
    if properties(exe, "ct2kestrix:imports") != imported:
        fault("ct2kestrix.exe", "ct2kestrix:imports %s, not the DLLs its import table names, %s"
              % (properties(exe, "ct2kestrix:imports"), imported))
    dependencies = {d["ref"]: d.get("dependsOn", []) for d in bom.get("dependencies", [])}
    for ref in refs:
        if ref not in dependencies:
            fault(ref, "no entry in dependencies")
        aggregates = [c["aggregate"] for c in bom.get("compositions", []) if ref in c.get("dependencies", [])]
        if len(aggregates) != 1:
            fault(ref, "its dependencies are in %d compositions, not one that says how complete they are"
                  % len(aggregates))
    for ref, needed in dependencies.items():
        for other in needed:
            if other not in refs:
                fault(ref, "depends on %s, which is no component" % other)
    return len(refs), described


def licence_faults(choice, notices, fault):
    """What a strict check finds wrong with one licence choice: a
    LicenseRef- in an expression, which CycloneDX defines nowhere; a
    licence object with neither an SPDX id nor a name with its text or URL;
    a LicenseRef- without its text, or with a text that the notices shipped
    in the ZIP (notices, blanks folded) do not hold."""
    if "expression" in choice:
        if "LicenseRef-" in choice["expression"]:
            fault("licence %s: a LicenseRef- in an expression is defined nowhere" % choice["expression"])
        return
    licence = choice.get("license", {})
    text = licence.get("text", {}).get("content", "")
    if not licence.get("id") and not (licence.get("name") and (text.strip() or licence.get("url"))):
        fault("licence %s: neither an SPDX id nor a name with its text or URL" % licence)
    elif licence.get("name", "").startswith("LicenseRef-") and not text.strip():
        fault("licence %s: no text" % licence["name"])
    elif text and " ".join(text.split()) not in notices:
        fault("licence %s: its text is not in the ZIP's THIRD-PARTY-NOTICES.txt" % licence.get("name"))


def file_bytes(url, filename, zip_path, exe_bytes, ar):
    """The bytes that a distribution reference's hash stands for, and what
    they are (or None, and why)."""
    if url == zip_path.name:
        return zip_path.read_bytes(), "the ZIP beside the SBOM"
    if url == "%s/ct2kestrix.exe" % zip_path.stem:
        return exe_bytes, "ct2kestrix.exe in the ZIP"
    if url.startswith("pkg:"):
        subpath = urllib.parse.unquote(url.partition("#")[2])
        if not subpath:
            return None, "a purl that names no file (#subpath)"
        path = "/" + subpath
        if posixpath.basename(path) == filename:
            return pathlib.Path(path).read_bytes(), path
        names = subprocess.run([ar, "t", path], capture_output=True, text=True, check=True).stdout.split("\n")
        if names.count(filename) != 1:
            return None, "%s holds %d members named %s" % (path, names.count(filename), filename)
        return (subprocess.run([ar, "p", path, filename], capture_output=True, check=True).stdout,
                "%s(%s)" % (path, filename))
    return None, ("neither the ZIP, its executable nor a Debian package's file (a purl): no one but the "
                  "maker could check it")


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
                          {"ar": triple + "-ar", "objdump": triple + "-objdump"}, faults)
    if faults:
        sys.exit("\n".join(faults))
    print("%s: %d components, each with its BSI fields or why not; %d SHA-512 hashes, each its file's"
          % (sbom_path, count, hashes))


if __name__ == "__main__":
    main()
