#!/usr/bin/env python3
"""Checks a release's SBOM (tools/release/make_sbom.py) for the fields of
BSI TR-03183-2, and that each hash in it is the hash of its file:

    check_sbom.py SBOM BUILD_DIR

SBOM is DIST/NAME.zip.cdx.json, beside its ZIP; BUILD_DIR the Windows build
it was made from (the converter's own archives are there). Each field that
BSI requires, for the SBOM and for every component, must be there or be
said to be left out, with why (the property ct2kestrix:omitted:FIELD):
the SBOM's creator and time (SOURCE_DATE_EPOCH, which must be set), and each
component's creator, name, version, file names, licence (concluded and
declared), SHA-512 hashes, executable, archive and structured properties,
purl or CPE, and dependencies with a completeness statement. The hashes
are computed again: the ZIP's, the executable's in the ZIP, each archive or
object file's as its Debian package installed it, each archive member's
(`ar p`), and each of the converter's own archives in BUILD_DIR. The
serial number must be the UUID that make_sbom.py derives from the rest.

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


def check(bom, sbom_path, build_dir, epoch, creator_given, ar, faults):
    def fault(where, text):
        faults.append("%s: %s: %s" % (sbom_path, where, text))

    def given_or_omitted(where, thing, field, present):
        why = properties(thing, "ct2kestrix:omitted:" + field)
        if present and why:
            fault(where, "%s is there and also said to be left out" % field)
        elif not present and not (why and why[0].strip()):
            fault(where, "no %s, and no ct2kestrix:omitted:%s saying why" % (field, field))

    def has_address(entity):
        return bool(entity and (entity.get("url") or any(c.get("email") for c in entity.get("contact", []))))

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
    given_or_omitted("the SBOM", metadata, "creator", has_address(metadata.get("manufacturer")))

    zip_path = pathlib.Path(str(sbom_path)[:-len(".cdx.json")])
    name = zip_path.stem
    with zipfile.ZipFile(zip_path) as archive:
        exe_bytes = archive.read(name + "/ct2kestrix.exe")
    refs, described = [], 0
    for component in components(bom):
        where = component.get("bom-ref", "?")
        refs.append(where)
        if not component.get("name"):
            fault(where, "no name")
        given_or_omitted(where, component, "creator", has_address(component.get("manufacturer")))
        if creator_given and component.get("manufacturer", {}).get("name") == "the ct2kestrix authors":
            addresses = component["manufacturer"].get("url", []) + [
                c.get("email") for c in component["manufacturer"].get("contact", [])]
            if addresses != [creator_given]:
                fault(where, "creator's address %s, not CT2KESTRIX_CREATOR's %s" % (addresses, creator_given))
        given_or_omitted(where, component, "version", bool(component.get("version")))
        filenames = properties(component, "bsi:component:filename")
        if not filenames or not all(filenames):
            fault(where, "no bsi:component:filename")
        for short, allowed in VALUES.items():
            found = properties(component, "bsi:component:" + short)
            if len(found) != 1 or found[0] not in allowed:
                fault(where, "bsi:component:%s is %s, not one of %s" % (short, found, sorted(allowed)))
        concluded = [c for c in component.get("licenses", []) if c.get("acknowledgement") == "concluded"]
        declared = [c for c in component.get("evidence", {}).get("licenses", [])
                    if c.get("acknowledgement") == "declared"]
        given_or_omitted(where, component, "licence", bool(concluded and declared))
        references = [r for r in component.get("externalReferences", []) if r["type"] == "distribution"]
        given_or_omitted(where, component, "hash", bool(references))
        if references and filenames and len(references) != len(filenames):
            fault(where, "%d distribution references for %d file names" % (len(references), len(filenames)))
        for reference, filename in zip(references, filenames):
            hashes = [h["content"] for h in reference.get("hashes", []) if h["alg"] == "SHA-512"]
            if len(hashes) != 1 or not re.fullmatch(r"[0-9a-f]{128}", hashes[0]):
                fault(where, "%s: not one SHA-512 hash" % reference["url"])
                continue
            data, what = file_bytes(reference["url"], filename, zip_path, exe_bytes, build_dir, ar)
            if data is None:
                fault(where, "%s: %s" % (reference["url"], what))
            elif hashlib.sha512(data).hexdigest() != hashes[0]:
                fault(where, "the SHA-512 of %s is not %s's" % (reference["url"], what))
            else:
                described += 1
        if component.get("purl", "").startswith("pkg:deb/"):
            given_or_omitted(where, component, "cpe", bool(component.get("cpe")))
        elif not component.get("cpe"):
            given_or_omitted(where, component, "identifier", False)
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


def file_bytes(url, filename, zip_path, exe_bytes, build_dir, ar):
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
    if "://" in url or url.startswith("/"):
        return None, "neither a purl, the ZIP, its executable nor a file of the build folder"
    return pathlib.Path(build_dir, url).read_bytes(), os.path.join(build_dir, url)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sbom_path, build_dir = pathlib.Path(sys.argv[1]), sys.argv[2]
    if not os.environ.get("SOURCE_DATE_EPOCH", "").isdigit():
        sys.exit("check_sbom.py: SOURCE_DATE_EPOCH must be set")
    bom = json.loads(sbom_path.read_text(encoding="ascii"))
    triple = make_sbom.buildinfo.TRIPLES[sbom_path.name[:-len(".zip.cdx.json")][-2:]]
    faults = []
    count, hashes = check(bom, sbom_path, build_dir, int(os.environ["SOURCE_DATE_EPOCH"]),
                          os.environ.get("CT2KESTRIX_CREATOR", ""), triple + "-ar", faults)
    if faults:
        sys.exit("\n".join(faults))
    print("%s: %d components, each with its BSI fields or why not; %d SHA-512 hashes, each its file's"
          % (sbom_path, count, hashes))


if __name__ == "__main__":
    main()
