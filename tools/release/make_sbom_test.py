#!/usr/bin/env python3
"""Tests of tools/release/make_sbom.py on small made-up linker maps: run by
tools/ci/check_release.sh, or alone with `python3 tools/release/make_sbom_test.py`."""
import hashlib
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
DIGITS = "std::__detail::__to_chars_10_impl<unsigned int>(char*, unsigned int, unsigned int)::__digits"

# A map as GNU ld writes it with --cref (abridged): each member with the
# reference that pulled it in, on its line or the next; the files it
# loaded and, in its memory map, the symbols that each file's sections
# define; then its cross reference table, each symbol with every file that
# defines it or refers to it. __digits is an inline function's table, of
# which text_format.cpp.obj's copy was kept and floating_to_chars.o's
# dropped; __CTOR_LIST__ the linker script's, no file's. The member list
# names one referrer of each member; the table names them all:
# text_format.cpp.obj also calls __mingw_vsprintf.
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

                0x0000000140000000                __image_base__ = 0x140000000
LOAD {MINGW}/crt2u.o
LOAD {GCC}/crtbegin.o
LOAD CMakeFiles/ct2kestrix.dir/objects.a
LOAD libct2kestrix_core.a
LOAD {GCC}/libstdc++.a
LOAD {MINGW}/libmingwex.a
LOAD {GCC}/crtend.o

.text           0x0000000140001000    0xb9000
 .text          0x0000000140001000      0x530 {MINGW}/crt2u.o
                0x00000001400014f0                mainCRTStartup
 .text          0x0000000140001530       0x20 {GCC}/crtbegin.o
                0x0000000140001530                __gcc_register_frame
 .text          0x0000000140001550      0xd30 CMakeFiles/ct2kestrix.dir/objects.a(main.cpp.obj)
                0x0000000140002250                wmain
 .text$_Z11appendFixedPcdi
                0x0000000140003000       0x40 libct2kestrix_core.a(text_format.cpp.obj)
                0x0000000140003000                appendFixed(char*, double, int)
 .text          0x0000000140004000      0x900 {GCC}/libstdc++.a(floating_to_chars.o)
                0x0000000140004000                std::to_chars(char*, char*, double)
 .text$__cxa_guard_acquire
                0x0000000140005000      0x140 {GCC}/libstdc++.a(guard.o)
                0x0000000140005000                __cxa_guard_acquire
 .text          0x0000000140006000       0x80 {MINGW}/libpthread.a(libwinpthread_la-cond.o)
                0x0000000140006000                pthread_cond_broadcast
 .text          0x0000000140007000       0x40 {GCC}/libgcc.a(_udivti3.o)
                0x0000000140007000                __udivti3
 .text          0x0000000140008000       0x60 {MINGW}/libmingwex.a(mingw_vsprintf.o)
                0x0000000140008000                __mingw_vsprintf
.rdata          0x0000000140009000     0x1000
 .rdata$_ZZNSt8__detail18__to_chars_10_implIjEEvPcjT_E8__digits
                0x0000000140009000       0xc8 libct2kestrix_core.a(text_format.cpp.obj)
                0x0000000140009000                {DIGITS}
                0x000000014000a000                __CTOR_LIST__ = .

Cross Reference Table

Symbol                                            File
__CTOR_LIST__                                     {GCC}/crtbegin.o
                                                  {GCC}/libgcc.a(_udivti3.o)
__cxa_guard_acquire                               {GCC}/libstdc++.a(guard.o)
                                                  CMakeFiles/ct2kestrix.dir/objects.a(main.cpp.obj)
__gcc_register_frame                              {GCC}/crtbegin.o
                                                  {MINGW}/crt2u.o
__mingw_vsprintf                                  {MINGW}/libmingwex.a(mingw_vsprintf.o)
                                                  {GCC}/libstdc++.a(floating_to_chars.o)
                                                  libct2kestrix_core.a(text_format.cpp.obj)
__udivti3                                         {GCC}/libgcc.a(_udivti3.o)
                                                  {GCC}/libstdc++.a(floating_to_chars.o)
appendFixed(char*, double, int)                   libct2kestrix_core.a(text_format.cpp.obj)
                                                  CMakeFiles/ct2kestrix.dir/objects.a(main.cpp.obj)
mainCRTStartup                                    {MINGW}/crt2u.o
pthread_cond_broadcast                            {MINGW}/libpthread.a(libwinpthread_la-cond.o)
                                                  {GCC}/libstdc++.a(guard.o)
{DIGITS} libct2kestrix_core.a(text_format.cpp.obj)
                                                  {GCC}/libstdc++.a(floating_to_chars.o)
std::to_chars(char*, char*, double)               {GCC}/libstdc++.a(floating_to_chars.o)
                                                  libct2kestrix_core.a(text_format.cpp.obj)
wmain                                             CMakeFiles/ct2kestrix.dir/objects.a(main.cpp.obj)
                                                  {MINGW}/crt2u.o
"""


def made_up_map(extra=""):
    return MAP.replace("{GCC}", GCC).replace("{MINGW}", MINGW).replace("{EXTRA}", extra).replace("{DIGITS}", DIGITS)


def package_of(path):
    """A made-up Debian package for each folder of the toolchain."""
    if path.endswith("libstdc++.a") or path.endswith("libsupc++.a"):
        name = "g++-mingw-w64-x86-64-posix"
    elif path.startswith("/usr/lib/gcc/"):
        name = "gcc-mingw-w64-x86-64-posix"
    else:
        name = "mingw-w64-x86-64-dev"
    mingw = name.startswith("mingw")
    return {"name": name, "version": "10.0.0-3" if mingw else "1.2.3-4+deb12u1+25.2+b1",
            "arch": "all" if mingw else "amd64", "source": "mingw-w64" if mingw else "gcc-mingw-w64",
            "source_version": "10.0.0-3" if mingw else "25.2", "homepage": "https://example.org/" + name,
            "section": "devel"}


def packages_of(paths, package_of=package_of):
    return {path: package_of(path) for path in paths}


def fake_hash(path):
    return "%0128x" % (sum(path.encode()) * 7919)


COMMIT = "0123456789abcdef0123456789abcdef01234567"
ARCHIVE = "git -c core.autocrlf=false -c tar.umask=0002 archive --format=tar --prefix=ct2kestrix-2.0/ " + COMMIT
ARGS = dict(name="ct2kestrix-2.0-win64", version="2.0", triple="x86_64-w64-mingw32",
            commit=COMMIT, marker="KXIMPORT", epoch=1700000000, signed_at=None,
            maker="", maker_address="", authors_address="https://git.example/ct2kestrix", download_url="",
            licence_text=(ROOT / "LICENSE").read_text(), notices_text=(ROOT / "THIRD-PARTY-NOTICES.txt").read_text(),
            zip_hash="a" * 128, exe_hash="b" * 128, source=("c" * 128, ARCHIVE),
            imports=["ADVAPI32.dll", "KERNEL32.dll", "msvcrt.dll"], packages_of=packages_of,
            hash_file=fake_hash, hash_member=lambda archive, member: (fake_hash(archive + member), None),
            distro="debian-12")
GPP_DEB = ("https://deb.debian.org/debian/pool/main/g/gcc-mingw-w64/"
           "g%2B%2B-mingw-w64-x86-64-posix_1.2.3-4%2Bdeb12u1%2B25.2%2Bb1_amd64.deb")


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


def by_ref(bom):
    return {c["bom-ref"]: c for c in everything(bom)}


def props(component, name):
    return [p["value"] for p in component.get("properties", []) if p["name"] == name]


def tree(components):
    """[ref, or (ref, [the refs nested in it])] of components."""
    return [(c["bom-ref"], tree(c["components"])) if "components" in c else c["bom-ref"] for c in components]


def licences(component):
    """Each licence entry of a component, shortly: the expression, or the
    object's id or name with its acknowledgement (and + when it has a text)."""
    return [c["expression"] + " " + c["acknowledgement"] if "expression" in c else
            "%s %s%s" % (c["license"].get("id") or c["license"]["name"], c["license"]["acknowledgement"],
                         " +text" if "text" in c["license"] else "")
            for c in component.get("licenses", [])]


class WhatItHolds(unittest.TestCase):
    def test_one_file_one_component_nested_in_its_library(self):
        bom, faults = make()
        self.assertEqual(faults, [])
        self.assertEqual(bom["metadata"]["component"]["bom-ref"], "ct2kestrix-2.0-win64.zip")
        self.assertEqual(tree(bom["components"]), [
            "ct2kestrix.exe", "ct2kestrix",
            ("libstdc++", [("libstdc++.a", ["ryu"])]),
            ("libgcc", ["libgcc.a", "crtbegin.o", "crtend.o"]),
            ("mingw-w64-runtime", ["libmingwex.a", "crt2u.o"]),
            ("winpthreads", ["libpthread.a"]),
            "ADVAPI32.dll", "KERNEL32.dll", "msvcrt.dll"])
        refs = by_ref(bom)
        # Each file: its one name, and BSI's properties as its kind of file has them.
        cases = [
            # ref, file name, executable, archive, structured
            ("ct2kestrix-2.0-win64.zip", "ct2kestrix-2.0-win64.zip", "non-executable", "archive", "structured"),
            ("ct2kestrix.exe", "ct2kestrix.exe", "executable", "no archive", "unstructured"),
            ("libstdc++.a", "libstdc++.a", "executable", "archive", "structured"),
            ("ryu", "floating_to_chars.o", "executable", "no archive", "unstructured"),
            ("crtbegin.o", "crtbegin.o", "executable", "no archive", "unstructured"),
            ("crt2u.o", "crt2u.o", "executable", "no archive", "unstructured"),
            ("libpthread.a", "libpthread.a", "executable", "archive", "structured"),
        ]
        for ref, filename, executable, archive, structured in cases:
            self.assertEqual([props(refs[ref], "bsi:component:" + p) for p in
                              ("filename", "executable", "archive", "structured")],
                             [[filename], [executable], [archive], [structured]], ref)
        # The converter's code and the libraries are logical components: no
        # file, no hash, each said; the converter's code has not the
        # executable's.
        for ref in ("ct2kestrix", "libstdc++", "libgcc", "mingw-w64-runtime", "winpthreads"):
            for field in ("filename", "hash", "executable", "archive", "structured"):
                self.assertTrue(props(refs[ref], "ct2kestrix:omitted:" + field)[0].startswith(
                    "a logical component (BSI TR-03183-2 3.2.2), not a file: "), (ref, field))
            self.assertEqual(props(refs[ref], "bsi:component:filename"), [], ref)
            self.assertEqual([r for r in refs[ref].get("externalReferences", []) if r["type"] == "distribution"], [],
                             ref)
        # How many members of each archive the link took, and that the others are no components.
        self.assertEqual(props(refs["libstdc++.a"], "ct2kestrix:members"), [
            "the link took code from 2 members of this archive (the linker's map names each); those with a "
            "licence of their own are components nested in this one, the others are this archive's code, under "
            "its licence"])

    def test_the_windows_dlls_identified_not_delivered(self):
        bom, _ = make()
        refs = by_ref(bom)
        for dll in ("ADVAPI32.dll", "KERNEL32.dll", "msvcrt.dll"):
            component = refs[dll]
            self.assertEqual((component["name"], component["manufacturer"]),
                             (dll, {"name": "Microsoft Corporation", "url": ["https://www.microsoft.com/"]}), dll)
            self.assertTrue(props(component, "ct2kestrix:delivered")[0].startswith("no: a part of Windows"), dll)
            self.assertEqual(props(component, "bsi:component:filename"), [], dll)
            self.assertNotIn("externalReferences", component, dll)
            for field in ("filename", "hash", "version", "licence", "identifier"):
                self.assertEqual(len(props(component, "ct2kestrix:omitted:" + field)), 1, (dll, field))
        # Nothing else is marked, and no property lists them any more.
        self.assertEqual([c["bom-ref"] for c in everything(bom) if props(c, "ct2kestrix:delivered")],
                         ["ADVAPI32.dll", "KERNEL32.dll", "msvcrt.dll"])
        self.assertEqual([c["bom-ref"] for c in everything(bom) if props(c, "ct2kestrix:imports")], [])

    def test_versions_identifiers_and_urls(self):
        bom, _ = make()
        refs = by_ref(bom)
        ryu, libstdcxx_a, crt2u = refs["ryu"], refs["libstdc++.a"], refs["crt2u.o"]
        # The creator's version; Debian's build in the purl.
        self.assertEqual([refs[r]["version"] for r in ("libstdc++", "libstdc++.a", "ryu", "mingw-w64-runtime",
                                                       "crt2u.o", "ct2kestrix")],
                         ["1.2.3", "1.2.3", "1.2.3", "10.0.0", "10.0.0", "2.0"])
        self.assertEqual(refs["libstdc++"]["purl"],
                         "pkg:deb/debian/g%2B%2B-mingw-w64-x86-64-posix@1.2.3-4+deb12u1+25.2+b1?arch=amd64"
                         "&distro=debian-12")
        self.assertEqual(libstdcxx_a["purl"], refs["libstdc++"]["purl"] +
                         "#usr/lib/gcc/x86_64-w64-mingw32/12-posix/libstdc%2B%2B.a")
        self.assertEqual(crt2u["purl"], "pkg:deb/debian/mingw-w64-x86-64-dev@10.0.0-3?arch=all&distro=debian-12"
                                        "#usr/x86_64-w64-mingw32/lib/crt2u.o")
        self.assertEqual(ryu["cpe"], "cpe:2.3:a:gnu:gcc:1.2.3:*:*:*:*:*:*:*")
        self.assertEqual(props(crt2u, "ct2kestrix:omitted:cpe")[0][:9], "no CPE of")
        # URLs to fetch: Debian's pool for the toolchain (the hash of the
        # file it installs, or of the member `ar p` takes out), the download
        # folder for the ZIP and the executable, the source's home.
        distribution = [(r["url"], r["hashes"][0]["content"]) for c in (libstdcxx_a, ryu, crt2u)
                        for r in c["externalReferences"] if r["type"] == "distribution"]
        self.assertEqual(distribution, [
            (GPP_DEB, fake_hash(GCC + "/libstdc++.a")),
            (GPP_DEB, fake_hash(GCC + "/libstdc++.a" + "floating_to_chars.o")),
            ("https://deb.debian.org/debian/pool/main/m/mingw-w64/mingw-w64-x86-64-dev_10.0.0-3_all.deb",
             fake_hash("/usr/x86_64-w64-mingw32/lib/crt2u.o"))])
        self.assertEqual([r["url"] for r in refs["libgcc"]["externalReferences"]],
                         ["https://deb.debian.org/debian/pool/main/g/gcc-mingw-w64/gcc-mingw-w64_25.2.dsc"])
        bom, _ = make(download_url="https://kestrix.example/download/")
        refs = by_ref(bom)
        zip_url = "https://kestrix.example/download/ct2kestrix-2.0-win64.zip"
        self.assertEqual([(r["type"], r["url"], r["hashes"][0]["content"]) for r in
                          refs["ct2kestrix-2.0-win64.zip"]["externalReferences"] +
                          refs["ct2kestrix.exe"]["externalReferences"] + refs["ct2kestrix"]["externalReferences"]], [
            ("distribution", zip_url, "a" * 128), ("source-distribution", "https://git.example/ct2kestrix", "c" * 128),
            ("distribution", zip_url, "b" * 128), ("source-distribution", "https://git.example/ct2kestrix", "c" * 128),
            ("source-distribution", "https://git.example/ct2kestrix", "c" * 128)])
        self.assertEqual([c for c in everything(bom) if props(c, "ct2kestrix:omitted:download-url")], [])
        # No package URL where a URL to fetch belongs.
        urls = [r["url"] for c in everything(bom) for r in c.get("externalReferences", [])]
        self.assertEqual([u for u in urls if not u.startswith("https://")], [])
        # A test build without a download folder: the names beside the SBOM, said.
        bom, _ = make()
        refs = by_ref(bom)
        self.assertEqual([r["url"] for r in refs["ct2kestrix-2.0-win64.zip"]["externalReferences"] +
                          refs["ct2kestrix.exe"]["externalReferences"] if r["type"] == "distribution"],
                         ["ct2kestrix-2.0-win64.zip", "ct2kestrix-2.0-win64/ct2kestrix.exe"])
        self.assertEqual(len(props(refs["ct2kestrix.exe"], "ct2kestrix:omitted:download-url")), 1)
        # The authors' contact as an e-mail address; none; a test build of
        # a checkout with changes: no commit is its source.
        bom, _ = make(authors_address="authors@ct2kestrix.example")
        self.assertEqual(by_ref(bom)["ct2kestrix"]["externalReferences"][0]["url"], "mailto:authors@ct2kestrix.example")
        bom, _ = make(authors_address="")
        own = by_ref(bom)["ct2kestrix"]
        self.assertEqual(own["externalReferences"], [])
        self.assertIn("c" * 128, props(own, "ct2kestrix:omitted:source-hash")[0])
        bom, _ = make(source=(None, "the checkout differed from its commit"))
        own = by_ref(bom)["ct2kestrix"]
        self.assertEqual(own["externalReferences"], [])
        self.assertEqual(props(own, "ct2kestrix:omitted:source-hash"), ["the checkout differed from its commit"])

    def test_licences_declared_in_the_form_that_holds_them(self):
        bom, faults = make()
        self.assertEqual(faults, [])
        refs = by_ref(bom)
        whole = ("MIT AND GPL-3.0-or-later WITH GCC-exception-3.1 AND (Apache-2.0 OR BSL-1.0) AND ZPL-2.1 AND "
                 "LicenseRef-ct2kestrix-public-domain AND LicenseRef-ct2kestrix-Lucent AND "
                 "LicenseRef-ct2kestrix-David-Gay AND LicenseRef-ct2kestrix-Keith-Marshall AND BSD-3-Clause")
        own_refs = ["LicenseRef-ct2kestrix-public-domain", "LicenseRef-ct2kestrix-Lucent",
                    "LicenseRef-ct2kestrix-David-Gay", "LicenseRef-ct2kestrix-Keith-Marshall"]
        cases = [
            # ref, its licences as licences() shows them
            ("ct2kestrix-2.0-win64.zip", [whole + " declared"]),
            ("ct2kestrix.exe", [whole + " declared"]),
            ("ct2kestrix", ["MIT declared", "MIT concluded"]),
            ("libstdc++", ["GPL-3.0-or-later WITH GCC-exception-3.1 declared"]),
            ("ryu", ["Apache-2.0 OR BSL-1.0 declared"]),
            ("mingw-w64-runtime", ["ZPL-2.1 declared"] + [r + " declared +text" for r in own_refs] +
             ["ZPL-2.1 concluded"] + [r + " concluded" for r in own_refs]),
            # A file carries what the notices covering it state: gdtoa's
            # and printf's licences are libmingwex.a's, not crt2u.o's.
            ("libmingwex.a", ["ZPL-2.1 declared"] + [r + " declared +text" for r in own_refs] +
             ["ZPL-2.1 concluded"] + [r + " concluded" for r in own_refs]),
            ("crt2u.o", ["ZPL-2.1 declared", "LicenseRef-ct2kestrix-public-domain declared +text",
                         "ZPL-2.1 concluded", "LicenseRef-ct2kestrix-public-domain concluded"]),
            # Lockless's words differ from SPDX's BSD-3-Clause by one: its id, with its own text.
            ("libpthread.a", ["MIT declared", "BSD-3-Clause declared +text", "MIT concluded",
                              "BSD-3-Clause concluded"]),
        ]
        for ref, wanted in cases:
            self.assertEqual(licences(refs[ref]), wanted, ref)
        # Nothing in evidence, which is for what a tool observed.
        self.assertEqual([c["bom-ref"] for c in everything(bom) if "evidence" in c], [])
        # The effective licence: Ryu's choice, and so the executable's and the ZIP's.
        self.assertEqual({c["bom-ref"]: props(c, "bsi:component:effectiveLicense") for c in everything(bom)
                          if props(c, "bsi:component:effectiveLicense")}, {
            "ryu": ["BSL-1.0"], "ct2kestrix.exe": [whole.replace("(Apache-2.0 OR BSL-1.0)", "BSL-1.0")],
            "ct2kestrix-2.0-win64.zip": [whole.replace("(Apache-2.0 OR BSL-1.0)", "BSL-1.0")]})
        # The texts: the notices' own under each "Licence identifier:" line.
        texts = {c["license"].get("id") or c["license"]["name"]: c["license"]["text"]
                 for c in refs["libmingwex.a"]["licenses"] + refs["libpthread.a"]["licenses"] if "text" in c["license"]}
        self.assertEqual(texts["LicenseRef-ct2kestrix-public-domain"], {
            "contentType": "text/plain",
            "content": "This file has no copyright assigned and is placed in the Public\nDomain."})
        self.assertEqual(texts["LicenseRef-ct2kestrix-Keith-Marshall"]["content"], (
            "This is free software.  You may redistribute and/or modify it as you\n"
            "see fit, without restriction of copyright.\n"
            "\n"
            "This software is provided \"as is\", in the hope that it may be useful,\n"
            "but WITHOUT WARRANTY OF ANY KIND, not even any implied warranty of\n"
            "MERCHANTABILITY, nor of FITNESS FOR ANY PARTICULAR PURPOSE.  At no\n"
            "time will the author accept any form of liability for any damages,\n"
            "however caused, resulting from the use of this software."))
        lockless = texts["BSD-3-Clause"]["content"]
        self.assertTrue(lockless.startswith("Redistribution and use in source and binary forms"), lockless[:60])
        self.assertIn('"AS IS" AN ANY', lockless)
        self.assertIn("\n * Neither the name of Lockless Inc. nor", lockless)
        # The same from notices with CR LF line ends, as a checkout on Windows has them.
        crlf, _ = make(notices_text=ARGS["notices_text"].replace("\n", "\r\n"))
        self.assertEqual(make_sbom.serialise(crlf), make_sbom.serialise(bom))

    def test_dependencies_and_how_complete(self):
        bom, faults = make()
        self.assertEqual(faults, [])
        self.assertEqual({d["ref"]: d["dependsOn"] for d in bom["dependencies"]}, {
            "ct2kestrix-2.0-win64.zip": ["ct2kestrix.exe"],
            "ct2kestrix.exe": ["ct2kestrix", "libstdc++.a", "ryu", "libgcc.a", "crtbegin.o", "crtend.o",
                               "libmingwex.a", "crt2u.o", "libpthread.a", "ADVAPI32.dll", "KERNEL32.dll",
                               "msvcrt.dll"],
            # Beyond the member list: text_format.cpp.obj calls __mingw_vsprintf too.
            "ct2kestrix": ["libstdc++.a", "ryu", "libmingwex.a"],
            "libstdc++": ["ct2kestrix", "libgcc", "mingw-w64-runtime", "winpthreads"],
            "libstdc++.a": ["libpthread.a"],
            # The kept copy of an inline function's table is the converter's.
            "ryu": ["ct2kestrix", "libgcc.a", "libmingwex.a"],
            # __CTOR_LIST__ is the linker script's: no file's.
            "libgcc": [], "libgcc.a": [], "crtbegin.o": [], "crtend.o": [],
            "mingw-w64-runtime": ["ct2kestrix", "libgcc"],
            "libmingwex.a": [], "crt2u.o": ["ct2kestrix", "crtbegin.o"],
            "winpthreads": [], "libpthread.a": [],
            "ADVAPI32.dll": [], "KERNEL32.dll": [], "msvcrt.dll": []})
        self.assertEqual(bom["compositions"], [
            {"aggregate": "complete", "dependencies": [
                "ct2kestrix-2.0-win64.zip", "ct2kestrix.exe", "ct2kestrix", "libstdc++", "libstdc++.a", "ryu",
                "libgcc", "libgcc.a", "crtbegin.o", "crtend.o", "mingw-w64-runtime", "libmingwex.a", "crt2u.o",
                "winpthreads", "libpthread.a"]},
            {"aggregate": "unknown", "dependencies": ["ADVAPI32.dll", "KERNEL32.dll", "msvcrt.dll"]},
            {"aggregate": "complete", "assemblies": ["libstdc++", "libgcc", "mingw-w64-runtime", "winpthreads"]},
            {"aggregate": "incomplete", "assemblies": ["libstdc++.a", "libgcc.a", "libmingwex.a", "libpthread.a"]}])


class Faults(unittest.TestCase):
    def test_what_the_map_shows_in_no_component_or_not_whole(self):
        cases = [
            # name, the map, the one fault wanted (a part of it)
            ("a library that no component covers", made_up_map(
                "/usr/lib/libnew.a(n.o)\n                              libct2kestrix_core.a(bands.cpp.obj) (g)\n"),
             "/usr/lib/libnew.a gave code (member n.o) but is in no component"),
            ("a start-up object that no component covers", made_up_map() + "\nLOAD /usr/lib/gcc/x/crtfoo.o\n",
             "/usr/lib/gcc/x/crtfoo.o gave code (object file) but is in no component"),
            ("a member with a licence of its own that no component covers", made_up_map(
                GCC + "/libstdc++.a(cp-demangle.o)\n       " + GCC + "/libstdc++.a(guard.o) (__cxa_demangle)\n"),
             GCC + "/libstdc++.a(cp-demangle.o) gave code under its own licence"),
            ("no cross reference table", made_up_map()[:made_up_map().index("Cross Reference Table")],
             "the linker's map has no cross reference table, which the SBOM's dependencies are read from"),
            ("a reference that the table misses", made_up_map().replace(
                "                                                  %s/libstdc++.a(guard.o)\n" % GCC, ""),
             "the map's cross reference table misses what its list of archive members shows: %s/libstdc++.a(guard.o) "
             "refers to /usr/x86_64-w64-mingw32/lib/libpthread.a(libwinpthread_la-cond.o)" % GCC),
        ]
        without_demangler = [row for row in make_sbom.COMPONENTS if row["ref"] != "demangler"]
        for name, map_text, wanted in cases:
            with mock.patch.object(make_sbom, "COMPONENTS", without_demangler):
                _, faults = make(map_text=map_text)
            self.assertEqual(len(faults), 1, (name, faults))
            self.assertIn(wanted, faults[0], name)

    def test_one_component_one_file(self):
        # The demangler of both archives: two objects, one row.
        extra = "".join("%s/%s(cp-demangle.o)\n      %s/libstdc++.a(guard.o) (__cxa_demangle)\n" % (GCC, a, GCC)
                        for a in ("libstdc++.a", "libsupc++.a"))
        _, faults = make(map_text=made_up_map(extra))
        self.assertEqual([f for f in faults if f.startswith("demangler:")], [
            "demangler: the link took 2 of its objects (libstdc++.a(cp-demangle.o), libsupc++.a(cp-demangle.o)), "
            "one component each is one file: give each a row of its own"])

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
             ["winpthreads: its licence BSD-3-Clause"]),
            ("the GPL's words over two lines still match", notices.replace(
                "Licence: the GNU General Public License, version 3 or any later version,",
                "Licence: the GNU General Public\n   License, version 3 or any later version,"), []),
        ]
        for name, text, wanted in cases:
            _, faults = make(notices_text=text)
            self.assertEqual([f.split(" has no section")[0] for f in faults if " has no section" in f], wanted, name)
        # The converter's own licence is read from LICENSE.
        _, faults = make(licence_text="All rights reserved.\n")
        self.assertEqual([f.split(" has no section")[0] for f in faults], ["ct2kestrix: its licence MIT"])
        self.assertIn("in LICENSE", faults[0])

    def test_a_licence_of_its_own_without_its_text(self):
        notices = ARGS["notices_text"]
        cases = [
            # name, notices, the one fault wanted (its start)
            ("Keith Marshall's words not quoted", notices.replace("without restriction of copyright", "freely"),
             "mingw-w64-runtime: its licence LicenseRef-ct2kestrix-Keith-Marshall has no section"),
            ("the public domain text under no identifier", notices.replace(
                "Licence identifier: LicenseRef-ct2kestrix-public-domain\n", ""),
             "mingw-w64-runtime: its licence LicenseRef-ct2kestrix-public-domain has no text in "
             "THIRD-PARTY-NOTICES.txt: no indented text follows a line \"Licence identifier: "
             "LicenseRef-ct2kestrix-public-domain\""),
        ]
        for name, text, wanted in cases:
            _, faults = make(notices_text=text)
            self.assertEqual(len([f for f in faults if f.startswith(wanted)]), 1, (name, faults))
        rows = [dict(row, licence="MIT OR LicenseRef-ct2kestrix-public-domain") if row["ref"] == "winpthreads"
                else row for row in make_sbom.COMPONENTS]
        with mock.patch.object(make_sbom, "COMPONENTS", rows):
            _, faults = make()
        self.assertIn("winpthreads: its licence MIT OR LicenseRef-ct2kestrix-public-domain has no text in "
                      "THIRD-PARTY-NOTICES.txt: a licence of its own stands alone between ANDs", "\n".join(faults))

    def test_a_licence_with_no_words_to_find_it_by_or_no_choice(self):
        rows = [dict(row, licence=row["licence"] + " AND LicenseRef-ct2kestrix-new") if row["ref"] == "winpthreads"
                else dict(row, effective="MIT") if row["ref"] == "ryu" else row for row in make_sbom.COMPONENTS]
        with mock.patch.object(make_sbom, "COMPONENTS", rows):
            _, faults = make()
        self.assertEqual(faults, [
            "winpthreads: its licence LicenseRef-ct2kestrix-new has no words in components.LICENCE_TEXTS that a "
            "notice stating it holds",
            "ryu: its effective licence MIT is none of the choices of Apache-2.0 OR BSL-1.0"])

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
        self.assertTrue(props(bom["metadata"], "ct2kestrix:timestamp")[0].startswith("the time of the commit"))
        signed, _ = make(signed_at=1700003600, exe_hash="d" * 128)
        self.assertEqual(signed["metadata"]["timestamp"], "2023-11-14T23:13:20Z")
        self.assertTrue(props(signed["metadata"], "ct2kestrix:timestamp")[0].startswith("the latest signing time"))
        serial = bom["serialNumber"]
        self.assertRegex(serial, r"^urn:uuid:[0-9a-f]{8}-[0-9a-f]{4}-5[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
        self.assertEqual(make_sbom.serialise(make()[0]), make_sbom.serialise(bom))
        # Another commit, target, signature (the executable's hash), source
        # or party: another SBOM, another serial number.
        others = [make(commit="f" * 40), make(name="ct2kestrix-2.0-win32", triple="i686-w64-mingw32"),
                  make(exe_hash="c" * 128), make(source=("d" * 128, ARCHIVE)),
                  make(maker_address="https://example.org/"), make(authors_address="https://example.org/"),
                  make(download_url="https://example.org/")]
        serials = {serial} | {other["serialNumber"] for other, _ in others}
        self.assertEqual(len(serials), 8)
        data = make_sbom.serialise(bom)
        self.assertTrue(data.isascii() and data.endswith(b"}\n") and b"\r" not in data)
        self.assertEqual(list(json.loads(data)), ["bomFormat", "specVersion", "serialNumber", "version",
                                                  "metadata", "components", "dependencies", "compositions"])


# A PE header (its optional header's magic, then the certificate table's
# place and size in the fifth data directory), as a signed or an unsigned
# executable has it.
def pe(magic, certificate_size):
    data = bytearray(512)
    data[0:2], data[0x3C:0x40] = b"MZ", (0x80).to_bytes(4, "little")
    data[0x80:0x84] = b"PE\0\0"
    data[0x98:0x9A] = magic.to_bytes(2, "little")
    directories = 0x98 + (96 if magic == 0x10B else 112)
    data[directories + 32:directories + 40] = (0x200).to_bytes(4, "little") + certificate_size.to_bytes(4, "little")
    return bytes(data)


class SigningTime(unittest.TestCase):
    def test_read_back_from_the_signatures(self):
        with tempfile.TemporaryDirectory() as folder:
            osslsigncode = pathlib.Path(folder, "osslsigncode")
            # As osslsigncode 2.9 verifies a signature with a timestamp, and a
            # nested one with a time of a fraction of a second.
            osslsigncode.write_text("#!/bin/sh\ncat <<'EOF'\nAuthenticated attributes:\n"
                                    "\tSigning time: Dec 15 02:05:17 2026 GMT\n"
                                    "Countersignatures:\n\tTimestamp time: Dec 15 02:05:19 2026 GMT\n"
                                    "\tSigning time: Dec  5 02:05:17 2026 GMT\n"
                                    "Signature Index: 1\n\tTimestamp time: Dec 15 02:05:19.250 2026 GMT\n"
                                    "Signature verification: failed\nEOF\nexit 1\n")
            osslsigncode.chmod(0o755)
            cases = [
                # name, the executable, the times wanted (UTC)
                ("unsigned, PE32+", pe(0x20B, 0), None),
                ("unsigned, PE32", pe(0x10B, 0), None),
                ("signed, PE32+", pe(0x20B, 0x1234), ["2026-12-15 02:05:17", "2026-12-15 02:05:19",
                                                      "2026-12-05 02:05:17", "2026-12-15 02:05:20"]),
                ("signed, PE32", pe(0x10B, 0x10), ["2026-12-15 02:05:17", "2026-12-15 02:05:19",
                                                   "2026-12-05 02:05:17", "2026-12-15 02:05:20"]),
            ]
            for name, exe, wanted in cases:
                times = make_sbom.signing_times(exe, str(osslsigncode))
                self.assertEqual(times and [make_sbom.time.strftime("%Y-%m-%d %H:%M:%S", make_sbom.time.gmtime(t))
                                            for t in times], wanted, name)


class Parties(unittest.TestCase):
    def test_the_settings(self):
        release = {"CT2KESTRIX_CREATOR": "https://kestrix.example/", "CT2KESTRIX_CREATOR_NAME": "Kestrix Ltd",
                   "CT2KESTRIX_AUTHORS_URL": "https://git.example/ct2kestrix",
                   "CT2KESTRIX_DOWNLOAD_URL": "https://kestrix.example/download/"}
        cases = [
            # name, the settings, a test build, the fault wanted (its start), or None
            ("all four", release, False, None),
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
            ("no download folder in a release", dict(release, CT2KESTRIX_DOWNLOAD_URL=""), False,
             "CT2KESTRIX_DOWNLOAD_URL is not set: a release names the folder that its ZIPs are downloaded from: "
             "a URL (http:// or https://) ending in /"),
            # Only 1 says a test build.
            ("no creator, CT2KESTRIX_NOT_A_RELEASE=0", dict(release, CT2KESTRIX_CREATOR="",
                                                          CT2KESTRIX_NOT_A_RELEASE="0"), False,
             "CT2KESTRIX_CREATOR is not set"),
            ("no creator, CT2KESTRIX_NOT_A_RELEASE=yes", dict(release, CT2KESTRIX_CREATOR="",
                                                            CT2KESTRIX_NOT_A_RELEASE="yes"), False,
             "CT2KESTRIX_CREATOR is not set"),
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
            ("a download folder without its /", dict(release, CT2KESTRIX_DOWNLOAD_URL="https://kestrix.example/d"),
             True, "CT2KESTRIX_DOWNLOAD_URL must be a URL (http:// or https://) ending in /, not "),
            ("a download folder by e-mail", dict(release, CT2KESTRIX_DOWNLOAD_URL="dl@kestrix.example/"), True,
             "CT2KESTRIX_DOWNLOAD_URL must be a URL"),
        ]
        for name, settings, test_build, wanted in cases:
            environ = dict(settings, CT2KESTRIX_NOT_A_RELEASE="1") if test_build else settings
            fault = make_sbom.settings_fault(environ)
            if wanted is None:
                self.assertIsNone(fault, name)
            else:
                self.assertTrue(fault and fault.startswith(wanted), (name, fault))
                self.assertNotIn("\n", fault, name)
        # Three faults, one line; a release says how to make a test build instead.
        fault = make_sbom.settings_fault({"CT2KESTRIX_CREATOR": "x"})
        self.assertEqual(fault.count("; "), 3, fault)
        self.assertTrue(fault.endswith("(or set CT2KESTRIX_NOT_A_RELEASE=1 for a test build)"), fault)

    def test_each_party_with_its_own_contact(self):
        bom, _ = make(maker="Kestrix Ltd", maker_address="https://kestrix.example/",
                      authors_address="authors@ct2kestrix.example")
        refs = by_ref(bom)
        maker = {"name": "Kestrix Ltd", "url": ["https://kestrix.example/"]}
        authors = {"name": "the ct2kestrix authors", "contact": [{"email": "authors@ct2kestrix.example"}]}
        # The maker made the SBOM and the ZIP; the authors wrote the code
        # and the executable; the toolchain's makers their own.
        self.assertEqual(bom["metadata"]["manufacturer"], maker)
        self.assertEqual(refs["ct2kestrix-2.0-win64.zip"]["manufacturer"], maker)
        self.assertEqual(refs["ct2kestrix.exe"]["manufacturer"], authors)
        self.assertEqual(refs["ct2kestrix"]["manufacturer"], authors)
        self.assertEqual(refs["libgcc.a"]["manufacturer"],
                         {"name": "the GCC project", "url": ["https://example.org/gcc-mingw-w64-x86-64-posix"]})
        for component in [bom["metadata"]] + list(everything(bom)):
            self.assertEqual(props(component, "ct2kestrix:omitted:creator"), [], component.get("bom-ref"))

    def test_no_contact_is_said_not_invented(self):
        bom, _ = make(maker="Kestrix Ltd", authors_address="")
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
            self.assertEqual((hashed, why), (hashlib.sha512(b"second").hexdigest(), None))
            hashed, why = make_sbom.sha512_member("ar", str(folder / "lib.a"), "a.o")
            self.assertIsNone(hashed)
            self.assertIn("holds 2 members named a.o", why)
        # Said in the SBOM, not invented.
        bom, _ = make(hash_member=lambda archive, member: (None, "lib.a holds 2 members named x.o"))
        ryu = by_ref(bom)["ryu"]
        self.assertEqual([r["type"] for r in ryu["externalReferences"]], ["source-distribution"])
        self.assertIn("holds 2 members", props(ryu, "ct2kestrix:omitted:hash")[0])


class TheProjectsTables(unittest.TestCase):
    def test_every_licensed_object_is_in_one_component(self):
        for archive, member, licence, _ in OBJECTS:
            rows = [row["ref"] for row in make_sbom.COMPONENTS if (archive, member) in row.get("members", [])]
            self.assertEqual(len(rows), 1, (archive, member))
            self.assertRegex(licence, r"^[^:]+: \S", (archive, member))

    def test_the_real_notices_state_every_licence_but_the_unlinked_ones(self):
        # A link that takes every file and member of every component (but
        # libsupc++.a's demangler, beside libstdc++.a's).
        lines = ["Archive member included to satisfy reference by file (symbol)", ""]
        for row in make_sbom.COMPONENTS:
            lines += ["%s/%s(x.o)\n      main.o (f)" % (GCC, name) for name in row.get("files", [])]
            lines += ["%s/%s(%s)\n      main.o (f)" % (GCC, a, m) for a, m in row.get("members", [])
                      if a != "libsupc++.a"]
        map_text = "\n".join(lines) + "\n\nCross Reference Table\n\nSymbol    File\nf    main.o\n"
        _, faults = make(map_text=map_text,
                         packages_of=lambda paths: packages_of(paths, lambda _: package_of("/usr/lib/gcc/x")))
        # fast_float: std::from_chars of a floating type, which no executable
        # links (the made-up map's references aside).
        self.assertEqual([f.split(":")[0] for f in faults if not f.startswith("the map's cross reference")],
                         ["fast_float"])


if __name__ == "__main__":
    unittest.main()
