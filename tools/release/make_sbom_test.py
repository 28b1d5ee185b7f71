#!/usr/bin/env python3
"""Tests of tools/release/make_sbom.py on small made-up linker maps: run by
tools/ci/check_release.sh, or alone with `python3 tools/release/make_sbom_test.py`."""
import json
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest
from unittest import mock

sys.path.insert(0, str(pathlib.Path(__file__).parent))
import make_sbom  # noqa: E402
from licensed_objects import OBJECTS  # noqa: E402

ROOT = pathlib.Path(__file__).parents[2]
GCC = "/usr/lib/gcc/x86_64-w64-mingw32/12-posix"
MINGW = "/usr/lib/gcc/x86_64-w64-mingw32/12-posix/../../../../x86_64-w64-mingw32/lib"

# A map as GNU ld writes it (abridged): each member with the reference that
# pulled it in, on its line or the next, then the files it loaded.
MAP = """Archive member included to satisfy reference by file (symbol)

CMakeFiles/ct2kestrix.dir/objects.a(main.cpp.obj)
                              (--whole-archive)
libct2kestrix_core.a(text_format.cpp.obj)
                              CMakeFiles/ct2kestrix.dir/objects.a(main.cpp.obj) (appendFixed(char*, double, int))
{GCC}/libstdc++.a(floating_to_chars.o)
                              libct2kestrix_core.a(text_format.cpp.obj) (std::to_chars(char*, char*, double))
{GCC}/libstdc++.a(guard.o)    CMakeFiles/ct2kestrix.dir/objects.a(main.cpp.obj) (__cxa_guard_acquire)
{MINGW}/libpthread.a(libwinpthread_la-cond.o)
                              {GCC}/libstdc++.a(guard.o) (pthread_cond_broadcast)
{GCC}/libgcc.a(_udivti3.o)
                              {GCC}/libstdc++.a(floating_to_chars.o) (__udivti3)
{MINGW}/libmingwex.a(mingw_vsprintf.o)
                              {GCC}/libstdc++.a(floating_to_chars.o) (__mingw_vsprintf)
{EXTRA}
Discarded input sections

 .text          0x0000000000000000        0x0 /usr/lib/libunused.a(x.o)

Linker script and memory map

LOAD {MINGW}/crt2u.o
LOAD {GCC}/crtbegin.o
LOAD CMakeFiles/ct2kestrix.dir/objects.a
LOAD libct2kestrix_core.a
LOAD {GCC}/libstdc++.a
LOAD {MINGW}/libmingwex.a
LOAD {GCC}/crtend.o
"""


def made_up_map(extra=""):
    return MAP.replace("{GCC}", GCC).replace("{MINGW}", MINGW).replace("{EXTRA}", extra)


def package_of(path):
    """A made-up Debian package for each folder of the toolchain."""
    if path.endswith("libstdc++.a") or path.endswith("libsupc++.a"):
        name = "g++-mingw-w64-x86-64-posix"
    elif path.startswith("/usr/lib/gcc/"):
        name = "gcc-mingw-w64-x86-64-posix"
    else:
        name = "mingw-w64-x86-64-dev"
    return {"name": name, "version": "10.0.0-3" if name.startswith("mingw") else "1.2.3-4+b1",
            "arch": "amd64", "source": name.split("-x86")[0], "source_version": "25.2",
            "homepage": "https://example.org/" + name}


def packages_of(paths, package_of=package_of):
    return {path: package_of(path) for path in paths}


def fake_hash(path):
    return "%0128x" % (sum(path.encode()) * 7919)


ARGS = dict(name="ct2kestrix-2.0-win64", version="2.0", triple="x86_64-w64-mingw32",
            commit="0123456789abcdef0123456789abcdef01234567", marker="KXIMPORT", epoch=1700000000,
            creator="", licence_text=(ROOT / "LICENSE").read_text(),
            notices_text=(ROOT / "THIRD-PARTY-NOTICES.txt").read_text(), zip_hash="a" * 128, exe_hash="b" * 128,
            imports=["KERNEL32.dll", "msvcrt.dll"], build_dir="build", packages_of=packages_of,
            hash_file=fake_hash, hash_member=lambda archive, member: (fake_hash(archive + member), None),
            distro="debian-12")


def make(**changes):
    args = dict(ARGS, map_text=made_up_map())
    args.update(changes)
    return make_sbom.make(**args)


def everything(bom):
    stack = [bom["metadata"]["component"]] + bom["components"]
    while stack:
        component = stack.pop(0)
        yield component
        stack[0:0] = component.get("components", [])


def props(component, name):
    return [p["value"] for p in component.get("properties", []) if p["name"] == name]


class WhatItHolds(unittest.TestCase):
    def test_the_components_and_where_they_sit(self):
        bom, faults = make()
        self.assertEqual(faults, [])
        self.assertEqual(bom["metadata"]["component"]["bom-ref"], "ct2kestrix-2.0-win64.zip")
        self.assertEqual([c["bom-ref"] for c in bom["components"]],
                         ["ct2kestrix.exe", "ct2kestrix", "libstdc++", "libgcc", "mingw-w64-runtime", "winpthreads",
                          "windows:kernel32.dll", "windows:msvcrt.dll"])
        libstdcxx = next(c for c in bom["components"] if c["bom-ref"] == "libstdc++")
        self.assertEqual([c["bom-ref"] for c in libstdcxx["components"]], ["ryu"])
        # Each file once, by the file name the notices use; members by theirs.
        self.assertEqual({c["bom-ref"]: props(c, "bsi:component:filename") for c in everything(bom)
                          if c["bom-ref"] in ("ct2kestrix", "libgcc", "mingw-w64-runtime", "ryu", "libstdc++")},
                         {"ct2kestrix": ["objects.a", "libct2kestrix_core.a"],
                          "libstdc++": ["libstdc++.a"], "ryu": ["floating_to_chars.o"],
                          "libgcc": ["libgcc.a", "crtbegin.o", "crtend.o"],
                          "mingw-w64-runtime": ["libmingwex.a", "crt2u.o"]})

    def test_identifiers_licences_and_hashes(self):
        bom, _ = make()
        by_ref = {c["bom-ref"]: c for c in everything(bom)}
        ryu = by_ref["ryu"]
        self.assertEqual(ryu["version"], "1.2.3-4+b1")
        self.assertEqual(ryu["purl"], "pkg:deb/debian/g%2B%2B-mingw-w64-x86-64-posix@1.2.3-4+b1"
                                      "?arch=amd64&distro=debian-12")
        self.assertEqual(ryu["cpe"], "cpe:2.3:a:gnu:gcc:1.2.3:*:*:*:*:*:*:*")
        self.assertEqual(ryu["licenses"], [{"expression": "Apache-2.0 OR BSL-1.0", "acknowledgement": "concluded"}])
        self.assertEqual(ryu["evidence"]["licenses"],
                         [{"expression": "Apache-2.0 OR BSL-1.0", "acknowledgement": "declared"}])
        distribution = [r for r in ryu["externalReferences"] if r["type"] == "distribution"]
        self.assertEqual(distribution[0]["url"], "pkg:deb/debian/g%2B%2B-mingw-w64-x86-64-posix@1.2.3-4+b1"
                         "?arch=amd64&distro=debian-12#usr/lib/gcc/x86_64-w64-mingw32/12-posix/libstdc%2B%2B.a")
        self.assertEqual(distribution[0]["hashes"],
                         [{"alg": "SHA-512", "content": fake_hash(GCC + "/libstdc++.a" + "floating_to_chars.o")}])
        # The map's ../ are gone from the paths that are hashed.
        runtime = by_ref["mingw-w64-runtime"]
        self.assertEqual([r["hashes"][0]["content"] for r in runtime["externalReferences"]
                          if r["type"] == "distribution"],
                         [fake_hash("/usr/x86_64-w64-mingw32/lib/libmingwex.a"),
                          fake_hash("/usr/x86_64-w64-mingw32/lib/crt2u.o")])
        self.assertEqual(props(runtime, "ct2kestrix:omitted:cpe")[0][:9], "no CPE of")
        self.assertEqual(by_ref["ct2kestrix"]["externalReferences"][1]["hashes"][0]["content"],
                         fake_hash("build/libct2kestrix_core.a"))
        # The executable and the ZIP hold every linked component's licence.
        self.assertEqual(by_ref["ct2kestrix.exe"]["licenses"][0]["expression"],
                         "MIT AND GPL-3.0-or-later WITH GCC-exception-3.1 AND (Apache-2.0 OR BSL-1.0) AND "
                         "ZPL-2.1 AND LicenseRef-public-domain AND LicenseRef-Lucent AND LicenseRef-David-Gay "
                         "AND LicenseRef-Keith-Marshall AND LicenseRef-BSD-3-clause-Lockless")
        self.assertEqual(by_ref["ct2kestrix.exe"]["externalReferences"][0]["hashes"][0]["content"], "b" * 128)
        self.assertEqual(bom["metadata"]["component"]["externalReferences"][0]["url"], "ct2kestrix-2.0-win64.zip")

    def test_dependencies_from_the_map(self):
        bom, _ = make()
        self.assertEqual({d["ref"]: d["dependsOn"] for d in bom["dependencies"]}, {
            "ct2kestrix-2.0-win64.zip": ["ct2kestrix.exe"],
            "ct2kestrix.exe": ["ct2kestrix", "libstdc++", "ryu", "libgcc", "mingw-w64-runtime", "winpthreads",
                               "windows:kernel32.dll", "windows:msvcrt.dll"],
            "ct2kestrix": ["ryu", "libstdc++"],
            "libstdc++": ["winpthreads"],
            "ryu": ["libgcc", "mingw-w64-runtime"],
            "libgcc": [], "mingw-w64-runtime": [], "winpthreads": [],
            "windows:kernel32.dll": [], "windows:msvcrt.dll": []})
        self.assertEqual([(c["aggregate"], len(c["dependencies"])) for c in bom["compositions"]],
                         [("complete", 2), ("incomplete", 6), ("unknown", 2)])


class Faults(unittest.TestCase):
    def test_a_linked_file_or_object_in_no_component(self):
        cases = [
            # name, extra map lines, the one fault wanted
            ("a library that no component covers",
             "/usr/lib/libnew.a(n.o)\n                              libct2kestrix_core.a(bands.cpp.obj) (g)\n",
             "/usr/lib/libnew.a gave code (member n.o) but is in no component"),
            ("a start-up object that no component covers", "\nLOAD /usr/lib/gcc/x/crtfoo.o\n",
             "/usr/lib/gcc/x/crtfoo.o gave code (object file) but is in no component"),
            ("a member with a licence of its own that no component covers",
             GCC + "/libstdc++.a(cp-demangle.o)\n       " + GCC + "/libstdc++.a(guard.o) (__cxa_demangle)\n",
             GCC + "/libstdc++.a(cp-demangle.o) gave code under its own licence"),
        ]
        without_demangler = [row for row in make_sbom.COMPONENTS if row["ref"] != "demangler"]
        for name, extra, wanted in cases:
            with mock.patch.object(make_sbom, "COMPONENTS", without_demangler):
                _, faults = make(map_text=made_up_map(extra) if extra[0] != "\n" else made_up_map() + extra)
            self.assertEqual(len(faults), 1, (name, faults))
            self.assertIn(wanted, faults[0], name)

    def test_a_licence_without_its_section_in_the_notices(self):
        notices = ARGS["notices_text"]
        ryu_section = notices[notices.index("6. Ryu"):notices.index("7. libiberty")]
        cases = [
            # name, notices, the licences that the faults name
            ("all there", notices, []),
            ("no section for Ryu", notices.replace(ryu_section, ""), ["ryu: its licence Apache-2.0",
                                                                      "ryu: its licence BSL-1.0"]),
            # The licence's text at the end of the file covers no component.
            ("Ryu's section names another object", notices.replace(
                "Covers: libstdc++.a(floating_to_chars.o)", "Covers: libstdc++.a(floating_from_chars.o)"),
             ["ryu: its licence Apache-2.0", "ryu: its licence BSL-1.0"]),
            ("winpthreads' section without Lockless's licence", notices.replace(
                "Neither the name of Lockless Inc. nor", "Neither the name of Lockless nor"),
             ["winpthreads: its licence LicenseRef-BSD-3-clause-Lockless"]),
            ("the GPL's words over two lines still match", notices.replace(
                "Licence: the GNU General Public License, version 3 or any later version,",
                "Licence: the GNU General Public\n   License, version 3 or any later version,"), []),
        ]
        for name, text, wanted in cases:
            _, faults = make(notices_text=text)
            self.assertEqual([f.split(" has no section")[0] for f in faults], wanted, name)
            self.assertTrue(all("has no section in THIRD-PARTY-NOTICES.txt" in f for f in faults), (name, faults))
        # The converter's own licence is read from LICENSE.
        _, faults = make(licence_text="All rights reserved.\n")
        self.assertEqual([f.split(" has no section")[0] for f in faults], ["ct2kestrix: its licence MIT"])
        self.assertIn("in LICENSE", faults[0])

    def test_a_licence_with_no_words_to_find_it_by(self):
        rows = [dict(row, licence=row["licence"] + " AND LicenseRef-new") if row["ref"] == "winpthreads" else row
                for row in make_sbom.COMPONENTS]
        with mock.patch.object(make_sbom, "COMPONENTS", rows):
            _, faults = make()
        self.assertEqual(faults, ["winpthreads: its licence LicenseRef-new has no words in "
                                  "components.LICENCE_TEXTS that a notice stating it holds"])

    def test_one_component_from_two_packages_or_none(self):
        def split(path):
            return None if path.endswith("crt2u.o") else dict(
                package_of(path), name="other" if path.endswith("crtend.o") else package_of(path)["name"])
        _, faults = make(packages_of=lambda paths: packages_of(paths, split))
        self.assertEqual(faults, [
            "libgcc: its files come from 2 Debian packages (gcc-mingw-w64-x86-64-posix, other), not one",
            "mingw-w64-runtime: /usr/x86_64-w64-mingw32/lib/crt2u.o was installed by no Debian package that "
            "dpkg knows"])


class SameBytes(unittest.TestCase):
    def test_the_time_and_the_serial_number(self):
        bom, _ = make()
        self.assertEqual(bom["metadata"]["timestamp"], "2023-11-14T22:13:20Z")
        serial = bom["serialNumber"]
        self.assertRegex(serial, r"^urn:uuid:[0-9a-f]{8}-[0-9a-f]{4}-5[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
        self.assertEqual(make_sbom.serialise(make()[0]), make_sbom.serialise(bom))
        # Another commit, target, signature (the executable's hash) or
        # creator: another SBOM, another serial number.
        others = [make(commit="f" * 40), make(name="ct2kestrix-2.0-win32", triple="i686-w64-mingw32"),
                  make(exe_hash="c" * 128), make(creator="https://example.org/")]
        serials = {serial} | {other["serialNumber"] for other, _ in others}
        self.assertEqual(len(serials), 5)
        data = make_sbom.serialise(bom)
        self.assertTrue(data.isascii() and data.endswith(b"}\n") and b"\r" not in data)
        self.assertEqual(list(json.loads(data)), ["bomFormat", "specVersion", "serialNumber", "version",
                                                  "metadata", "components", "dependencies", "compositions"])


class Creator(unittest.TestCase):
    def test_the_setting(self):
        cases = [
            # CT2KESTRIX_CREATOR, accepted, where it goes
            ("https://kestrix.example/", True, {"url": ["https://kestrix.example/"]}),
            ("http://example.org/sbom?x=1", True, {"url": ["http://example.org/sbom?x=1"]}),
            ("security@kestrix.example", True, {"contact": [{"email": "security@kestrix.example"}]}),
            ("kestrix.example", False, None),
            ("ftp://kestrix.example/", False, None),
            ("https://kestrix example/", False, None),
            ("a@b", False, None),
            ("Kestrix <k@kestrix.example>", False, None),
        ]
        for creator, accepted, wanted in cases:
            self.assertEqual(make_sbom.creator_fault(creator) is None, accepted, creator)
            if not accepted:
                continue
            bom, _ = make(creator=creator)
            for component in [bom["metadata"]] + [c for c in everything(bom) if c["bom-ref"].startswith("ct2kestrix")]:
                found = {k: v for k, v in component["manufacturer"].items() if k != "name"}
                self.assertEqual(found, wanted, creator)
                self.assertEqual(props(component, "ct2kestrix:omitted:creator"), [], creator)

    def test_no_creator_is_said_not_invented(self):
        bom, _ = make()
        self.assertNotIn("manufacturer", bom["metadata"])
        for component in [bom["metadata"]] + [c for c in everything(bom) if c["bom-ref"].startswith("ct2kestrix")]:
            self.assertEqual(component.get("manufacturer", {}).keys() - {"name"}, set())
            self.assertIn("CT2KESTRIX_CREATOR", props(component, "ct2kestrix:omitted:creator")[0])


class Members(unittest.TestCase):
    def test_a_member_hashed_as_ar_takes_it_out(self):
        if not shutil.which("ar"):
            self.skipTest("no ar (binutils)")
        with tempfile.TemporaryDirectory() as folder:
            folder = pathlib.Path(folder)
            (folder / "a.o").write_bytes(b"first")
            (folder / "b.o").write_bytes(b"second")
            subprocess.run(["ar", "qcD", "lib.a", "a.o", "b.o"], cwd=folder, check=True)
            (folder / "a.o").write_bytes(b"again")
            subprocess.run(["ar", "qD", "lib.a", "a.o"], cwd=folder, check=True)  # a second a.o
            hashed, why = make_sbom.sha512_member("ar", str(folder / "lib.a"), "b.o")
            self.assertEqual((hashed, why), (__import__("hashlib").sha512(b"second").hexdigest(), None))
            hashed, why = make_sbom.sha512_member("ar", str(folder / "lib.a"), "a.o")
            self.assertIsNone(hashed)
            self.assertIn("holds 2 members named a.o", why)
        # Said in the SBOM, not invented.
        bom, _ = make(hash_member=lambda archive, member: (None, "lib.a holds 2 members named x.o"))
        ryu = next(c for c in everything(bom) if c["bom-ref"] == "ryu")
        self.assertEqual([r["type"] for r in ryu["externalReferences"]], ["source-distribution"])
        self.assertIn("holds 2 members", props(ryu, "ct2kestrix:omitted:hash")[0])


class TheProjectsTables(unittest.TestCase):
    def test_every_licensed_object_is_in_one_component(self):
        for archive, member, licence, _ in OBJECTS:
            rows = [row["ref"] for row in make_sbom.COMPONENTS if (archive, member) in row.get("members", [])]
            self.assertEqual(len(rows), 1, (archive, member))
            self.assertRegex(licence, r"^[^:]+: \S", (archive, member))

    def test_the_real_notices_state_every_licence_but_the_unlinked_ones(self):
        # A link that takes every file and member of every component.
        lines = ["Archive member included to satisfy reference by file (symbol)", ""]
        for row in make_sbom.COMPONENTS:
            lines += ["%s/%s(x.o)\n      main.o (f)" % (GCC, name) for name in row.get("files", [])]
            lines += ["%s/%s(%s)\n      main.o (f)" % (GCC, a, m) for a, m in row.get("members", [])]
        _, faults = make(map_text="\n".join(lines) + "\n", packages_of=lambda paths: packages_of(paths, lambda _: package_of("/usr/lib/gcc/x")))
        # fast_float: std::from_chars of a floating type, which no executable links.
        self.assertEqual([f.split(":")[0] for f in faults], ["fast_float"])


if __name__ == "__main__":
    unittest.main()
