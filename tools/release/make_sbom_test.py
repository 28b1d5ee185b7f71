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


COMMIT = "0123456789abcdef0123456789abcdef01234567"
ARCHIVE = "git -c core.autocrlf=false -c tar.umask=0002 archive --format=tar --prefix=ct2kestrix-2.0/ " + COMMIT
ARGS = dict(name="ct2kestrix-2.0-win64", version="2.0", triple="x86_64-w64-mingw32",
            commit=COMMIT, marker="KXIMPORT", epoch=1700000000,
            maker="", maker_address="", authors_address="", licence_text=(ROOT / "LICENSE").read_text(),
            notices_text=(ROOT / "THIRD-PARTY-NOTICES.txt").read_text(), zip_hash="a" * 128, exe_hash="b" * 128,
            source=("c" * 128, ARCHIVE), imports=["KERNEL32.dll", "msvcrt.dll"], packages_of=packages_of,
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
        # The Windows DLLs that it imports are no components: not shipped.
        self.assertEqual([c["bom-ref"] for c in bom["components"]],
                         ["ct2kestrix.exe", "ct2kestrix", "libstdc++", "libgcc", "mingw-w64-runtime", "winpthreads"])
        self.assertEqual(props(bom["components"][0], "ct2kestrix:imports"), ["KERNEL32.dll", "msvcrt.dll"])
        libstdcxx = next(c for c in bom["components"] if c["bom-ref"] == "libstdc++")
        self.assertEqual([c["bom-ref"] for c in libstdcxx["components"]], ["ryu"])
        # Each file once, by the file name the notices use; members by theirs.
        self.assertEqual({c["bom-ref"]: props(c, "bsi:component:filename") for c in everything(bom)
                          if c["bom-ref"] in ("ct2kestrix", "libgcc", "mingw-w64-runtime", "ryu", "libstdc++")},
                         {"ct2kestrix": ["ct2kestrix.exe"],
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
        self.assertEqual(by_ref["ct2kestrix.exe"]["externalReferences"][0]["hashes"][0]["content"], "b" * 128)
        self.assertEqual(bom["metadata"]["component"]["externalReferences"][0]["url"], "ct2kestrix-2.0-win64.zip")
        # Nothing of the build folder: the converter's own code is hashed as
        # the executable it is linked into, and as the source of the commit;
        # so are the executable and the ZIP.
        source = {"type": "source-distribution", "url": "ct2kestrix-2.0.tar",
                  "comment": "SHA-512 of the source of commit %s, the tar that `%s` writes in a clone of the "
                             "converter's repository" % (COMMIT, ARCHIVE),
                  "hashes": [{"alg": "SHA-512", "content": "c" * 128}]}
        self.assertEqual([(r["type"], r["url"], r["hashes"][0]["content"])
                          for r in by_ref["ct2kestrix"]["externalReferences"]],
                         [("distribution", "ct2kestrix-2.0-win64/ct2kestrix.exe", "b" * 128),
                          ("source-distribution", "ct2kestrix-2.0.tar", "c" * 128)])
        for ref in ("ct2kestrix-2.0-win64.zip", "ct2kestrix.exe", "ct2kestrix"):
            self.assertEqual(by_ref[ref]["externalReferences"][1:], [source], ref)
        # Given the authors' contact, the source's home is its URL.
        bom, _ = make(authors_address="https://git.example/ct2kestrix")
        self.assertEqual([r["url"] for r in bom["components"][1]["externalReferences"]],
                         ["ct2kestrix-2.0-win64/ct2kestrix.exe", "https://git.example/ct2kestrix"])
        # A test build of a checkout with changes: no commit is its source.
        bom, _ = make(source=(None, "the checkout differed from its commit"))
        own = bom["components"][1]
        self.assertEqual([r["type"] for r in own["externalReferences"]], ["distribution"])
        self.assertEqual(props(own, "ct2kestrix:omitted:source-hash"), ["the checkout differed from its commit"])

    def test_licences_of_their_own_carry_their_text(self):
        bom, faults = make()
        self.assertEqual(faults, [])
        by_ref = {c["bom-ref"]: c for c in everything(bom)}
        notices = "ct2kestrix-2.0-win64/THIRD-PARTY-NOTICES.txt"

        def text(content):
            return {"contentType": "text/plain", "content": content}
        public_domain = "This file has no copyright assigned and is placed in the Public\nDomain."
        keith_marshall = (
            "This is free software.  You may redistribute and/or modify it as you\n"
            "see fit, without restriction of copyright.\n"
            "\n"
            "This software is provided \"as is\", in the hope that it may be useful,\n"
            "but WITHOUT WARRANTY OF ANY KIND, not even any implied warranty of\n"
            "MERCHANTABILITY, nor of FITNESS FOR ANY PARTICULAR PURPOSE.  At no\n"
            "time will the author accept any form of liability for any damages,\n"
            "however caused, resulting from the use of this software.")
        # The executable and the ZIP: every linked component's licence, one
        # object per term; an SPDX licence by its id, a term of several by
        # its expression and the notices that state it, a licence of its
        # own with its text.
        for ref in ("ct2kestrix.exe", "ct2kestrix-2.0-win64.zip"):
            found = [c["license"] for c in by_ref[ref]["licenses"]]
            self.assertEqual([{k: v for k, v in c.items() if k != "text"} for c in found], [
                {"id": "MIT", "acknowledgement": "concluded"},
                {"name": "GPL-3.0-or-later WITH GCC-exception-3.1", "url": notices, "acknowledgement": "concluded"},
                {"name": "Apache-2.0 OR BSL-1.0", "url": notices, "acknowledgement": "concluded"},
                {"id": "ZPL-2.1", "acknowledgement": "concluded"},
                {"name": "LicenseRef-public-domain", "acknowledgement": "concluded"},
                {"name": "LicenseRef-Lucent", "acknowledgement": "concluded"},
                {"name": "LicenseRef-David-Gay", "acknowledgement": "concluded"},
                {"name": "LicenseRef-Keith-Marshall", "acknowledgement": "concluded"},
                {"name": "LicenseRef-BSD-3-clause-Lockless", "acknowledgement": "concluded"}], ref)
            self.assertEqual(found[4]["text"], text(public_domain), ref)
            self.assertEqual(found[7]["text"], text(keith_marshall), ref)
            self.assertTrue(found[5]["text"]["content"].startswith("Permission to use, copy, modify, and "
                                                                   "distribute this software and\nits documentation"))
            self.assertTrue(found[5]["text"]["content"].endswith("THIS SOFTWARE."))
            self.assertIn("Neither the name of Lockless Inc. nor", found[8]["text"]["content"].replace("\n ", " "))
        runtime = by_ref["mingw-w64-runtime"]
        self.assertEqual([c["license"].get("id") or c["license"]["name"] for c in runtime["licenses"]],
                         ["ZPL-2.1", "LicenseRef-public-domain", "LicenseRef-Lucent", "LicenseRef-David-Gay",
                          "LicenseRef-Keith-Marshall"])
        self.assertEqual(runtime["evidence"]["licenses"][1]["license"],
                         {"name": "LicenseRef-public-domain", "text": text(public_domain),
                          "acknowledgement": "declared"})
        # No LicenseRef- in any expression, which CycloneDX would leave undefined.
        expressions = [c["expression"] for component in everything(bom)
                       for c in component["licenses"] + component["evidence"]["licenses"] if "expression" in c]
        self.assertIn("Apache-2.0 OR BSL-1.0", expressions)
        self.assertFalse([e for e in expressions if "LicenseRef-" in e])
        # The same from notices with CR LF line ends, as a checkout on Windows has them.
        crlf, _ = make(notices_text=ARGS["notices_text"].replace("\n", "\r\n"))
        self.assertEqual(make_sbom.serialise(crlf), make_sbom.serialise(bom))

    def test_dependencies_from_the_map(self):
        bom, _ = make()
        self.assertEqual({d["ref"]: d["dependsOn"] for d in bom["dependencies"]}, {
            "ct2kestrix-2.0-win64.zip": ["ct2kestrix.exe"],
            "ct2kestrix.exe": ["ct2kestrix", "libstdc++", "ryu", "libgcc", "mingw-w64-runtime", "winpthreads"],
            "ct2kestrix": ["ryu", "libstdc++"],
            "libstdc++": ["winpthreads"],
            "ryu": ["libgcc", "mingw-w64-runtime"],
            "libgcc": [], "mingw-w64-runtime": [], "winpthreads": []})
        self.assertEqual([(c["aggregate"], len(c["dependencies"])) for c in bom["compositions"]],
                         [("complete", 2), ("incomplete", 6)])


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

    def test_a_licence_of_its_own_without_its_text(self):
        notices = ARGS["notices_text"]
        cases = [
            # name, notices, the one fault wanted (its start)
            ("Keith Marshall's words not quoted", notices.replace("without restriction of copyright", "freely"),
             "mingw-w64-runtime: its licence LicenseRef-Keith-Marshall has no section"),
            # The words are there, but not as a quoted (indented) text.
            ("the public domain words not quoted", notices.replace(
                "    This file has no copyright assigned and is placed in the Public\n    Domain.",
                "This file has no copyright assigned and is placed in the Public Domain."),
             "mingw-w64-runtime: its licence LicenseRef-public-domain has no text in THIRD-PARTY-NOTICES.txt"),
        ]
        for name, text, wanted in cases:
            _, faults = make(notices_text=text)
            self.assertEqual(len([f for f in faults if f.startswith(wanted)]), 1, (name, faults))
        rows = [dict(row, licence="MIT OR LicenseRef-public-domain") if row["ref"] == "winpthreads" else row
                for row in make_sbom.COMPONENTS]
        with mock.patch.object(make_sbom, "COMPONENTS", rows):
            _, faults = make()
        self.assertIn("winpthreads: its licence MIT OR LicenseRef-public-domain has no text in "
                      "THIRD-PARTY-NOTICES.txt", "\n".join(faults))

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
        # Another commit, target, signature (the executable's hash), source
        # or party: another SBOM, another serial number.
        others = [make(commit="f" * 40), make(name="ct2kestrix-2.0-win32", triple="i686-w64-mingw32"),
                  make(exe_hash="c" * 128), make(source=("d" * 128, ARCHIVE)),
                  make(maker_address="https://example.org/"), make(authors_address="https://example.org/")]
        serials = {serial} | {other["serialNumber"] for other, _ in others}
        self.assertEqual(len(serials), 7)
        data = make_sbom.serialise(bom)
        self.assertTrue(data.isascii() and data.endswith(b"}\n") and b"\r" not in data)
        self.assertEqual(list(json.loads(data)), ["bomFormat", "specVersion", "serialNumber", "version",
                                                  "metadata", "components", "dependencies", "compositions"])


class Parties(unittest.TestCase):
    def test_the_settings(self):
        release = {"CT2KESTRIX_CREATOR": "https://kestrix.example/", "CT2KESTRIX_CREATOR_NAME": "Kestrix Ltd",
                   "CT2KESTRIX_AUTHORS_URL": "https://git.example/ct2kestrix"}
        cases = [
            # name, the settings, a test build, the fault wanted (its start), or None
            ("all three", release, False, None),
            ("an e-mail address", dict(release, CT2KESTRIX_CREATOR="security@kestrix.example"), False, None),
            ("a URL with a query", dict(release, CT2KESTRIX_AUTHORS_URL="http://example.org/x?y=1"), False, None),
            ("a name beyond ASCII", dict(release, CT2KESTRIX_CREATOR_NAME="Kestrix Straße GmbH"), False, None),
            ("no creator in a release", dict(release, CT2KESTRIX_CREATOR=""), False,
             "CT2KESTRIX_CREATOR is not set: a release names the address of its maker, the SBOM's creator: a URL"),
            ("no name in a release", {k: v for k, v in release.items() if k != "CT2KESTRIX_CREATOR_NAME"}, False,
             "CT2KESTRIX_CREATOR_NAME is not set"),
            ("no authors' contact in a release", dict(release, CT2KESTRIX_AUTHORS_URL=" "), False,
             "CT2KESTRIX_AUTHORS_URL is not set: a release names the contact of the converter's authors, the "
             "source's home"),
            ("none, in a test build", {}, True, None),
            ("a creator that is no address", dict(release, CT2KESTRIX_CREATOR="kestrix.example"), True,
             "CT2KESTRIX_CREATOR must be a URL (http:// or https://) or an e-mail address, not 'kestrix.example'"),
            ("an ftp URL", dict(release, CT2KESTRIX_AUTHORS_URL="ftp://kestrix.example/"), True,
             "CT2KESTRIX_AUTHORS_URL must be a URL"),
            ("a blank in the host", dict(release, CT2KESTRIX_CREATOR="https://kestrix example/"), True,
             "CT2KESTRIX_CREATOR must be a URL"),
            ("an e-mail address without a domain", dict(release, CT2KESTRIX_CREATOR="a@b"), True,
             "CT2KESTRIX_CREATOR must be a URL"),
            ("a name and an address in one", dict(release, CT2KESTRIX_CREATOR="Kestrix <k@kestrix.example>"), True,
             "CT2KESTRIX_CREATOR must be a URL"),
            ("a name with a line end", dict(release, CT2KESTRIX_CREATOR_NAME="Kestrix\nLtd"), True,
             "CT2KESTRIX_CREATOR_NAME must be a name without a control character"),
        ]
        for name, settings, test_build, wanted in cases:
            environ = dict(settings, CT2KESTRIX_NOT_A_RELEASE="1") if test_build else settings
            fault = make_sbom.settings_fault(environ)
            if wanted is None:
                self.assertIsNone(fault, name)
            else:
                self.assertTrue(fault and fault.startswith(wanted), (name, fault))
                self.assertNotIn("\n", fault, name)
        # Two faults, one line; a release says how to make a test build instead.
        fault = make_sbom.settings_fault({"CT2KESTRIX_CREATOR": "x"})
        self.assertEqual(fault.count("; "), 2, fault)
        self.assertTrue(fault.endswith("(or set CT2KESTRIX_NOT_A_RELEASE=1 for a test build)"), fault)

    def test_each_party_with_its_own_contact(self):
        bom, _ = make(maker="Kestrix Ltd", maker_address="https://kestrix.example/",
                      authors_address="authors@ct2kestrix.example")
        by_ref = {c["bom-ref"]: c for c in everything(bom)}
        maker = {"name": "Kestrix Ltd", "url": ["https://kestrix.example/"]}
        authors = {"name": "the ct2kestrix authors", "contact": [{"email": "authors@ct2kestrix.example"}]}
        # The maker made the SBOM and the ZIP; the authors wrote the code
        # and the executable; the toolchain's makers their own.
        self.assertEqual(bom["metadata"]["manufacturer"], maker)
        self.assertEqual(by_ref["ct2kestrix-2.0-win64.zip"]["manufacturer"], maker)
        self.assertEqual(by_ref["ct2kestrix.exe"]["manufacturer"], authors)
        self.assertEqual(by_ref["ct2kestrix"]["manufacturer"], authors)
        self.assertEqual(by_ref["libgcc"]["manufacturer"],
                         {"name": "the GCC project", "url": ["https://example.org/gcc-mingw-w64-x86-64-posix"]})
        for component in [bom["metadata"]] + list(everything(bom)):
            self.assertEqual(props(component, "ct2kestrix:omitted:creator"), [], component.get("bom-ref"))

    def test_no_contact_is_said_not_invented(self):
        bom, _ = make(maker="Kestrix Ltd")
        self.assertEqual(bom["metadata"]["manufacturer"], {"name": "Kestrix Ltd"})
        for component in [bom["metadata"]] + [c for c in everything(bom) if c["bom-ref"].startswith("ct2kestrix")]:
            self.assertEqual(component.get("manufacturer", {}).keys() - {"name"}, set())
            wanted = "CT2KESTRIX_CREATOR " if component.get("bom-ref", "").endswith(".zip") or \
                "component" in component else "CT2KESTRIX_AUTHORS_URL"
            self.assertIn(wanted, props(component, "ct2kestrix:omitted:creator")[0], component.get("bom-ref"))
        bom, _ = make()
        self.assertNotIn("manufacturer", bom["metadata"])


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
