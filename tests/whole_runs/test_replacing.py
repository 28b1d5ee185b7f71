"""Windows: the new file takes the output's name in one rename, and the
output name holds the earlier file or the whole new one whatever befalls
that step: refused for good, the run killed by the host's time-out just
before or just after it, or a share where the user may change files but
not their permissions. The converter answers as Windows may where Wine
never does (tests/answering_converter.cpp)."""
import pytest

from whole_run import ANSWERING, LINE_K0ABC, MARKER, WINDOWS, Case, is_temporary, small_v8_log

KILLED = 9  # the exit status that the answering converter's kill gives


class ReplacingTest(Case):
    @pytest.fixture(autouse=True)
    def _windows(self):
        if not (WINDOWS and ANSWERING):
            pytest.skip("Windows calls answered as Windows documents them")

    def convert_again(self):
        """The next run for the same output, as the host would start it."""
        run = self.run_converter(MARKER, "CQWW")
        assert run.status == 0, run.stdout
        self.assert_same_file(self.dir / "CQWW.c2k", LINE_K0ABC)
        assert self.files() == ["CQWW.bin", "CQWW.c2k"]

    @pytest.mark.parametrize("earlier", [b"earlier\r\n", None], ids=["earlier output", "new output"])
    def test_rename_refused_for_good(self, earlier):
        self.write("CQWW.bin", small_v8_log(1))
        if earlier is not None:
            self.write("CQWW.c2k", earlier)
        run = self.run_answering(["rename-refused"], MARKER, "CQWW")
        assert run.status == 3
        assert run.stdout.splitlines()[-1] == b"Could not write file: CQWW.c2k"
        if earlier is not None:
            self.assert_same_file(self.dir / "CQWW.c2k", earlier)
            assert self.files() == ["CQWW.bin", "CQWW.c2k"]
        else:
            assert self.files() == ["CQWW.bin"]

    def test_killed_before_the_rename(self):
        # The whole conversion is written and given what the earlier output
        # had, but has not taken its name: the output is the earlier one, and
        # the killed run's file is removed by the next run.
        self.write("CQWW.bin", small_v8_log(1))
        self.write("CQWW.c2k", b"earlier\r\n")
        run = self.run_answering(["killed-before-rename"], MARKER, "CQWW")
        assert run.status == KILLED, run.stdout
        self.assert_same_file(self.dir / "CQWW.c2k", b"earlier\r\n")
        left = [name for name in self.files() if is_temporary(name)]
        assert len(left) == 1, self.files()
        assert self.files() == sorted(["CQWW.bin", "CQWW.c2k"] + left)
        self.assert_same_file(self.dir / left[0], LINE_K0ABC)
        self.convert_again()

    def test_killed_after_the_rename(self):
        self.write("CQWW.bin", small_v8_log(1))
        self.write("CQWW.c2k", b"earlier\r\n")
        run = self.run_answering(["killed-after-rename"], MARKER, "CQWW")
        assert run.status == KILLED, run.stdout
        self.assert_same_file(self.dir / "CQWW.c2k", LINE_K0ABC)
        assert self.files() == ["CQWW.bin", "CQWW.c2k"]

    def test_share_where_permissions_may_not_be_changed(self):
        # Every later conversion replaces the earlier one, as the first made
        # it: the new file keeps what a new file there gets.
        self.write("CQWW.bin", small_v8_log(1))
        for conversion in ("first", "second", "third"):
            run = self.run_answering(["permissions-refused"], MARKER, "CQWW")
            assert run.status == 0, (conversion, run.stdout)
            self.assert_same_file(self.dir / "CQWW.c2k", LINE_K0ABC)
            assert self.files() == ["CQWW.bin", "CQWW.c2k"], conversion
