"""Failures the host must see: a message, a non-zero status, and the output
name holding what it held before the run."""
import os
import resource
import signal
import stat
import subprocess
import sys

import pytest

from whole_run import MARKER, WINDOWS, Case, small_v8_log

EARLIER = [pytest.param(None, id="no earlier output"),
           pytest.param(b"earlier conversion\r\n", id="earlier output")]


def limit_file_size(size):
    """A preexec_fn under which writing a file past `size` bytes fails."""
    def limit():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))
    return limit


class FaultTest(Case):
    @pytest.fixture(autouse=True)
    def _linux(self):
        if not sys.platform.startswith("linux"):
            pytest.skip("Linux files and limits")

    def assert_kept(self, folder, output, earlier, others):
        """After a failed run: `output` in `folder` holds the earlier output,
        or is not there when there was none, and nothing else is there but
        `others` (no temporary file)."""
        expected = sorted(others + ([] if earlier is None else [output]))
        assert sorted(p.name for p in folder.iterdir()) == expected
        if earlier is not None:
            self.assert_same_file(folder / output, earlier)

    def test_write_failure_on_a_full_device(self):
        if WINDOWS:
            pytest.skip("a link to /dev/full: the Windows executable refuses Linux devices")
        log = small_v8_log(300)
        self.write("CQWW.bin", log)
        os.symlink("/dev/full", self.dir / "OUT.c2k")
        run = self.run_converter(MARKER, "CQWW", "OUT")
        assert run.status == 3
        assert run.stdout.splitlines()[-1] == b"Could not write file: OUT.c2k"
        assert stat.S_ISCHR(os.stat("/dev/full").st_mode)  # a device is never removed
        assert os.readlink(self.dir / "OUT.c2k") == "/dev/full"
        assert self.files() == ["CQWW.bin", "OUT.c2k"]
        self.assert_same_file(self.dir / "CQWW.bin", log)

    @pytest.mark.parametrize("earlier", EARLIER)
    def test_write_failure_part_way_leaves_what_was_there(self, earlier):
        # Writing fails past 64 kB, inside the first block of lines.
        log = small_v8_log(2000)
        self.write("CQWW.bin", log)
        if earlier is not None:
            self.write("CQWW.c2k", earlier)
        run = self.run_converter(MARKER, "CQWW", preexec_fn=limit_file_size(65536))
        assert run.status == 3
        assert run.stdout.splitlines()[-1] == b"Could not write file: CQWW.c2k"
        self.assert_kept(self.dir, "CQWW.c2k", earlier, ["CQWW.bin"])
        self.assert_same_file(self.dir / "CQWW.bin", log)

    @pytest.mark.parametrize("earlier", EARLIER)
    def test_full_file_system_leaves_what_was_there(self, earlier):
        # A small file system of its own, which the conversion fills. Where
        # it cannot be mounted the case skips itself, and the Windows suite
        # (tools/ci/check_windows.sh), which runs as root, fails: it is the
        # Windows executable's only full disk.
        if os.geteuid() != 0:
            pytest.skip("mounting a small file system needs root")
        disk = self.dir / "disk"
        disk.mkdir()
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", str(disk)],
                          capture_output=True).returncode != 0:
            pytest.skip("no tmpfs can be mounted here")
        # Unmounted after the case, once a failed case's folder is kept.
        self.add_cleanup(lambda: subprocess.run(["umount", str(disk)], capture_output=True))
        log = small_v8_log(2000)  # about 210 kB of lines
        self.write("CQWW.bin", log)
        if earlier is not None:
            (disk / "OUT.c2k").write_bytes(earlier)
        run = self.run_converter(MARKER, "CQWW", "disk/OUT")
        assert run.status == 3
        assert run.stdout.splitlines()[-1] == b"Could not write file: disk/OUT.c2k"
        self.assert_kept(disk, "OUT.c2k", earlier, [])
        self.assert_same_file(self.dir / "CQWW.bin", log)

    def test_device_as_log_is_refused(self):
        os.symlink("/dev/zero", self.dir / "zero.bin")  # endless
        run = self.run_converter(MARKER, "zero")
        assert run.status == 2
        assert run.stdout == b"Could not open file: zero.bin\n"
        assert self.files() == ["zero.bin"]

    @pytest.mark.parametrize("earlier", EARLIER)
    def test_read_failure_is_reported_and_leaves_no_output(self, earlier):
        if WINDOWS:
            pytest.skip("Windows cannot open a folder as a file")
        (self.dir / "logs.d").mkdir()  # reading a folder fails
        if earlier is not None:
            self.write("logs.c2k", earlier)
        run = self.run_converter(MARKER, "logs.d")
        assert run.status == 3
        assert run.stdout.splitlines()[-1] == b"Could not read file: logs.d"
        self.assert_kept(self.dir, "logs.c2k", earlier, ["logs.d"])
