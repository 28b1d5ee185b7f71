#!/usr/bin/env python3
"""Tests of tools/release/check_sbom.py on an SBOM that make_sbom.py makes
from a small made-up link whose files are real files in a temporary folder:
run by tools/ci/check_release.sh, or alone with
`python3 tools/release/check_sbom_test.py`."""
import calendar
import copy
import hashlib
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

sys.path.insert(0, str(pathlib.Path(__file__).parent))
import check_sbom  # noqa: E402
import make_sbom  # noqa: E402
import make_sbom_test  # noqa: E402

NAME = "ct2kestrix-2.0-win64"
EPOCH = 1700000000
DOWNLOAD = "https://kestrix.example/download/"
SETTINGS = {"CT2KESTRIX_CREATOR": "https://kestrix.example/", "CT2KESTRIX_CREATOR_NAME": "Kestrix Ltd",
            "CT2KESTRIX_AUTHORS_URL": "https://git.example/ct2kestrix", "CT2KESTRIX_DOWNLOAD_URL": DOWNLOAD}
# What osslsigncode says of a signed executable (stands in for it).
SIGNED_AT = "Dec 15 02:05:17 2026 GMT", "2026-12-15T02:05:19Z"


def component(bom, ref):
    return next(c for c in check_sbom.components(bom) if c["bom-ref"] == ref)


class CheckSbom(unittest.TestCase):
    def setUp(self):
        if not shutil.which("ar"):
            self.skipTest("no ar (binutils)")
        self.folder = pathlib.Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.folder)
        gcc, mingw = self.folder / "gcc", self.folder / "mingw"
        build, dist = self.folder / "build", self.folder / "dist"
        for folder in (gcc, mingw, build / "CMakeFiles/ct2kestrix.dir", dist):
            folder.mkdir(parents=True)
        # The toolchain's files, libstdc++.a an archive with Ryu's object.
        for path in (gcc / "libgcc.a", gcc / "crtbegin.o", gcc / "crtend.o", mingw / "libmingwex.a",
                     mingw / "crt2u.o", mingw / "libpthread.a", build / "libct2kestrix_core.a",
                     build / "CMakeFiles/ct2kestrix.dir/objects.a"):
            path.write_bytes(path.name.encode())
        (gcc / "floating_to_chars.o").write_bytes(b"ryu")
        (gcc / "guard.o").write_bytes(b"guard")
        subprocess.run(["ar", "qcD", "libstdc++.a", "floating_to_chars.o", "guard.o"], cwd=gcc, check=True)
        self.notices = make_sbom_test.ARGS["notices_text"]
        self.zip = dist / (NAME + ".zip")
        # The converter's source: a repository of one commit.
        self.source = self.folder / "source"
        self.source.mkdir()
        git = ["git", "-C", str(self.source), "-c", "user.name=test", "-c", "user.email=test@example.invalid"]
        subprocess.run(git + ["init", "-q"], check=True)
        (self.source / "main.cpp").write_text("int main() {}\n")
        subprocess.run(git + ["add", "main.cpp"], check=True)
        subprocess.run(git + ["commit", "-q", "-m", "The source"], check=True)
        self.commit = subprocess.run(git + ["rev-parse", "HEAD"], capture_output=True, text=True).stdout.strip()
        # The import table, as objdump -p prints it; the signing times, as
        # osslsigncode verify prints them.
        self.tools = {"ar": "ar", "objdump": str(self.folder / "objdump"),
                      "osslsigncode": str(self.folder / "osslsigncode")}
        pathlib.Path(self.tools["objdump"]).write_text(
            "#!/bin/sh\nprintf '\\tDLL Name: ADVAPI32.dll\\n\\tDLL Name: KERNEL32.dll\\n\\tDLL Name: msvcrt.dll\\n'\n")
        pathlib.Path(self.tools["osslsigncode"]).write_text(
            "#!/bin/sh\nprintf '\\tSigning time: %s\\n\\tTimestamp time: Dec 15 02:05:19 2026 GMT\\n'\n"
            % SIGNED_AT[0])
        for tool in ("objdump", "osslsigncode"):
            pathlib.Path(self.tools[tool]).chmod(0o755)
        self.map_text = make_sbom_test.made_up_map().replace(make_sbom_test.MINGW, str(mingw)).replace(
            make_sbom_test.GCC, str(gcc))
        self.bom = self.made(make_sbom_test.pe(0x20B, 0))

    def made(self, exe, signed_at=None):
        """The ZIP with the executable exe, and its SBOM as make_sbom.py makes it."""
        with zipfile.ZipFile(self.zip, "w") as archive:
            archive.writestr(NAME + "/ct2kestrix.exe", exe)
            archive.writestr(NAME + "/THIRD-PARTY-NOTICES.txt", self.notices.replace("\n", "\r\n"))
        bom, faults = make_sbom_test.make(
            map_text=self.map_text, commit=self.commit, source=make_sbom.source_archive(self.source, "2.0"),
            maker="Kestrix Ltd", maker_address="https://kestrix.example/", signed_at=signed_at,
            authors_address="https://git.example/ct2kestrix", download_url=DOWNLOAD,
            zip_hash=make_sbom.sha512_file(self.zip), exe_hash=hashlib.sha512(exe).hexdigest(),
            packages_of=lambda paths: {p: make_sbom_test.package_of(
                "/usr/lib/gcc/x" if "/gcc/" in p else "/usr/x86_64-w64-mingw32/lib/x") for p in paths},
            hash_file=make_sbom.sha512_file, hash_member=lambda a, m: make_sbom.sha512_member("ar", a, m))
        self.assertEqual(faults, [])
        return bom

    def faults(self, bom, **settings):
        found = []
        path = pathlib.Path(str(self.zip) + ".cdx.json")
        check_sbom.check(bom, path, self.source, EPOCH, dict(SETTINGS, **settings), self.tools, found)
        return [fault[len(str(path)) + 2:] for fault in found]

    def test_the_sbom_as_made(self):
        self.assertEqual(self.faults(self.bom), [])
        # Signed: its time is the latest that the signatures hold.
        signed = self.made(make_sbom_test.pe(0x20B, 0x100), signed_at=calendar.timegm((2026, 12, 15, 2, 5, 19)))
        self.assertEqual(signed["metadata"]["timestamp"], SIGNED_AT[1])
        self.assertEqual(self.faults(signed), [])

    def test_what_it_finds(self):
        def change(ref, **fields):
            def do(bom):
                component(bom, ref).update(fields)
            return do

        def set_hash(ref, content):
            def do(bom):
                [r for r in component(bom, ref)["externalReferences"] if r["type"] == "distribution"][0][
                    "hashes"][0]["content"] = content
            return do

        def set_url(ref, kind, url):
            def do(bom):
                [r for r in component(bom, ref)["externalReferences"] if r["type"] == kind][0]["url"] = url
            return do

        def add_property(ref, name, value):
            def do(bom):
                component(bom, ref)["properties"].append({"name": name, "value": value})
            return do

        def drop_property(ref, name):
            def do(bom):
                c = component(bom, ref)
                c["properties"] = [p for p in c["properties"] if p["name"] != name]
            return do

        def set_property(ref, name, value):
            def do(bom):
                drop_property(ref, name)(bom)
                add_property(ref, name, value)(bom)
            return do

        def set_licence(ref, index, licence):
            def do(bom):
                component(bom, ref)["licenses"][index] = licence
            return do

        def to_evidence(ref):
            def do(bom):
                c = component(bom, ref)
                c["evidence"] = {"licenses": c.pop("licenses")}
            return do

        def without_text(licence):
            def do(bom):
                for c in check_sbom.components(bom):
                    for choice in c.get("licenses", []):
                        if choice.get("license", {}).get("name") == licence:
                            choice["license"].pop("text", None)
            return do

        def drop_dll(bom):
            bom["components"] = [c for c in bom["components"] if c["bom-ref"] != "ADVAPI32.dll"]
            bom["dependencies"] = [d for d in bom["dependencies"] if d["ref"] != "ADVAPI32.dll"]
            bom["dependencies"][1]["dependsOn"].remove("ADVAPI32.dll")
            bom["compositions"][1]["dependencies"].remove("ADVAPI32.dll")

        def drop_dependency(ref, needed):
            def do(bom):
                next(d for d in bom["dependencies"] if d["ref"] == ref)["dependsOn"].remove(needed)
            return do

        def incomplete(bom):
            bom["compositions"][0]["dependencies"].remove("libgcc.a")
            bom["compositions"].append({"aggregate": "incomplete", "dependencies": ["libgcc.a"]})

        other = "0" * 128
        lucent = "LicenseRef-ct2kestrix-Lucent"
        purl = component(self.bom, "libgcc.a")["purl"]
        cases = [
            # name, change, the one fault wanted (its start)
            # 1. Original licences, declared; effective, a choice of them.
            ("the licences as evidence", to_evidence("libgcc.a"),
             "libgcc.a: licenses has no declared licence (BSI's original licences) but evidence.licenses has "
             "['declared']"),
            ("concluded, not the declared", set_licence("crt2u.o", 3, {"license": {
                "id": "MIT", "acknowledgement": "concluded"}}),
             "crt2u.o: licenses: concluded ['MIT', 'ZPL-2.1'], not the declared"),
            ("an expression beside another licence", lambda bom: component(bom, "libgcc")["licenses"].append(
                {"license": {"id": "MIT", "acknowledgement": "declared"}}),
             "libgcc: licenses holds an expression beside 1 other entries: it stands alone"),
            ("an effective licence that is no choice", set_property("ryu", "bsi:component:effectiveLicense", "MIT"),
             "ryu: bsi:component:effectiveLicense MIT is no choice of its licences"),
            # 2. SPDX: combinations as expressions, LicenseRef- with its prefix and its text.
            ("a combination as a name", set_licence("libgcc.a", 0, {"license": {
                "name": "GPL-3.0-or-later WITH GCC-exception-3.1", "acknowledgement": "declared"}}),
             "libgcc.a: license.name GPL-3.0-or-later WITH GCC-exception-3.1: a combination is an SPDX expression"),
            ("a LicenseRef- without its maker's prefix", lambda bom: (
                drop_property("ct2kestrix.exe", "bsi:component:effectiveLicense")(bom),
                component(bom, "ct2kestrix.exe")["licenses"][0].update(expression=component(
                    bom, "ct2kestrix.exe")["licenses"][0]["expression"].replace(lucent, "LicenseRef-Lucent"))),
             "ct2kestrix.exe: licence LicenseRef-Lucent: not the prefix of its maker (LicenseRef-ct2kestrix-...)"),
            ("a LicenseRef- whose text no licence object carries", without_text(lucent),
             "the SBOM: licence LicenseRef-ct2kestrix-Lucent: no licence object carries its text "
             "(ct2kestrix-2.0-win64.zip, ct2kestrix.exe, mingw-w64-runtime, libmingwex.a name it)"),
            ("a text other than the notices'", lambda bom: component(bom, "libpthread.a")["licenses"][1]["license"][
                "text"].update(content="Redistribution and use are permitted."),
             "libpthread.a: license BSD-3-Clause: its text is not the one that the ZIP's THIRD-PARTY-NOTICES.txt "
             "gives under \"Licence identifier: BSD-3-Clause\""),
            # 3. The DLLs: identified, not delivered.
            ("an import that is no component", drop_dll,
             "ct2kestrix.exe: the components marked not delivered are ['KERNEL32.dll', 'msvcrt.dll'], not the DLLs "
             "that its import table names"),
            ("a DLL with a file name", lambda bom: (
                drop_property("KERNEL32.dll", "ct2kestrix:omitted:filename")(bom),
                add_property("KERNEL32.dll", "bsi:component:filename", "KERNEL32.dll")(bom)),
             "KERNEL32.dll: marked not delivered (ct2kestrix:delivered), yet with a file name or hash"),
            ("the imports as a property", add_property("ct2kestrix.exe", "ct2kestrix:imports", "KERNEL32.dll"),
             "ct2kestrix.exe: ct2kestrix:imports: each imported DLL is a component of its own"),
            ("the executable not depending on a DLL", drop_dependency("ct2kestrix.exe", "msvcrt.dll"),
             "ct2kestrix.exe: dependsOn has no msvcrt.dll, which it imports"),
            # 4. One file, one component, with its kind's properties.
            ("two file names", add_property("libgcc.a", "bsi:component:filename", "libgcc_eh.a"),
             "libgcc.a: bsi:component:filename ['libgcc.a', 'libgcc_eh.a']: one file, one component"),
            ("an object file said to be an archive", set_property("crtbegin.o", "bsi:component:archive", "archive"),
             "crtbegin.o: bsi:component:executable, archive, structured executable, archive, unstructured, but "
             "crtbegin.o is executable, no archive, unstructured"),
            ("the converter's code with the executable's file name", lambda bom: (
                drop_property("ct2kestrix", "ct2kestrix:omitted:filename")(bom),
                add_property("ct2kestrix", "bsi:component:filename", "ct2kestrix.exe")(bom)),
             "ct2kestrix: the file name or hash of ct2kestrix.exe, which the converter's code is linked into"),
            # 5. The time, the creator's version, URLs, dependencies.
            ("a time other than the commit's", lambda bom: bom["metadata"].update(timestamp="2026-12-15T02:05:19Z"),
             "the SBOM: metadata.timestamp 2026-12-15T02:05:19Z, not SOURCE_DATE_EPOCH's, the executable being "
             "unsigned 2023-11-14T22:13:20Z"),
            ("Debian's version", change("libgcc.a", version="1.2.3-4+deb12u1+25.2+b1"),
             "libgcc.a: version 1.2.3-4+deb12u1+25.2+b1, not its creator's 1.2.3"),
            ("a purl as a URL", set_url("libgcc.a", "distribution", purl),
             "libgcc.a: externalReferences distribution url pkg:deb/debian/gcc-mingw-w64-x86-64-posix@"),
            ("a file's name as a URL", set_url("ct2kestrix", "source-distribution", "ct2kestrix-2.0.tar"),
             "ct2kestrix: externalReferences source-distribution url ct2kestrix-2.0.tar: no URL to fetch it from"),
            ("another download folder",
             set_url(NAME + ".zip", "distribution", "https://other.example/" + NAME + ".zip"),
             NAME + ".zip: distribution url https://other.example/%s.zip, not the download folder's" % NAME),
            ("dependencies said incomplete", incomplete,
             "libgcc.a: its dependencies are incomplete: the linker's map shows them all"),
            # Hashes, computed again.
            ("the ZIP's hash", set_hash(NAME + ".zip", other),
             NAME + ".zip: distribution hash: not the SHA-512 of the ZIP beside the SBOM"),
            ("the executable's hash", set_hash("ct2kestrix.exe", other),
             "ct2kestrix.exe: distribution hash: not the SHA-512 of ct2kestrix.exe in the ZIP"),
            ("a toolchain file's hash", set_hash("crtbegin.o", other),
             "crtbegin.o: distribution hash: not the SHA-512 of %s/gcc/crtbegin.o" % self.folder),
            ("an archive member's hash", set_hash("ryu", other),
             "ryu: distribution hash: not the SHA-512 of %s/gcc/libstdc++.a(floating_to_chars.o)" % self.folder),
            ("the source's hash", lambda bom: component(bom, "ct2kestrix")["externalReferences"][0]["hashes"][0].update(
                content=other), "ct2kestrix: source-distribution hash: not that of git archive of " + self.commit),
            # The parties.
            ("the maker's contact as the authors'", change("ct2kestrix", manufacturer={
                "name": "the ct2kestrix authors", "url": ["https://kestrix.example/"]}),
             "ct2kestrix: the authors' contact ['https://kestrix.example/'], not CT2KESTRIX_AUTHORS_URL's"),
            ("the maker's contact for the toolchain's work", change("libgcc", manufacturer={
                "name": "the GCC project", "url": ["https://kestrix.example/"]}),
             "libgcc: the maker's contact https://kestrix.example/ for the work of the GCC project"),
            ("no creator's address", lambda bom: component(bom, "libgcc.a").pop("manufacturer"),
             "libgcc.a: no creator, and no ct2kestrix:omitted:creator saying why"),
        ]
        for name, do, wanted in cases:
            bom = copy.deepcopy(self.bom)
            do(bom)
            faults = [f for f in self.faults(bom) if not f.startswith("the SBOM: serial number")]
            self.assertEqual(len(faults), 1, (name, faults))
            self.assertTrue(faults[0].startswith(wanted), (name, faults[0]))
        # A maker other than the one the release was made by.
        self.assertEqual([f.split(" (")[0] for f in self.faults(self.bom, CT2KESTRIX_CREATOR_NAME="Other Ltd")], [
            "the SBOM: creator %s, not the maker's {'name': 'Other Ltd', 'address': 'https://kestrix.example/'}"
            % {"name": "Kestrix Ltd", "url": ["https://kestrix.example/"]},
            NAME + ".zip: creator %s, not the maker's {'name': 'Other Ltd', 'address': 'https://kestrix.example/'}"
            % {"name": "Kestrix Ltd", "url": ["https://kestrix.example/"]}])
        # Any change without a new serial number.
        bom = copy.deepcopy(self.bom)
        bom["metadata"]["properties"][1]["value"] = "ABCD1234"  # the launch marker
        self.assertEqual([f[:30] for f in self.faults(bom)], ["the SBOM: serial number urn:uu"])
        # Signed (the ZIP made again), yet the commit's time.
        signed = self.made(make_sbom_test.pe(0x20B, 0x100))
        self.assertEqual(self.faults(signed), [
            "the SBOM: metadata.timestamp 2023-11-14T22:13:20Z, not the latest signing time that the executable's "
            "signatures hold %s" % SIGNED_AT[1]])


if __name__ == "__main__":
    unittest.main()
