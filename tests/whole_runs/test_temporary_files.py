"""A killed run's temporary file is removed by the next run for the same
output; a running conversion's never is, and that run ends whole."""
import fcntl
import os
import subprocess

import pytest

from whole_run import COMMAND, ENVIRONMENT, LINE_K0ABC, MARKER, WINDOWS, Case, ct, is_temporary, \
    small_v8_log


class TemporaryFileTest(Case):
    RECORDS = 40000
    log = ct.v8_header("CT 8.22", "N0CALL", 0, 1) + small_v8_log(1000)[1024:] * (RECORDS // 1000)

    @pytest.fixture(autouse=True)
    def _pipe_size(self):
        if not hasattr(fcntl, "F_SETPIPE_SZ"):
            pytest.skip("a pipe's size cannot be set here")

    def start_stopped(self):
        """A conversion of CQWW.bin into CQWW.c2k that stops half-way: its
        count goes to a pipe of one page that nobody reads, so it waits at
        the full pipe long before its last QSO. Returned once it has made
        its temporary file and converted its first QSOs."""
        self.write("CQWW.bin", self.log)
        # Made small before the run starts: a pipe that holds more than the
        # new size can no longer be made smaller (EBUSY).
        reader, writer = os.pipe()
        fcntl.fcntl(writer, fcntl.F_SETPIPE_SZ, 4096)
        try:
            process = subprocess.Popen(COMMAND + [MARKER, "CQWW"], cwd=self.dir, env=ENVIRONMENT,
                                       stdout=subprocess.PIPE, stderr=writer)
        except BaseException:
            os.close(reader)
            raise
        finally:
            os.close(writer)
        process.stderr = open(reader, "rb", buffering=0)  # read as Popen's own pipe is
        self.add_cleanup(self.kill, process)
        seen = b""
        while b"QSOs converted" not in seen:
            chunk = os.read(process.stderr.fileno(), 64)
            assert chunk != b"", "the conversion ended at once"
            seen += chunk
        temporaries = [name for name in self.files() if is_temporary(name)]
        assert len(temporaries) == 1, self.files()
        assert process.poll() is None
        return process, temporaries[0]

    @staticmethod
    def kill(process):
        """Kills the run and lets go of its pipes unread: Wine's server may
        keep them open for a while after the process has gone."""
        if process.poll() is None:
            process.kill()
        process.wait()
        process.stdout.close()
        process.stderr.close()

    def convert_other_log(self):
        """Another run for the same output, of a log of one QSO."""
        self.write("ONE.bin", small_v8_log(1))
        run = self.run_converter(MARKER, "ONE", "CQWW.c2k")
        assert run.status == 0, run.stdout
        self.assert_same_file(self.dir / "CQWW.c2k", LINE_K0ABC)

    def test_killed_run_leaves_a_file_that_the_next_run_removes(self):
        process, temporary = self.start_stopped()
        self.kill(process)
        assert self.files() == ["CQWW.bin", temporary]
        look_alikes = ["CQWW.c2k.abc.tmp", "CQWW.c2k.12.tmp.keep", "OTHER.c2k.12.tmp",
                       "XCQWW.c2k.12.tmp"]
        for name in look_alikes:
            self.write(name, b"kept")
        self.write("CQWW.c2k.12-3.tmp", b"left by another killed run")
        self.convert_other_log()
        assert self.files() == sorted(["CQWW.bin", "CQWW.c2k", "ONE.bin"] + look_alikes)
        for name in look_alikes:
            self.assert_same_file(self.dir / name, b"kept")

    def test_stopped_run_keeps_its_file_and_ends_whole(self):
        process, temporary = self.start_stopped()
        written = (self.dir / temporary).stat().st_size
        self.convert_other_log()
        assert self.files() == sorted(["CQWW.bin", "CQWW.c2k", "ONE.bin", temporary])
        assert (self.dir / temporary).stat().st_size >= written
        # Let it go on: it reads the rest of the log and replaces the output.
        out, err = process.communicate(timeout=120)
        assert process.returncode == 0, out
        assert err.endswith(b"%d QSOs converted" % self.RECORDS
                            + (b"\r\n" if WINDOWS else b"\n")), err[-60:]
        assert self.files() == ["CQWW.bin", "CQWW.c2k", "ONE.bin"]
        lines = (self.dir / "CQWW.c2k").read_bytes().split(b"\r\n")
        assert len(lines) == self.RECORDS + 1
        assert lines[0] + b"\r\n" == LINE_K0ABC
        assert lines[-1] == b""
