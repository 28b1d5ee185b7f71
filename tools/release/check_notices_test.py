#!/usr/bin/env python3
"""Tests of tools/release/check_notices.py on small made-up linker maps: run by
tools/ci/check_release.sh, or alone with `python3 tools/release/check_notices_test.py`."""
import pathlib
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).parent))
import check_notices  # noqa: E402

NOTICES = """1. A library
Covers: libcovered.a crt2.o

2. Another
Covers: libother.a
"""

# A map as GNU ld writes it (abridged): the archive members it took, the
# sections it dropped, then the files it loaded.
MAP_HEAD = """Archive member included to satisfy reference by file (symbol)

libproject.a(main.o)         CMakeFiles/x.dir/objects.a(main.obj) (convert)
/usr/lib/gcc/x86_64-w64-mingw32/12-posix/libcovered.a(a.o)
                              libproject.a(main.o) (f)
"""
MAP_TAIL = """
Discarded input sections

 .text          0x0000000000000000        0x0 /usr/lib/libunused.a(x.o)

Linker script and memory map

LOAD /usr/x86_64-w64-mingw32/lib/crt2.o
LOAD CMakeFiles/x.dir/objects.a
LOAD libproject.a
LOAD /usr/x86_64-w64-mingw32/lib/libloadedonly.a
LOAD /usr/lib/gcc/x86_64-w64-mingw32/12-posix/libcovered.a
"""


# A text under each identifier of the tables' licences of their own, as the
# command wants them.
IDENTIFIED = "".join("\nLicence identifier: %s\n\n    Its text.\n" % ref for ref in sorted(
    {term for expression in check_notices.table_licences() for term in expression.split()
     if term.startswith("LicenseRef-")}))


class Uncovered(unittest.TestCase):
    def test_cases(self):
        cases = [
            # name, extra members, extra LOAD lines, the uncovered file names
            ("only covered and the build's own files", "", "", []),
            ("a new library that gave code",
             "/usr/x86_64-w64-mingw32/lib/libnew.a(n.o)\n                              main.o (g)\n", "",
             ["libnew.a"]),
            ("a member named on one line with its reference",
             "/usr/lib/libnew2.a(n.o)        /usr/lib/libcovered.a(a.o) (h)\n", "", ["libnew2.a"]),
            ("a library loaded but not taken from", "", "LOAD /usr/lib/libidle.a\n", []),
            ("a start-up object the notices do not name", "", "LOAD /usr/lib/gcc/x/12/crtfoo.o\n",
             ["crtfoo.o"]),
            ("a file name that only contains a covered name",
             "/usr/lib/libcovered.a.old(a.o)\n                              main.o (g)\n", "",
             ["libcovered.a.old"]),
        ]
        for name, members, loads, wanted in cases:
            map_text = MAP_HEAD + members + MAP_TAIL + loads
            found = [p.rsplit("/", 1)[1] for p, _ in check_notices.uncovered(map_text, NOTICES)]
            self.assertEqual(found, wanted, name)

    def test_the_command_names_the_library_in_one_line(self):
        with tempfile.TemporaryDirectory() as folder:
            notices = pathlib.Path(folder, "NOTICES.txt")
            notices.write_text(NOTICES + IDENTIFIED)
            good, bad = pathlib.Path(folder, "good.map"), pathlib.Path(folder, "bad.map")
            good.write_text(MAP_HEAD + MAP_TAIL)
            bad.write_text(MAP_HEAD + "/usr/lib/../lib/libnew.a(n.o)\n     main.o (g)\n" + MAP_TAIL)
            tool = pathlib.Path(__file__).with_name("check_notices.py")
            run = subprocess.run([sys.executable, tool, notices, good, bad], capture_output=True, text=True)
            self.assertEqual(run.returncode, 1)
            lines = run.stdout.splitlines()
            self.assertEqual(len(lines), 2, run.stdout)
            self.assertIn("all in", lines[0])
            self.assertEqual(lines[1], "%s: /usr/lib/libnew.a gave code (member n.o) but no \"Covers:\" "
                                       "line of %s names libnew.a" % (bad, notices))
            # Notices that name no identifier of the tables: one line each.
            notices.write_text(NOTICES)
            run = subprocess.run([sys.executable, tool, notices, good], capture_output=True, text=True)
            self.assertEqual(run.returncode, 1)
            self.assertIn("%s: LicenseRef-ct2kestrix-Lucent, a licence of the tables, is named on no \"Licence "
                          "identifier:\" line\n" % notices, run.stdout)
            notices.write_text(NOTICES + IDENTIFIED)
            # A file that is no map at all is not taken as "nothing to cover".
            empty = pathlib.Path(folder, "empty.map")
            empty.write_text("")
            run = subprocess.run([sys.executable, tool, notices, empty], capture_output=True, text=True)
            self.assertEqual(run.returncode, 1, run.stdout)


class Inclusions(unittest.TestCase):
    def test_each_member_with_what_pulled_it_in(self):
        map_text = (MAP_HEAD + "objects.a(main.obj)\n        (--whole-archive)\n"
                    "/usr/lib/libnew.a(n.o)        /usr/lib/libcovered.a(a.o) (h(int, char))\n" + MAP_TAIL)
        self.assertEqual(check_notices.inclusions(map_text), [
            ("libproject.a", "main.o", "CMakeFiles/x.dir/objects.a(main.obj)"),  # on the same line
            ("/usr/lib/gcc/x86_64-w64-mingw32/12-posix/libcovered.a", "a.o", "libproject.a(main.o)"),  # the next
            ("objects.a", "main.obj", None),
            ("/usr/lib/libnew.a", "n.o", "/usr/lib/libcovered.a(a.o)"),
        ])

# An archive member with a licence of its own (a row of licensed_objects.py),
# as ld writes it: the member on one line, what pulled it in on the next.
RYU = ("/usr/lib/gcc/x86_64-w64-mingw32/12-posix/libstdc++.a(floating_to_chars.o)\n"
       "                              libproject.a(main.o) (std::to_chars(char*, char*, double))\n")
LIBSTDCXX_NOTICE = "\n3. libstdc++\nCovers: libstdc++.a\n"
RYU_NOTICE = "\n4. Ryu\nCovers: libstdc++.a(floating_to_chars.o)\n"


class LicensedMembers(unittest.TestCase):
    def test_cases(self):
        cases = [
            # name, extra notices, extra members, the unnamed members, the uncovered files
            ("a licensed member its notices do not name", LIBSTDCXX_NOTICE, RYU,
             ["libstdc++.a(floating_to_chars.o)"], []),
            ("a licensed member named", LIBSTDCXX_NOTICE + RYU_NOTICE, RYU, [], []),
            ("a member not in the table needs only its archive", LIBSTDCXX_NOTICE,
             "/usr/lib/gcc/x/12-posix/libstdc++.a(del_op.o)\n      main.o (operator delete(void*))\n",
             [], []),
            ("a member of a table row's name, in another archive", "",
             "/usr/lib/libcovered.a(floating_to_chars.o)        main.o (f)\n", [], []),
            ("the member named but not its archive", RYU_NOTICE, RYU, [], ["libstdc++.a"]),
            ("the build's own archive", "",
             "libstdc++.a(floating_to_chars.o)\n                              main.o (f)\n", [], []),
            ("two licensed members of one archive, one named", LIBSTDCXX_NOTICE + RYU_NOTICE,
             RYU + "/usr/lib/gcc/x/12-posix/libstdc++.a(cp-demangle.o)\n"
                   "                              /usr/lib/gcc/x/12-posix/libstdc++.a(vterminate.o) "
                   "(__cxa_demangle)\n",
             ["libstdc++.a(cp-demangle.o)"], []),
        ]
        for name, notices, members, unnamed, uncovered in cases:
            map_text = MAP_HEAD + members + MAP_TAIL
            found = [check_notices.member_name(a, m)
                     for a, m, _ in check_notices.unnamed_members(map_text, NOTICES + notices)]
            self.assertEqual(found, unnamed, name)
            found = [p.rsplit("/", 1)[1] for p, _ in check_notices.uncovered(map_text, NOTICES + notices)]
            self.assertEqual(found, uncovered, name)

    def test_the_command_names_the_member_in_one_line(self):
        with tempfile.TemporaryDirectory() as folder:
            notices, named = pathlib.Path(folder, "NOTICES.txt"), pathlib.Path(folder, "NAMED.txt")
            notices.write_text(NOTICES + LIBSTDCXX_NOTICE + IDENTIFIED)
            named.write_text(NOTICES + LIBSTDCXX_NOTICE + RYU_NOTICE + IDENTIFIED)
            ryu = pathlib.Path(folder, "ryu.map")
            ryu.write_text(MAP_HEAD + RYU + MAP_TAIL)
            tool = pathlib.Path(__file__).with_name("check_notices.py")
            run = subprocess.run([sys.executable, tool, notices, ryu], capture_output=True, text=True)
            self.assertEqual(run.returncode, 1)
            self.assertEqual(run.stdout.splitlines(), [
                "%s: /usr/lib/gcc/x86_64-w64-mingw32/12-posix/libstdc++.a(floating_to_chars.o) gave "
                "code under its own licence (Ryu: Apache-2.0 OR BSL-1.0) but no \"Covers:\" line of "
                "%s names libstdc++.a(floating_to_chars.o)" % (ryu, notices)])
            run = subprocess.run([sys.executable, tool, named, ryu], capture_output=True, text=True)
            self.assertEqual(run.returncode, 0, run.stdout)
            self.assertEqual(run.stdout, "%s: crt2.o libcovered.a libstdc++.a libstdc++.a(floating_to_chars.o): "
                                         "all in %s\n" % (ryu, named))


# The end of a map written with --cref (abridged): the memory map, a
# long section name with its file on the next line, a linker script's
# symbol, an inline function kept from one of two files; then the cross
# reference table, a symbol too long for its column on the line of its
# first file.
MEMORY_AND_CREF = """
Linker script and memory map

                0x0000000140000000                __image_base__ = 0x140000000
LOAD libproject.a
.text           0x0000000140001000    0xb9000
 .text          0x0000000140001000      0x530 /usr/lib/crt2.o
                0x00000001400014f0                mainCRTStartup
                0x0000000140001510                atexit
 .text$_ZNSt6vectorIiSaIiEE9push_backERKi
                0x0000000140002000       0x40 libproject.a(main.o)
                0x0000000140002000                std::vector<int, std::allocator<int> >::push_back(int const&)
 *(.text$*)
                0x0000000140003000                __CTOR_LIST__ = .

Cross Reference Table

Symbol                                            File
__CTOR_LIST__                                     /usr/lib/crt2.o
atexit                                            /usr/lib/crt2.o
                                                  libproject.a(main.o)
std::vector<int, std::allocator<int> >::push_back(int const&) libproject.a(main.o)
                                                  /usr/lib/libcovered.a(a.o)
                                                  /usr/lib/crt2.o
"""


class CrossReferences(unittest.TestCase):
    def test_the_table_and_the_kept_definitions(self):
        map_text = MAP_HEAD + MAP_TAIL + MEMORY_AND_CREF
        push_back = "std::vector<int, std::allocator<int> >::push_back(int const&)"
        self.assertEqual(check_notices.cross_references(map_text), [
            ("__CTOR_LIST__", ["/usr/lib/crt2.o"]),
            ("atexit", ["/usr/lib/crt2.o", "libproject.a(main.o)"]),
            (push_back, ["libproject.a(main.o)", "/usr/lib/libcovered.a(a.o)", "/usr/lib/crt2.o"])])
        # The linker script's symbols are no file's.
        self.assertEqual(check_notices.kept_definitions(map_text), {
            "mainCRTStartup": "/usr/lib/crt2.o", "atexit": "/usr/lib/crt2.o", push_back: "libproject.a(main.o)"})
        self.assertEqual(check_notices.cross_references(MAP_HEAD + MAP_TAIL), [])


class LicenceIdentifiers(unittest.TestCase):
    TEXT = "\n".join([
        "1. A library", "Covers: libcovered.a", "",
        "Licence identifier: LicenseRef-ct2kestrix-Lucent", "",
        "    Permission to use,", "      copy and modify.", "", "    No warranty.", "",
        "2. Another", "Covers: libother.a", "Licence identifier: BSD-3-Clause",
        "    Redistribution and use.", "The end."])

    def test_each_identifier_with_the_text_under_it(self):
        self.assertEqual(check_notices.licence_identifiers(self.TEXT), [
            ("LicenseRef-ct2kestrix-Lucent", "Permission to use,\n  copy and modify.\n\nNo warranty."),
            ("BSD-3-Clause", "Redistribution and use.")])

    def test_a_reader_finds_each_identifier_in_both_places(self):
        real = pathlib.Path(__file__).parents[2].joinpath("THIRD-PARTY-NOTICES.txt").read_text()
        self.assertEqual(check_notices.identifier_faults(real), [])
        line = "Licence identifier: LicenseRef-ct2kestrix-Lucent\n"
        cases = [
            # name, the notices, the faults wanted
            ("an identifier of the tables named nowhere", real.replace(line, ""),
             ["LicenseRef-ct2kestrix-Lucent, a licence of the tables, is named on no \"Licence identifier:\" "
              "line"]),
            ("named twice", real + "\n" + line + "\n    Again.\n",
             ["LicenseRef-ct2kestrix-Lucent is named on two \"Licence identifier:\" lines"]),
            ("an identifier that no row has", real.replace(line, line.replace("Lucent", "Lucent-Bell")),
             ["LicenseRef-ct2kestrix-Lucent, a licence of the tables, is named on no \"Licence identifier:\" "
              "line", "\"Licence identifier: LicenseRef-ct2kestrix-Lucent-Bell\" names a licence that no row of "
              "components.py or licensed_objects.py has"]),
            ("no text under it", real + "\n" + line.replace("Lucent", "Keith-Marshall"),
             ["LicenseRef-ct2kestrix-Keith-Marshall is named on two \"Licence identifier:\" lines",
              "\"Licence identifier: LicenseRef-ct2kestrix-Keith-Marshall\" has no indented text under it"]),
        ]
        for name, text, wanted in cases:
            self.assertEqual(check_notices.identifier_faults(text), wanted, name)


# The rows of licensed_objects.py that the executables do not link: the
# notices do not name them (the release's check fails the day a link
# takes one).
NOT_LINKED = {("libstdc++.a", "floating_from_chars.o")}  # std::from_chars of a floating type


class TheProjectsNotices(unittest.TestCase):
    def test_every_row_linked_is_named(self):
        notices = pathlib.Path(__file__).parents[2].joinpath("THIRD-PARTY-NOTICES.txt").read_text()
        rows = {(archive, member) for archive, member, _, _ in check_notices.OBJECTS}
        self.assertLessEqual(NOT_LINKED, rows)
        for archive, member in sorted(rows):
            map_text = ("Archive member included to satisfy reference by file (symbol)\n\n"
                        "/usr/lib/gcc/x/12-posix/%s(%s)\n       main.o (f)\n" % (archive, member))
            found = [p.rsplit("/", 1)[1] for p, _ in check_notices.uncovered(map_text, notices)]
            found += [check_notices.member_name(a, m)
                      for a, m, _ in check_notices.unnamed_members(map_text, notices)]
            wanted = ["%s(%s)" % (archive, member)] if (archive, member) in NOT_LINKED else []
            self.assertEqual(found, wanted, (archive, member))


if __name__ == "__main__":
    unittest.main()
