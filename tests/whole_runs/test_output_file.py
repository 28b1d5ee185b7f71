"""The output appears whole or not at all, under its name or a link: runs
killed part-way, devices, permissions, other users' files."""
import os
import random
import signal
import stat
import subprocess
import sys
import time

import pytest

from whole_run import (COMMAND, ENVIRONMENT, LINE_K0ABC, MARKER, WINDOWS, Case, PseudoTerminal, ct,
                       is_temporary, small_v8_log)

NOBODY = 65534  # the user and group nobody


def run_as_nobody_where_root():
    """A preexec_fn that drops root's rights, so that file permissions hold."""
    if os.geteuid() != 0:
        return None

    def drop():
        os.setgroups([])
        os.setgid(NOBODY)
        os.setuid(NOBODY)
    return drop


class OutputFileTest(Case):
    @pytest.fixture(autouse=True)
    def _linux(self):
        if WINDOWS or not sys.platform.startswith("linux"):
            pytest.skip("Linux links, devices, permissions and signals")

    # The complete output of the big log, and the time below which its
    # conversion is killed: measured by the first case that needs them,
    # narrowed by each case as it goes.
    _complete = None
    _window = None

    def big_log(self):
        """A log of 250,000 QSOs, long enough to be killed part-way, in the
        case's folder as big.bin; returns its complete output."""
        records = small_v8_log(4096)[1024:]
        self.write("big.bin", ct.v8_header("CT 8.22", "N0CALL", 0, 1) + records * 61)
        if OutputFileTest._complete is None:
            durations = []
            for _ in range(2):
                started = time.monotonic()
                run = self.run_converter(MARKER, "big")
                durations.append(time.monotonic() - started)
                assert run.status == 0
            complete = (self.dir / "big.c2k").read_bytes()
            assert complete.count(b"\r\n") == 4096 * 61
            OutputFileTest._complete, OutputFileTest._window = complete, min(durations)
        return OutputFileTest._complete

    @pytest.mark.parametrize("before", [pytest.param(None, id="no earlier output"),
                                        pytest.param(b"earlier conversion\r\n",
                                                     id="earlier output")])
    def test_killed_conversion_leaves_earlier_or_complete_output(self, before):
        complete = self.big_log()
        # Each run is killed at a random moment below the window; a run that
        # ends first narrows it, so that on a machine of any speed two dozen
        # runs are killed part-way.
        rng = random.Random(1994 if before is None else 1995)
        killed = attempts = 0
        while killed < 24 and attempts < 100:
            attempts += 1
            for path in self.dir.iterdir():
                if path.name != "big.bin":
                    path.unlink()
            if before is not None:
                self.write("big.c2k", before)
            delay = rng.uniform(0, OutputFileTest._window)
            process = subprocess.Popen(COMMAND + [MARKER, "big"], cwd=self.dir, env=ENVIRONMENT,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(delay)
            process.kill()
            status = process.wait()
            if status == -signal.SIGKILL:
                killed += 1
            else:
                OutputFileTest._window *= 0.8
            output = self.dir / "big.c2k"
            held = output.read_bytes() if output.exists() else None
            state = ("nothing" if held is None else "the earlier output" if held == before
                     else "the complete output" if held == complete
                     else "%d bytes of another output" % len(held))
            what = "killed after %.3f s (status %d) with %s before: %s under its name" % (
                delay, status, "nothing" if before is None else "an earlier output", state)
            assert state in ("nothing" if before is None else "the earlier output",
                             "the complete output"), what
            if status == 0:
                assert state == "the complete output", what
            others = [p.name for p in self.dir.iterdir() if p.name not in ("big.bin", "big.c2k")]
            assert all(is_temporary(name) for name in others), (others, what)
        assert killed == 24, "only %d of %d runs were killed part-way" % (killed, attempts)

    def test_device_is_written_in_place(self):
        os.symlink("/dev/null", self.dir / "OUT.c2k")
        self.write("CQWW.bin", small_v8_log(300))
        run = self.run_converter(MARKER, "CQWW", "OUT")
        assert run.status == 0, run.stdout
        assert os.readlink(self.dir / "OUT.c2k") == "/dev/null"
        assert stat.S_ISCHR(os.stat("/dev/null").st_mode)
        assert self.files() == ["CQWW.bin", "OUT.c2k"]

    def test_serial_port_is_never_opened(self):
        # A pseudo-terminal stands in for a radio's serial port, whose open
        # alone may raise the lines that key the transmitter: as the output
        # and as the log, by a link and by its own name (with a dot, so
        # that nothing is appended), it is refused from stat() before any
        # open. Nothing reads, writes or opens it, which inotify would see.
        port = PseudoTerminal()
        self.add_cleanup(port.close)
        self.write("CQWW.bin", small_v8_log(1))
        os.symlink(port.name, self.dir / "PORT.c2k")
        os.symlink(port.name, self.dir / "PORT.bin")
        dotted = port.name.replace("/dev/", "/dev/./", 1)
        before = self.files()
        port.watch()
        self.assert_refused_unopened(port, [(["CQWW", "PORT"], "PORT.c2k"), (["CQWW", dotted], dotted),
                                            (["PORT"], "PORT.bin"), ([dotted, "OUT"], dotted)])
        assert self.files() == before

    @pytest.mark.parametrize("folder_mode, earlier", [
        # permissions of the folder, of an earlier output, None when there
        # is none, or "folder" when the output name is one
        pytest.param(0o777, 0o444, id="read-only file"),
        pytest.param(0o777, "folder", id="folder"),
        pytest.param(0o555, None, id="read-only folder, new file"),
        # Nothing could be put beside the file and renamed over it.
        pytest.param(0o555, 0o666, id="read-only folder, writable file"),
    ])
    def test_outputs_that_cannot_be_written_are_refused_before_converting(self, folder_mode,
                                                                           earlier):
        log = small_v8_log(1)
        self.dir.chmod(0o777)  # reachable when the run drops root's rights
        self.write("CQWW.bin", log)
        if earlier == "folder":
            (self.dir / "CQWW.c2k").mkdir()
        elif earlier is not None:
            self.write("CQWW.c2k", b"earlier\r\n").chmod(earlier)
        # A refused run removes nothing, not even what a killed run left,
        # which the run could remove (it may write it, and, but in a
        # read-only folder, remove it).
        self.write("CQWW.c2k.12.tmp", b"left by a killed run").chmod(0o666)
        self.dir.chmod(folder_mode)
        try:
            run = self.run_converter(MARKER, "CQWW", preexec_fn=run_as_nobody_where_root())
        finally:
            self.dir.chmod(0o777)
        assert run.status == 2
        assert run.stdout == b"Could not open file: CQWW.c2k\n"
        assert run.stderr == b""  # nothing converted
        assert self.files() == (["CQWW.bin"] + (["CQWW.c2k"] if earlier else [])
                                + ["CQWW.c2k.12.tmp"])
        self.assert_same_file(self.dir / "CQWW.c2k.12.tmp", b"left by a killed run")
        if earlier not in (None, "folder"):
            self.assert_same_file(self.dir / "CQWW.c2k", b"earlier\r\n")

    @pytest.mark.parametrize("owner, mode, removed", [
        pytest.param(NOBODY, 0o200, True, id="only its owner may write it"),
        pytest.param(0, 0o600, False,
                     id="another user's, that this one can neither read nor write"),
    ])
    def test_files_left_by_killed_runs_of_another_user(self, owner, mode, removed):
        # A run as nobody, in a folder that nobody owns, beside what a
        # killed run left: it removes a file it may only write (opened for
        # writing, it can be locked), and leaves one it can neither read nor
        # write (unlocked, that one may be a running conversion's).
        if os.geteuid() != 0:
            pytest.skip("files of another user are made as root")
        os.chown(self.dir, NOBODY, NOBODY)
        reach = subprocess.run(["sh", "-c", 'cd "$1" && test -w .', "sh", str(self.dir)],
                               preexec_fn=run_as_nobody_where_root())
        if reach.returncode != 0:
            pytest.skip("the user nobody cannot reach the test's folder %s" % self.dir)
        self.write("CQWW.bin", small_v8_log(1))
        left = self.write("CQWW.c2k.12.tmp", b"left by a killed run")
        os.chown(left, owner, owner)
        left.chmod(mode)
        run = self.run_converter(MARKER, "CQWW", preexec_fn=run_as_nobody_where_root())
        assert run.status == 0, run.stdout
        self.assert_same_file(self.dir / "CQWW.c2k", LINE_K0ABC)
        assert self.files() == ["CQWW.bin", "CQWW.c2k"] + ([] if removed else ["CQWW.c2k.12.tmp"])
        if not removed:
            self.assert_same_file(left, b"left by a killed run")

    def test_output_that_would_be_the_log_is_refused_in_a_read_only_folder(self):
        # Refused for what it is, before the output is opened: no file
        # could be made in this folder.
        log = small_v8_log(1)
        self.dir.chmod(0o777)  # reachable when the run drops root's rights
        self.write("log.dat", log)
        self.dir.chmod(0o555)
        try:
            run = self.run_converter(MARKER, "log.dat", "log.dat",
                                     preexec_fn=run_as_nobody_where_root())
        finally:
            self.dir.chmod(0o777)
        assert run.status == 2
        assert run.stdout == b"Output file is the log itself: log.dat\n"
        assert self.files() == ["log.dat"]
        self.assert_same_file(self.dir / "log.dat", log)

    @pytest.mark.parametrize("umask, earlier_mode, expected", [
        # umask, permissions of an earlier output or None, expected
        pytest.param(0o022, None, 0o644, id="new file, umask 022"),
        pytest.param(0o027, None, 0o640, id="new file, umask 027"),
        pytest.param(0o022, 0o600, 0o600, id="replaced file keeps its own"),
        pytest.param(0o077, 0o664, 0o664, id="replaced file keeps its own, wider than the umask"),
    ])
    def test_permissions(self, umask, earlier_mode, expected):
        self.write("CQWW.bin", small_v8_log(1))
        if earlier_mode is not None:
            self.write("CQWW.c2k", b"earlier\r\n").chmod(earlier_mode)
        run = self.run_converter(MARKER, "CQWW", preexec_fn=lambda: os.umask(umask))
        assert run.status == 0, run.stdout
        assert stat.S_IMODE(os.stat(self.dir / "CQWW.c2k").st_mode) == expected
        self.assert_same_file(self.dir / "CQWW.c2k", LINE_K0ABC)
