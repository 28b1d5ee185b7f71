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
        with zipfile.ZipFile(dist / (NAME + ".zip"), "w") as archive:
            archive.writestr(NAME + "/ct2kestrix.exe", b"MZ the executable")
        map_text = make_sbom_test.made_up_map().replace(make_sbom_test.MINGW, str(mingw)).replace(
            make_sbom_test.GCC, str(gcc))
        self.zip = dist / (NAME + ".zip")
        self.build = str(build)
        self.bom, faults = make_sbom_test.make(
            map_text=map_text, build_dir=self.build, creator="https://kestrix.example/",
            zip_hash=make_sbom.sha512_file(self.zip),
            exe_hash=hashlib.sha512(b"MZ the executable").hexdigest(),
            packages_of=lambda paths: {p: make_sbom_test.package_of(
                "/usr/lib/gcc/x" if "/gcc/" in p else "/usr/x86_64-w64-mingw32/lib/x") for p in paths},
            hash_file=make_sbom.sha512_file, hash_member=lambda a, m: make_sbom.sha512_member("ar", a, m))
        self.assertEqual(faults, [])

    def faults(self, bom):
        found = []
        path = pathlib.Path(str(self.zip) + ".cdx.json")
        check_sbom.check(bom, path, self.build, EPOCH, "https://kestrix.example/", "ar", found)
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

        other = "0" * 128
        cases = [
            # name, change, the fault wanted (its start)
            ("the ZIP's hash", set_hash(NAME + ".zip", 0, other),
             NAME + ".zip: the SHA-512 of %s.zip is not the ZIP beside the SBOM's" % NAME),
            ("the executable's hash", set_hash("ct2kestrix.exe", 0, other),
             "ct2kestrix.exe: the SHA-512 of %s/ct2kestrix.exe is not ct2kestrix.exe in the ZIP's" % NAME),
            ("a toolchain file's hash", set_hash("libgcc", 1, other), "libgcc: the SHA-512 of pkg:deb/"),
            ("an archive member's hash", set_hash("ryu", 0, other), "ryu: the SHA-512 of pkg:deb/"),
            ("an own archive's hash", set_hash("ct2kestrix", 1, other),
             "ct2kestrix: the SHA-512 of libct2kestrix_core.a is not"),
            ("no file name", drop_property("libgcc", "bsi:component:filename"), "libgcc: no bsi:component:filename"),
            ("no archive property", drop_property("ryu", "bsi:component:archive"), "ryu: bsi:component:archive is []"),
            ("a licence left out without why", drop("winpthreads", "licenses", "evidence"),
             "winpthreads: no licence, and no ct2kestrix:omitted:licence saying why"),
            ("a CPE left out without why", drop_property("winpthreads", "ct2kestrix:omitted:cpe"),
             "winpthreads: no cpe, and no ct2kestrix:omitted:cpe saying why"),
            ("no creator's address", drop("libgcc", "manufacturer"),
             "libgcc: no creator, and no ct2kestrix:omitted:creator saying why"),
            ("a version left out without why", drop_property("windows:msvcrt.dll", "ct2kestrix:omitted:version"),
             "windows:msvcrt.dll: no version, and no ct2kestrix:omitted:version saying why"),
        ]
        for name, change, wanted in cases:
            bom = copy.deepcopy(self.bom)
            change(bom)
            faults = [f for f in self.faults(bom) if not f.startswith("the SBOM: serial number")]
            self.assertEqual(len(faults), 1, (name, faults))
            self.assertTrue(faults[0].startswith(wanted), (name, faults[0]))
        # Any change without a new serial number.
        bom = copy.deepcopy(self.bom)
        bom["metadata"]["properties"][0]["value"] = "f" * 40
        self.assertEqual([f[:30] for f in self.faults(bom)], ["the SBOM: serial number urn:uu"])


if __name__ == "__main__":
    unittest.main()
