"""The comparison that every whole run's output goes through: where two
files first differ, and what a failed case keeps and says."""
import os
import subprocess
import sys
import textwrap

import pytest

from whole_run import HERE, Case  # and tools/testdata on the module path
from first_difference import described, first_difference

LINES = b"1994072017:00  K0ABC\r\n1994072017:01  K1ABC\r\n1994072017:02  K2ABC\r\n"


class FileComparisonTest(Case):
    @pytest.mark.parametrize("actual, expected, where", [
        # actual bytes, expected bytes, (line, column) of the first difference
        pytest.param(LINES, LINES, None, id="same"),
        pytest.param(LINES.replace(b"K2", b"K9"), LINES, (3, 17), id="inside the third line"),
        pytest.param(b"X" + LINES[1:], LINES, (1, 1), id="first byte"),
        pytest.param(LINES.replace(b"01  K1ABC\r", b"01  K1ABC\n"), LINES, (2, 21),
                     id="LF for the CR of a CR LF"),
        pytest.param(LINES[:44], LINES, (3, 1), id="actual ends after a line"),
        pytest.param(LINES[:50], LINES, (3, 7), id="actual ends inside a line"),
        pytest.param(LINES + b"more", LINES, (4, 1), id="actual goes on"),
        pytest.param(b"", LINES, (1, 1), id="actual empty"),
        # Past the first blocks that are compared whole.
        pytest.param(b"a\n" * 70000 + b"b\n", b"a\n" * 70001, (70001, 1), id="line 70001"),
        pytest.param(b"x" * 65536 + b"y", b"x" * 65537, (1, 65537), id="first byte after a block"),
        pytest.param(b"x" * 65535 + b"y" + b"x", b"x" * 65537, (1, 65536),
                     id="last byte of a block"),
    ])
    def test_first_difference(self, actual, expected, where):
        found = first_difference(actual, expected)
        assert (found and found[:2]) == where

    def test_both_lines_shown_with_a_caret_under_the_difference(self):
        text = described(LINES.replace(b"K2", b"K9"), LINES, "OUT.c2k", "tests/golden/x.c2k")
        assert text == textwrap.dedent("""\
            first difference at line 3, column 17:
              OUT.c2k:            1994072017:02  K9ABC\\r\\n
              tests/golden/x.c2k: 1994072017:02  K2ABC\\r\\n
                                                  ^""")
        text = described(LINES[:44], LINES)
        assert text.splitlines()[1:] == ["  actual:   (the file ends before this line)",
                                         "  expected: 1994072017:02  K2ABC\\r\\n",
                                         "            ^"]

    def test_failed_case_says_where_and_keeps_its_files(self):
        # A case of its own, run by pytest with the whole runs' set-up: its
        # output differs at line 2, column 6.
        self.write("test_kept.py", textwrap.dedent("""\
            from whole_run import Case

            class KeptTest(Case):
                def test_output(self):
                    self.write("sub/OUT.c2k", b"line one\\r\\nline two\\r\\n")
                    self.write("other.txt", b"beside it")
                    self.assert_same_file(self.dir / "sub/OUT.c2k", b"line one\\r\\nline 2wo\\r\\n")
            """).encode())
        kept = self.dir / "kept"
        process = subprocess.run(
            [sys.executable, "-m", "pytest", "-c", str(HERE / "pytest.ini"), "-p", "conftest",
             "--rootdir", str(self.dir), "--confcutdir", str(self.dir), "test_kept.py",
             "--executable", "ct2kestrix", "--marker", "KXIMPORT", "--kept-dir", str(kept)],
            cwd=self.dir, capture_output=True, text=True, timeout=60,
            env=dict(os.environ, PYTHONPATH=str(HERE)))
        assert process.returncode == 1, process.stdout + process.stderr
        case = kept / "KeptTest" / "test_output"
        for line in ["sub/OUT.c2k is not as expected: first difference at line 2, column 6:",
                     "sub/OUT.c2k: line two\\r\\n",
                     "expected:    line 2wo\\r\\n",
                     "the file is kept as %s" % (case / "sub" / "OUT.c2k"),
                     "the case's folder is kept as %s" % case]:
            assert line in process.stdout
        assert (case / "sub" / "OUT.c2k").read_bytes() == b"line one\r\nline two\r\n"
        assert (case / "other.txt").read_bytes() == b"beside it"
