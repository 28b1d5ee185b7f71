#!/usr/bin/env python3
"""Tests of tools/release/check_sbom.py on an SBOM that make_sbom.py makes
from a small made-up link whose files are real files in a temporary folder:
run by tools/ci/check_release.sh, or alone with
`python3 tools/release/check_sbom_test.py`."""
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
        notices = make_sbom_test.ARGS["notices_text"]
        with zipfile.ZipFile(dist / (NAME + ".zip"), "w") as archive:
            archive.writestr(NAME + "/ct2kestrix.exe", b"MZ the executable")
            archive.writestr(NAME + "/THIRD-PARTY-NOTICES.txt", notices.replace("\n", "\r\n"))
        # The converter's source: a repository of one commit.
        self.source = self.folder / "source"
        self.source.mkdir()
        git = ["git", "-C", str(self.source), "-c", "user.name=test", "-c", "user.email=test@example.invalid"]
        subprocess.run(git + ["init", "-q"], check=True)
        (self.source / "main.cpp").write_text("int main() {}\n")
        subprocess.run(git + ["add", "main.cpp"], check=True)
        subprocess.run(git + ["commit", "-q", "-m", "The source"], check=True)
        commit = subprocess.run(git + ["rev-parse", "HEAD"], capture_output=True, text=True).stdout.strip()
        # The import table, as objdump -p prints it.
        self.objdump = self.folder / "objdump"
        self.objdump.write_text("#!/bin/sh\nprintf '\\tDLL Name: KERNEL32.dll\\n\\tDLL Name: msvcrt.dll\\n'\n")
        self.objdump.chmod(0o755)
        map_text = make_sbom_test.made_up_map().replace(make_sbom_test.MINGW, str(mingw)).replace(
            make_sbom_test.GCC, str(gcc))
        self.zip = dist / (NAME + ".zip")
        self.bom, faults = make_sbom_test.make(
            map_text=map_text, commit=commit, source=make_sbom.source_archive(self.source, "2.0"),
            maker="Kestrix Ltd", maker_address="https://kestrix.example/",
            authors_address="https://git.example/ct2kestrix", zip_hash=make_sbom.sha512_file(self.zip),
            exe_hash=hashlib.sha512(b"MZ the executable").hexdigest(),
            packages_of=lambda paths: {p: make_sbom_test.package_of(
                "/usr/lib/gcc/x" if "/gcc/" in p else "/usr/x86_64-w64-mingw32/lib/x") for p in paths},
            hash_file=make_sbom.sha512_file, hash_member=lambda a, m: make_sbom.sha512_member("ar", a, m))
        self.assertEqual(faults, [])

    def faults(self, bom, **settings):
        found = []
        path = pathlib.Path(str(self.zip) + ".cdx.json")
        settings = dict({"CT2KESTRIX_CREATOR": "https://kestrix.example/", "CT2KESTRIX_CREATOR_NAME": "Kestrix Ltd",
                         "CT2KESTRIX_AUTHORS_URL": "https://git.example/ct2kestrix"}, **settings)
        check_sbom.check(bom, path, self.source, EPOCH, settings, {"ar": "ar", "objdump": str(self.objdump)}, found)
        return [fault[len(str(path)) + 2:] for fault in found]

    def test_the_sbom_as_made(self):
        self.assertEqual(self.faults(self.bom), [])

    def test_what_it_finds(self):
        def component(bom, ref):
            return next(c for c in check_sbom.components(bom) if c["bom-ref"] == ref)

        def set_hash(ref, index, content):
            def change(bom):
                references = [r for r in component(bom, ref)["externalReferences"] if r["type"] == "distribution"]
                references[index]["hashes"][0]["content"] = content
            return change

        def drop_property(ref, name):
            def change(bom):
                c = component(bom, ref)
                c["properties"] = [p for p in c["properties"] if p["name"] != name]
            return change

        def drop(ref, *keys):
            def change(bom):
                for key in keys:
                    del component(bom, ref)[key]
            return change

        def set_licence(ref, index, licence):
            def change(bom):
                component(bom, ref)["licenses"][index] = licence
            return change

        def set_source_hash(ref, content):
            def change(bom):
                source = [r for r in component(bom, ref)["externalReferences"] if r["type"] == "source-distribution"]
                source[0]["hashes"][0]["content"] = content
            return change

        def set_manufacturer(ref, manufacturer):
            def change(bom):
                component(bom, ref)["manufacturer"] = manufacturer
            return change

        def add_dll(bom):
            # As an SBOM once listed it: every field it lacks said to be left out.
            omitted = [{"name": "ct2kestrix:omitted:" + field, "value": "part of Windows, not shipped"}
                       for field in ("version", "licence", "hash", "identifier")]
            bom["components"].append({
                "type": "library", "bom-ref": "windows:kernel32.dll", "name": "KERNEL32.dll",
                "manufacturer": {"name": "Microsoft Corporation", "url": ["https://www.microsoft.com/"]},
                "properties": make_sbom.bsi_properties(["KERNEL32.dll"], True, False, False) + omitted})
            bom["dependencies"].append({"ref": "windows:kernel32.dll", "dependsOn": []})
            bom["compositions"].append({"aggregate": "unknown", "dependencies": ["windows:kernel32.dll"]})

        def drop_import(bom):
            exe = component(bom, "ct2kestrix.exe")
            exe["properties"] = [p for p in exe["properties"] if p["value"] != "msvcrt.dll"]

        other = "0" * 128
        cases = [
            # name, change, the fault wanted (its start)
            ("the ZIP's hash", set_hash(NAME + ".zip", 0, other),
             NAME + ".zip: the SHA-512 of %s.zip is not the ZIP beside the SBOM's" % NAME),
            ("the executable's hash", set_hash("ct2kestrix.exe", 0, other),
             "ct2kestrix.exe: the SHA-512 of %s/ct2kestrix.exe is not ct2kestrix.exe in the ZIP's" % NAME),
            ("a toolchain file's hash", set_hash("libgcc", 1, other), "libgcc: the SHA-512 of pkg:deb/"),
            ("an archive member's hash", set_hash("ryu", 0, other), "ryu: the SHA-512 of pkg:deb/"),
            ("the converter's code hashed as the executable", set_hash("ct2kestrix", 0, other),
             "ct2kestrix: the SHA-512 of %s/ct2kestrix.exe is not" % NAME),
            ("the source's hash", set_source_hash("ct2kestrix", other),
             "ct2kestrix: the SHA-512 of the source at https://git.example/ct2kestrix is not that of git archive"),
            ("a file of the build folder", lambda bom: component(bom, "ct2kestrix")["externalReferences"][0].update(
                url="CMakeFiles/ct2kestrix.dir/objects.a"),
             "ct2kestrix: CMakeFiles/ct2kestrix.dir/objects.a: neither the ZIP, its executable nor a Debian"),
            ("no file name", drop_property("libgcc", "bsi:component:filename"), "libgcc: no bsi:component:filename"),
            ("no archive property", drop_property("ryu", "bsi:component:archive"), "ryu: bsi:component:archive is []"),
            ("a licence left out without why", drop("winpthreads", "licenses", "evidence"),
             "winpthreads: no licence, and no ct2kestrix:omitted:licence saying why"),
            ("a CPE left out without why", drop_property("winpthreads", "ct2kestrix:omitted:cpe"),
             "winpthreads: no cpe, and no ct2kestrix:omitted:cpe saying why"),
            ("no creator's address", drop("libgcc", "manufacturer"),
             "libgcc: no creator, and no ct2kestrix:omitted:creator saying why"),
            ("a version left out without why", drop("libgcc", "version"),
             "libgcc: no version, and no ct2kestrix:omitted:version saying why"),
            # Licences as a strict check reads them.
            ("a LicenseRef- in an expression", set_licence("winpthreads", 0, {
                "expression": "MIT AND LicenseRef-BSD-3-clause-Lockless", "acknowledgement": "concluded"}),
             "winpthreads: licence MIT AND LicenseRef-BSD-3-clause-Lockless: a LicenseRef- in an expression"),
            ("a LicenseRef- without its text", set_licence("mingw-w64-runtime", 2, {"license": {
                "name": "LicenseRef-Lucent", "url": NAME + "/THIRD-PARTY-NOTICES.txt",
                "acknowledgement": "concluded"}}), "mingw-w64-runtime: licence LicenseRef-Lucent: no text"),
            ("a licence's text not in the notices", set_licence("mingw-w64-runtime", 1, {"license": {
                "name": "LicenseRef-public-domain", "text": {"content": "Placed in the public domain."},
                "acknowledgement": "concluded"}}),
             "mingw-w64-runtime: licence LicenseRef-public-domain: its text is not in the ZIP's"),
            ("a licence by name alone", set_licence("ct2kestrix.exe", 1, {"license": {
                "name": "GPL-3.0-or-later WITH GCC-exception-3.1", "acknowledgement": "concluded"}}),
             "ct2kestrix.exe: licence {'name': 'GPL-3.0-or-later WITH GCC-exception-3.1'"),
            # The parties.
            ("the maker's contact as the authors'", set_manufacturer("ct2kestrix", {
                "name": "the ct2kestrix authors", "url": ["https://kestrix.example/"]}),
             "ct2kestrix: the authors' contact ['https://kestrix.example/'], not CT2KESTRIX_AUTHORS_URL's"),
            ("the maker's contact for the toolchain's work", set_manufacturer("libgcc", {
                "name": "the GCC project", "url": ["https://kestrix.example/"]}),
             "libgcc: the maker's contact https://kestrix.example/ for the work of the GCC project"),
            ("the authors named as the ZIP's maker", set_manufacturer(NAME + ".zip", {
                "name": "the ct2kestrix authors", "url": ["https://git.example/ct2kestrix"]}),
             NAME + ".zip: creator {'name': 'the ct2kestrix authors'"),
            # The Windows DLLs.
            ("a DLL as a component", add_dll, "windows:kernel32.dll: a DLL as a component"),
            ("an import not named", drop_import,
             "ct2kestrix.exe: ct2kestrix:imports ['KERNEL32.dll'], not the DLLs its import table names"),
        ]
        for name, change, wanted in cases:
            bom = copy.deepcopy(self.bom)
            change(bom)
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


if __name__ == "__main__":
    unittest.main()
