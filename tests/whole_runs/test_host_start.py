"""Windows: the converter started as the host's guide says (no console,
standard input from NUL, both pipes read at once, only those handles
inherited, a time limit), by tests/start_converter.cpp."""
import pathlib
import re
import subprocess
import tempfile

import pytest

from whole_run import BANNER, COMMAND, ENVIRONMENT, HOLDER, LINE_K0ABC, MARKER, STARTER, WINDOWS, \
    Case, ct, small_v8_log, windows_name


class Started:
    """One run of the converter by start_converter: its exit status, whether
    it was ended at the time limit, the milliseconds it took, and the exact
    bytes of its standard output and standard error."""

    def __init__(self, report, out, err):
        match = re.search(rb"status=([0-9]+) timed_out=([01]) ms=([0-9]+)"
                          rb"(?: stray_inherited=([01]))?\r?\n\Z", report)
        if match is None:
            raise AssertionError("start_converter reported %r" % report)
        self.status = int(match.group(1))
        self.timed_out = match.group(2) == b"1"
        self.ms = int(match.group(3))
        self.stray_inherited = None if match.group(4) is None else match.group(4) == b"1"
        self.stdout, self.stderr = out, err


# The banner as the Windows C runtime writes it to a pipe: with CR LF.
BANNER_CRLF = re.compile(BANNER.pattern.replace(rb"\n", rb"\r\n"))
ERROR_TIMEOUT = 1460  # the exit status start_converter gives TerminateProcess


class HostStartTest(Case):
    @pytest.fixture(autouse=True)
    def _windows(self):
        if not (WINDOWS and STARTER):
            pytest.skip("Windows process start")
        with tempfile.TemporaryDirectory() as captured:
            self.captured = pathlib.Path(captured)
            yield

    def start(self, *args, limit=60000, options=(), hold=None):
        """The converter started with `args` (the marker and names), its run
        ended after `limit` ms; `hold` is (file, access, sharing), a file that
        tests/hold_file.cpp holds open until the run has ended."""
        out, err = self.captured / "stdout", self.captured / "stderr"
        starter = [*options, str(limit), windows_name(out), windows_name(err),
                   windows_name(COMMAND[-1]), *args]
        if hold:
            command = COMMAND[:-1] + [HOLDER, *hold, "end", windows_name(STARTER)] + starter
        else:
            command = COMMAND[:-1] + [STARTER] + starter
        process = subprocess.run(command, cwd=self.dir, capture_output=True, timeout=120,
                                 env=ENVIRONMENT)
        assert process.returncode == 0, process.stderr
        return Started(process.stdout, out.read_bytes(), err.read_bytes())

    def pipe_capacity(self):
        """The bytes a pipe from CreatePipe with size 0 takes before its
        writer waits."""
        process = subprocess.run(COMMAND[:-1] + [STARTER, "--pipe-capacity"], capture_output=True,
                                 timeout=60, env=ENVIRONMENT, check=True)
        return int(re.fullmatch(rb"capacity=([0-9]+)\r?\n", process.stdout).group(1))

    @pytest.mark.parametrize("stderr, expected", [
        pytest.param("pipe", b"\r 100 QSOs converted\r 200 QSOs converted\r 250 QSOs converted\r\n",
                     id="standard error to a pipe"),
        pytest.param("nul", b"", id="standard error to NUL"),
    ])
    def test_conversion(self, stderr, expected):
        self.write("CQWW.bin", small_v8_log(250))
        info = b"Contest is CQWW, Operator is N0CALL, CT 8.22\r\n"
        run = self.start(MARKER, windows_name(self.dir / "CQWW.bin"),
                         windows_name(self.dir / "CQWW.c2k"), options=["--stderr", stderr])
        assert (run.status, run.timed_out) == (0, False), run.stdout
        match = BANNER_CRLF.match(run.stdout)
        assert match is not None, run.stdout
        assert run.stdout[match.end():] == info
        assert run.stderr == expected
        written = (self.dir / "CQWW.c2k").read_bytes()
        assert written.startswith(LINE_K0ABC), written[:200]
        assert written.count(b"\r\n") == 250
        assert self.files() == ["CQWW.bin", "CQWW.c2k"]

    @pytest.mark.parametrize("log, output, status, shown", [
        # log, output, exit status, name in the message
        pytest.param("missing.bin", "CQWW.c2k", 2, "missing.bin", id="missing log"),
        pytest.param("CQWW.bin", "none/CQWW.c2k", 2, "none/CQWW.c2k",
                     id="output in a missing folder"),
    ])
    def test_failure_is_the_last_line_of_standard_output(self, log, output, status, shown):
        self.write("CQWW.bin", small_v8_log(1))
        run = self.start(MARKER, windows_name(self.dir / log), windows_name(self.dir / output))
        assert (run.status, run.timed_out) == (status, False), run.stdout
        assert BANNER_CRLF.match(run.stdout), run.stdout
        assert run.stdout.endswith(
            b"\r\n\r\nCould not open file: " + windows_name(self.dir / shown).encode() + b"\r\n"), \
            run.stdout
        assert run.stderr == b""
        assert self.files() == ["CQWW.bin"]

    def test_standard_error_beyond_a_pipe(self):
        # About 0.21 bytes of count per QSO: 25,000 QSOs write over 5 KB.
        with open(self.dir / "CQWW.bin", "wb") as log:
            ct.write_log(log, 8, 0, 1, 25000, seed=3)
        capacity = self.pipe_capacity()
        names = (MARKER, windows_name(self.dir / "CQWW.bin"), windows_name(self.dir / "CQWW.c2k"))
        run = self.start(*names)
        assert (run.status, run.timed_out) == (0, False), run.stdout
        assert len(run.stderr) > capacity
        assert run.stderr.endswith(b"\r25000 QSOs converted\r25000 QSOs converted\r\n"), \
            run.stderr[-100:]
        assert len((self.dir / "CQWW.c2k").read_bytes().split(b"\r\n")) == 25001
        # The same run with standard error read only after standard output
        # has ended. The count goes out after each block of 4096 QSOs: once
        # the pipe is full, the converter waits part-way until it is ended,
        # and the output name keeps what it held (nothing).
        (self.dir / "CQWW.c2k").unlink()
        run = self.start(*names, limit=1000, options=["--stderr", "after"])
        assert (run.status, run.timed_out) == (ERROR_TIMEOUT, True)
        assert len(run.stderr) > 0
        assert len(run.stderr) <= capacity
        assert not (self.dir / "CQWW.c2k").exists()

    def test_standard_error_to_nul_goes_out_in_blocks(self):
        # Unbuffered, standard error to NUL went out a byte at a time under
        # Wine: 300,000 QSOs took about 3 s instead of a tenth of that.
        records = small_v8_log(1000)[1024:]
        self.write("CQWW.bin", ct.v8_header("CT 8.22", "N0CALL", 0, 1) + records * 300)
        run = self.start(MARKER, windows_name(self.dir / "CQWW.bin"),
                         windows_name(self.dir / "CQWW.c2k"), options=["--stderr", "nul"])
        assert (run.status, run.timed_out) == (0, False), run.stdout
        assert run.ms < 1500
        assert (self.dir / "CQWW.c2k").stat().st_size == 300000 * len(LINE_K0ABC)

    def test_time_limit_ends_a_run_that_meets_a_held_output(self):
        # The earlier output held for good: the converter would wait for it
        # for two seconds; ended after a tenth of that, it leaves it as it was.
        self.write("CQWW.bin", small_v8_log(1))
        self.write("CQWW.c2k", b"earlier\r\n")
        run = self.start(MARKER, windows_name(self.dir / "CQWW.bin"), windows_name(self.dir / "CQWW.c2k"),
                         limit=200, hold=(windows_name(self.dir / "CQWW.c2k"), "r", "rw"))
        assert (run.status, run.timed_out) == (ERROR_TIMEOUT, True), run.stdout
        # Ended at the limit, not by the converter itself, whose pauses
        # alone take two seconds however busy the machine.
        assert run.ms < 2000
        self.assert_same_file(self.dir / "CQWW.c2k", b"earlier\r\n")

    @pytest.mark.parametrize("options, inherited", [
        pytest.param(["--no-handle-list"], True, id="no handle list"),
        pytest.param([], False, id="handle list"),
    ])
    def test_only_the_listed_handles_are_inherited(self, options, inherited):
        self.write("CQWW.bin", small_v8_log(1))
        run = self.start(MARKER, windows_name(self.dir / "CQWW.bin"),
                         options=options + ["--stray-handle"])
        assert run.status == 0, run.stdout
        assert run.stray_inherited is inherited

    @pytest.mark.parametrize("output", [None, "OUT.c2k"],
                             ids=["output derived from the log", "output named"])
    def test_log_without_extension_reached_through_a_dot_folder(self, output):
        # A log named CQWW, no extension: Logs\.\CQWW holds a dot, so no
        # ".bin" is added; the default output is CQWW.c2k beside it.
        self.write("Logs/CQWW", small_v8_log(1))
        logs = windows_name(self.dir / "Logs")
        run = self.start(MARKER, logs + "\\.\\CQWW", *([logs + "\\" + output] if output else []))
        written = output or "CQWW.c2k"
        assert run.status == 0, run.stdout
        self.assert_same_file(self.dir / "Logs" / written, LINE_K0ABC)
        assert self.files() == ["Logs", "Logs/CQWW", "Logs/" + written]
