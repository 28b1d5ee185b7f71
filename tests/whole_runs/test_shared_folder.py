"""Windows: runs that share a folder but no Wine server, a Windows run in
another Wine prefix or a run of the Linux build, never remove a running
conversion's temporary file, and still remove a killed run's.

A conversion is held half-way by its count going to a pipe of one page
that nobody reads. tools/ci/check_windows.sh names the other prefix
(CT2KESTRIX_OTHER_WINEPREFIX, a copy of the prefix the tests run in) and
the Linux executable (CT2KESTRIX_LINUX_EXECUTABLE), built with the same
marker."""
import os

import pytest

from whole_run import COMMAND, ENVIRONMENT, LINE_K0ABC, MARKER, WINDOWS, Case, small_v8_log

OTHER_PREFIX = os.environ.get("CT2KESTRIX_OTHER_WINEPREFIX", "")
LINUX = os.environ.get("CT2KESTRIX_LINUX_EXECUTABLE", "")


def runner(kind):
    """The command and environment of a run: "windows" in the tests' own
    Wine prefix, "other prefix" in another one, or "linux"."""
    if kind == "windows":
        return COMMAND, ENVIRONMENT
    if kind == "other prefix":
        return COMMAND, dict(ENVIRONMENT, WINEPREFIX=OTHER_PREFIX)
    return [LINUX], ENVIRONMENT


# The run that is held or killed, and the run that converts meanwhile.
PAIRS = [
    pytest.param("windows", "other prefix", id="windows beside another prefix"),
    pytest.param("windows", "linux", id="windows beside linux"),
    pytest.param("linux", "windows", id="linux beside windows"),
]


class SharedFolderTest(Case):
    @pytest.fixture(autouse=True)
    def _runners(self):
        if not WINDOWS:
            pytest.skip("a Windows executable under Wine")
        if not (OTHER_PREFIX and LINUX):
            pytest.skip("no other Wine prefix or Linux executable named (tools/ci/check_windows.sh)")

    def start_stopped(self, kind):
        """A conversion of that kind that stops half-way (Case.start_stopped)."""
        return super().start_stopped(*runner(kind))

    def convert_other_log(self, kind):
        """A run of another kind for the same output, of a log of one QSO."""
        self.write("ONE.bin", small_v8_log(1))
        command, environment = runner(kind)
        run = self.run_converter(MARKER, "ONE", "CQWW.c2k", command=command,
                                 environment=environment)
        assert run.status == 0, run.stdout
        self.assert_same_file(self.dir / "CQWW.c2k", LINE_K0ABC)

    @pytest.mark.parametrize("held, beside", PAIRS)
    def test_running_conversion_keeps_its_file_and_ends_whole(self, held, beside):
        process, temporary = self.start_stopped(held)
        written = (self.dir / temporary).stat().st_size
        self.convert_other_log(beside)
        assert self.files() == sorted(["CQWW.bin", "CQWW.c2k", "ONE.bin", temporary])
        assert (self.dir / temporary).stat().st_size >= written
        self.finish_stopped(process, windows=held != "linux")
        assert self.files() == ["CQWW.bin", "CQWW.c2k", "ONE.bin"]

    @pytest.mark.parametrize("held, beside", PAIRS)
    def test_killed_runs_file_is_removed(self, held, beside):
        process, temporary = self.start_stopped(held)
        self.kill(process)
        assert self.files() == ["CQWW.bin", temporary]
        self.convert_other_log(beside)
        assert self.files() == ["CQWW.bin", "CQWW.c2k", "ONE.bin"]
