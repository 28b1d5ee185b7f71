"""Windows: a file that another program holds for a moment (a virus
scanner, the search indexer, a sync client) is waited out; one held for
good fails quickly, and the output name keeps what it held. The files are
held by tests/hold_file.cpp."""
import re
import subprocess

import pytest

from whole_run import COMMAND, ENVIRONMENT, HOLDER, LINE_K0ABC, MARKER, WINDOWS, Case, \
    small_v8_log, windows_name


class HoldTest(Case):
    @pytest.fixture(autouse=True)
    def _windows(self):
        if not (WINDOWS and HOLDER):
            pytest.skip("Windows file sharing")

    def run_held(self, held, access, sharing, hold, *args):
        """The converter started by the holder, which holds `held` open with
        the given access and sharing ("rwd" letters) for `hold` ms or, when
        that is "end", until the converter ends; the run and the seconds the
        converter ran (Wine's own start left out)."""
        command = COMMAND[:-1] + [HOLDER, held, access, sharing, str(hold),
                                  windows_name(COMMAND[-1])]
        run = self.run_converter(*args, command=command)
        match = re.search(rb"hold_file: ran for ([0-9]+) ms\n\Z", run.stderr)
        assert match is not None, run.stderr
        run.stderr = run.stderr[:match.start()]
        return run, int(match.group(1)) / 1000

    @pytest.mark.parametrize("sharing", ["rw", "r"], ids=lambda s: "sharing " + s)
    def test_earlier_output_held_for_a_moment(self, sharing):
        self.write("CQWW.bin", small_v8_log(1))
        self.write("CQWW.c2k", b"earlier\r\n")
        run, _ = self.run_held("CQWW.c2k", "r", sharing, 300, MARKER, "CQWW")
        assert run.status == 0, run.stdout
        assert run.stdout == b"Contest is CQWW, Operator is N0CALL, CT 8.22\n"
        assert run.stderr == b"\r   1 QSOs converted\n"
        self.assert_same_file(self.dir / "CQWW.c2k", LINE_K0ABC)
        assert self.files() == ["CQWW.bin", "CQWW.c2k"]

    # Shared for deletion too, it still cannot be replaced on Windows 7.
    @pytest.mark.parametrize("sharing", ["rw", "r", "rwd"], ids=lambda s: "sharing " + s)
    def test_earlier_output_held_for_good(self, sharing):
        self.write("CQWW.bin", small_v8_log(1))
        self.write("CQWW.c2k", b"earlier\r\n")
        run, seconds = self.run_held("CQWW.c2k", "r", sharing, "end", MARKER, "CQWW")
        assert run.status in (2, 3)
        assert run.stdout.splitlines()[-1] == (b"Could not open file: CQWW.c2k"
                                               if run.status == 2 else b"Could not write file: CQWW.c2k")
        assert run.stderr == b""  # nothing converted
        # Waited out for about two seconds, not ten: within bounds that a
        # busy machine keeps (a loaded one measured 3.1 to 3.5 s).
        assert seconds > 1.5
        assert seconds < 6.0
        self.assert_same_file(self.dir / "CQWW.c2k", b"earlier\r\n")
        assert self.files() == ["CQWW.bin", "CQWW.c2k"]

    @pytest.mark.parametrize("access, sharing", [
        pytest.param("w", "rd", id="its writing handle"),
        pytest.param("r", "rwd", id="its second handle, kept until the rename"),
    ])
    def test_temporary_file_held_as_a_running_conversion_holds_it_is_kept(self, access, sharing):
        self.write("CQWW.bin", small_v8_log(1))
        self.write("CQWW.c2k.12.tmp", b"being written")
        self.write("CQWW.c2k.13.tmp", b"left by a killed run")
        run, _ = self.run_held("CQWW.c2k.12.tmp", access, sharing, "end", MARKER, "CQWW")
        assert run.status == 0, run.stdout
        self.assert_same_file(self.dir / "CQWW.c2k", LINE_K0ABC)
        assert self.files() == ["CQWW.bin", "CQWW.c2k", "CQWW.c2k.12.tmp"]
        self.assert_same_file(self.dir / "CQWW.c2k.12.tmp", b"being written")

    @pytest.mark.parametrize("access, sharing, hold", [
        pytest.param("rw", "rw", "end", id="open in a running logger"),
        pytest.param("r", "-", 300, id="read by a scanner for a moment"),
    ])
    def test_held_log(self, access, sharing, hold):
        log = small_v8_log(1)
        self.write("CQWW.bin", log)
        run, _ = self.run_held("CQWW.bin", access, sharing, hold, MARKER, "CQWW")
        assert run.status == 0, run.stdout
        self.assert_same_file(self.dir / "CQWW.c2k", LINE_K0ABC)
        assert self.files() == ["CQWW.bin", "CQWW.c2k"]
        self.assert_same_file(self.dir / "CQWW.bin", log)

    def test_hidden_output_stays_hidden(self):
        def attributes(name):
            shown = subprocess.run(COMMAND[:-1] + ["attrib", name], cwd=self.dir,
                                   capture_output=True, env=ENVIRONMENT, timeout=60).stdout
            # "A    H       Z:\...\CQWW.c2k": the letters before the name.
            return shown.split(b":", 1)[0][:-1].split()

        self.write("CQWW.bin", small_v8_log(1))
        self.write("CQWW.c2k", b"earlier\r\n")
        subprocess.run(COMMAND[:-1] + ["attrib", "+h", "CQWW.c2k"], cwd=self.dir, check=True,
                       capture_output=True, env=ENVIRONMENT, timeout=60)
        assert b"H" in attributes("CQWW.c2k")
        run = self.run_converter(MARKER, "CQWW")
        assert run.status == 0, run.stdout
        self.assert_same_file(self.dir / "CQWW.c2k", LINE_K0ABC)
        assert b"H" in attributes("CQWW.c2k")
        assert self.files() == ["CQWW.bin", "CQWW.c2k"]
