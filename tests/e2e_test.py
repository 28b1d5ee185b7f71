#!/usr/bin/env python3
"""Whole runs of ct2kestrix, started the way Kestrix! starts it, on real files.

    e2e_test.py --marker KXIMPORT [--emulator CMD] [--holder EXE] [--starter EXE] -- EXECUTABLE
                [unittest options]

For a Windows executable, --holder and --starter name the test programs
tests/hold_file.cpp and tests/start_converter.cpp, built for Windows too.

The logs are built here from the record encoders of tools/testdata/make_ctlog.py; the
expected output files in tests/golden were written out by hand from the
column rules and are compared byte for byte.
"""
import argparse
import fcntl
import os
import pathlib
import random
import re
import resource
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest

HERE = pathlib.Path(__file__).resolve().parent
GOLDEN = HERE / "golden"
sys.path.insert(0, str(HERE.parent / "tools" / "testdata"))
import make_ctlog as ct  # noqa: E402

COMMAND = []      # the emulator, if any, and the executable
MARKER = ""
WINDOWS = False   # the executable is a Windows one, run through an emulator
HOLDER = ""       # Windows: tests/hold_file.cpp, which holds a file open while a program runs
STARTER = ""      # Windows: tests/start_converter.cpp, which starts the converter as a host should
# Wine takes the command line's bytes, and the Linux file names, as UTF-8
# only in a UTF-8 locale.
ENVIRONMENT = dict(os.environ, LC_ALL="C.UTF-8")

BANNER = re.compile(rb"Convert CT logs to Kestrix! - Version 2\.00\n"
                    rb"ct2kestrix - [A-Z][a-z][a-z] [ 0-9][0-9] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}\n"
                    rb"\n")
T0 = 774748800  # 1994-07-21 00:00:00 UTC


def path_name(*parts):
    """A relative file name as the host spells it on the executable's platform."""
    return ("\\" if WINDOWS else "/").join(parts)


class Run:
    def __init__(self, process):
        self.status = process.returncode
        out, err = process.stdout, process.stderr
        if WINDOWS:  # the Windows console writes text with CR LF
            out, err = out.replace(b"\r\n", b"\n"), err.replace(b"\r\n", b"\n")
        self.stderr = err
        match = BANNER.match(out)
        self.banner = match is not None
        self.stdout = out[match.end():] if match else out


class Case(unittest.TestCase):
    def setUp(self):
        self._dir = tempfile.TemporaryDirectory()
        self.dir = pathlib.Path(self._dir.name)

    def tearDown(self):
        self._dir.cleanup()

    def fresh(self):
        """An empty folder again, for the next case of a table."""
        self.tearDown()
        self.setUp()

    def run_converter(self, *args, cwd=None, preexec_fn=None, command=None):
        process = subprocess.run((command or COMMAND) + list(args), cwd=cwd or self.dir,
                                 capture_output=True,
                                 timeout=120, preexec_fn=preexec_fn, env=ENVIRONMENT)
        run = Run(process)
        self.assertTrue(run.banner, "no banner in %r (exit status %d, standard error %r)"
                        % (process.stdout[:200], process.returncode, process.stderr[:200]))
        return run

    def write(self, name, data):
        path = self.dir / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
        return path

    def files(self):
        return sorted(str(p.relative_to(self.dir)) for p in self.dir.rglob("*"))


def small_v8_log(records=2):
    return ct.v8_header("CT 8.22", "N0CALL", 0, 1) + b"".join(
        ct.v8_record("K%dABC" % i, "5", 4, 1, 599, 14025000, time=T0) for i in range(records))


LINE_K0ABC = b"1994072017:00          K0ABC       14.025CW 599599" + b" " * 44 + b" 5        \r\n"


class CommandLineTest(Case):
    def test_no_arguments_prints_usage(self):
        run = self.run_converter()
        self.assertNotEqual(run.status, 0)
        self.assertRegex(run.stdout, rb"^Usage:  \S*ct2kestrix(\.exe)? log\[\.bin\] \[output\[\.c2k\]\]\n$")
        self.assertEqual(self.files(), [])

    def test_marker_refusals(self):
        self.write("CQWW.bin", small_v8_log())
        cases = [
            # (name, first argument)
            ("other case", MARKER.lower()),
            ("cut short", MARKER[:-1]),
            ("empty", ""),
        ]
        for name, first in cases:
            with self.subTest(name):
                run = self.run_converter(first, "CQWW")
                self.assertEqual(run.status, 1)
                self.assertEqual(run.stdout, b"Program can not be run except from Kestrix!\n")
                self.assertEqual(self.files(), ["CQWW.bin"])

    def test_marker_without_log_name_prints_usage_and_opens_nothing(self):
        run = self.run_converter(MARKER)
        self.assertEqual(run.status, 1)
        self.assertTrue(run.stdout.startswith(b"Usage:  "), run.stdout)
        self.assertEqual(self.files(), [])

    def test_marker_with_text_around_it_is_accepted(self):
        self.write("CQWW.bin", small_v8_log(1))
        run = self.run_converter("/x" + MARKER + "-2", "CQWW")
        self.assertEqual(run.status, 0, run.stdout)
        self.assertEqual((self.dir / "CQWW.c2k").read_bytes(), LINE_K0ABC)

    def test_file_names(self):
        cases = [
            # (name, log file made, arguments after the marker, output file expected)
            ("log name completed", "CQWW.bin", ["CQWW"], "CQWW.c2k"),
            ("first .bin replaced", "CQWW.bin.old", ["CQWW.bin.old"], "CQWW.c2k"),
            ("output name completed", "CQWW.bin", ["CQWW", "OUT"], "OUT.c2k"),
            ("output name with a dot", "CQWW.bin", ["CQWW", "OUT.TXT"], "OUT.TXT"),
            ("capital extension", "LOG.BIN", ["LOG.BIN"], "LOG.c2k"),
            ("other extension", "log.dat", ["log.dat"], "log.c2k"),
            ("name with blanks", "my log.bin", ["my log"], "my log.c2k"),
            ("dot in a directory part", "logs.d/CQWW", [path_name("logs.d", "CQWW")],
             "logs.d/CQWW.c2k"),
            ("blanks in folder and name", "My Logs/CQWW 94.bin", [path_name("My Logs", "CQWW 94")],
             "My Logs/CQWW 94.c2k"),
            ("output in a folder with blanks", "CQWW.bin", ["CQWW", path_name("Out Dir", "my out")],
             "Out Dir/my out.c2k"),
        ]
        for name, log, args, expected in cases:
            with self.subTest(name):
                self.fresh()
                self.write(log, small_v8_log(1))
                (self.dir / expected).parent.mkdir(parents=True, exist_ok=True)
                run = self.run_converter(MARKER, *args)
                self.assertEqual(run.status, 0, run.stdout)
                self.assertEqual((self.dir / expected).read_bytes(), LINE_K0ABC)
                folders = {str(p) for n in (log, expected)
                           for p in pathlib.PurePosixPath(n).parents if str(p) != "."}
                self.assertEqual(sorted(self.files()), sorted({log, expected} | folders))

    def test_dot_in_parent_directory_opens_name_unchanged(self):
        # ..\LOGS\CQWW holds a dot, so no ".bin" is added, and it holds no
        # ".bin", so the output takes the last component's name.
        cases = [
            # (name, folder beside the working folder, log name)
            ("plain names", "LOGS", "CQWW"),
            ("names with blanks", "Contest Logs", "CQWW 94"),
        ]
        for name, folder, log in cases:
            with self.subTest(name):
                self.fresh()
                self.write(folder + "/" + log, small_v8_log(1))
                (self.dir / "work").mkdir()
                run = self.run_converter(MARKER, path_name("..", folder, log), cwd=self.dir / "work")
                self.assertEqual(run.status, 0, run.stdout)
                self.assertEqual((self.dir / folder / (log + ".c2k")).read_bytes(), LINE_K0ABC)
                self.assertEqual(self.files(), sorted(
                    [folder, folder + "/" + log, folder + "/" + log + ".c2k", "work"]))

    def test_log_that_cannot_be_opened(self):
        run = self.run_converter(MARKER, "CQWW")
        self.assertEqual(run.status, 2)
        self.assertEqual(run.stdout, b"Could not open file: CQWW.bin\n")
        self.assertEqual(self.files(), [])

    def test_output_that_cannot_be_created(self):
        log = small_v8_log()
        self.write("CQWW.bin", log)
        out = path_name("missing", "OUT")
        run = self.run_converter(MARKER, "CQWW", out)
        self.assertEqual(run.status, 2)
        self.assertEqual(run.stdout, b"Could not open file: " + out.encode() + b".c2k\n")
        self.assertEqual(run.stderr, b"")  # nothing converted
        self.assertEqual(self.files(), ["CQWW.bin"])
        self.assertEqual((self.dir / "CQWW.bin").read_bytes(), log)

    def test_output_that_would_be_the_log_is_refused(self):
        log = small_v8_log()
        cases = [
            # (name, log file, extra link to it, arguments after the marker)
            ("same name", "log.dat", None, ["log.dat", "log.dat"]),
            ("other spelling", "log.dat", None, ["log.dat", path_name(".", "log.dat")]),
            ("completed to the log", "CQWW.c2k", None, ["CQWW.c2k", "CQWW"]),
            ("derived from the log", "LOG.c2k", None, ["LOG.c2k"]),
            ("hard link", "log.dat", "hard", ["log.dat", "link.dat"]),
            ("symbolic link", "log.dat", "symbolic", ["log.dat", "link.dat"]),
        ]
        for name, log_name, link, args in cases:
            with self.subTest(name):
                self.fresh()
                self.write(log_name, log)
                if link == "hard":
                    os.link(self.dir / log_name, self.dir / "link.dat")
                elif link == "symbolic":
                    os.symlink(log_name, self.dir / "link.dat")
                before = self.files()
                run = self.run_converter(MARKER, *args)
                self.assertEqual(run.status, 2)
                self.assertRegex(run.stdout, rb"^Output file is the log itself: \S+\n$")
                self.assertEqual(run.stderr, b"")
                self.assertEqual((self.dir / log_name).read_bytes(), log)
                # Refused before anything is made: no temporary file beside the log.
                self.assertEqual(self.files(), before)


def golden_logs():
    """Each log with the information line it prints and its QSO count. The
    expected output files are tests/golden/NAME.c2k."""
    v8, v7 = ct.v8_record, ct.v7_record
    v9_extra = bytes(range(256)) * 12
    return {
        "cqww_v8": (ct.v8_header("CT 8.22", "N0CALL", 0, 1) + b"".join([
            v8("N0CALL", "14", 4, 1, 599, 14025500, time=T0),
            v8("DL1ABC", "5", 3, 2, 59, 0, time=T0 + 3600),
            v8("JA1XYZ", "25", 6, 0, 579, 14000000, 28010000, time=T0 + 89999, flags=2),
            v8("W1AW", "5", 7, 1, 599, 3500000, time=T0),
            v8("3D2/DL1ABCDE", "14", 1, 1, 599, 1799000, time=T0 + 60),
        ]), b"Contest is CQWW, Operator is N0CALL, CT 8.22\n", 5),
        # Five 37-byte records after the 398-byte header: 583 bytes.
        "ss_v7": (ct.v7_header("7.26", "N0CALL", "SS", "CW") + b"".join([
            v7("K1ABC", "A 72 CT", 2, 1, 123, 3525000, time=T0),
            v7("W9XYZ", "B 99 IL", 2, 2, 5, 3800000, time=T0 + 300),
            v7("N6TR", "Q 67 OR", 4, 0, 0, 14030000, time=T0 + 600),
            v7("VE3ABC", "U 88 ON", 5, 1, 599, 7000000, time=T0 + 900),
            v7("AA1A", "M 01 ME", 6, 2, 59, 0, 28300000, time=T0 + 1200, flags=2),
        ]), b"Contest is SS, Operator is N0CALL, Mode is CW, CT 7.26\n", 5),
        "fd_v8": (ct.v8_header("CT 8.22", "W1AW", 9, 2) + b"".join([
            v8("W1FD", "3A CT", 3, 0, 1, 7150000, time=T0),
            v8("X0SKIP", "1A CT", 12, 0, 59, 0, time=T0 + 300),
            v8("K2FD", "1D NNY", 11, 0, 59, 0, time=T0 + 600),
            v8("N3FD", "2A EPA", 13, 0, 59, 146520000, time=T0 + 900),
        ]), b"Contest is FD, Operator is W1AW, CT 8.22\n", 4),
        "fd_v9": (ct.v8_header("CT 9.10", "W1AW", 9, 2, v9_extra) + b"".join([
            v8("W1FD", "3A CT", 3, 0, 1, 3850000, time=T0),
            v8("X0SKIP", "1A CT", 16, 0, 59, 0, time=T0 + 300),
            v8("K2FD", "1D NNY", 15, 0, 59, 1296125000, time=T0 + 600),
            v8("N3FD", "2A EPA", 14, 0, 59, 0, time=T0 + 900),
        ]), b"Contest is FD, Operator is W1AW, CT 9.10\n", 4),
        "vhf_v8": (ct.v8_header("CT 8.22", "K1TEST", 8, 3) + b"".join([
            v8("K1VHF", "FN31pr", 2, 0, 59, 146520000, time=T0),
            v8("W2VHF", "FN20", 6, 3, 55, 0, time=T0 + 60),
            v8("N3VHF", "FM29jw", 10, 1, 599, 10368000, time=T0 + 120),
            v8("K4VHF", "EM85", 12, 2, 59, 123, time=T0 + 180),
            v8("W5VHF", "EM12kp", 6, 1, 579, 1296375000, time=T0 + 240),
            v8("N6VHF", "DM04", 1, 4, 59, 0, time=T0 + 300),
        ]), b"Contest is VHF, Operator is K1TEST, CT 8.22\n", 6),
        "vhfs_v9": (ct.v8_header("CT 9.10", "K1TEST", 15, 2, v9_extra) + b"".join([
            v8("K1VHF", "FN31", 2, 0, 57, 144200000, time=T0),
        ]), b"Contest is VHFS, Operator is K1TEST, CT 9.10\n", 1),
        "ar10_v9": (ct.v8_header("CT 9.10", "N0CALL", 5, 1, v9_extra) + b"".join([
            v8("XE1AR", "12", 3, 0, 599, 28400000, time=T0),
            v8("K7AR", "AZ", 3, 0, 599, 7025000, time=T0 + 60),
        ]), b"Contest is AR10, Operator is N0CALL, CT 9.10\n", 2),
        "dxpn_v8": (ct.v8_header("CT 8.22", "T32DX", 11, 1) + b"".join([
            v8("T32DX", "", 4, 0, 599, 10099000, time=T0),
            v8("T32DX", "", 10, 0, 599, 10100000, time=T0 + 60),
            v8("T32DX", "", 8, 0, 589, 24890000, time=T0 + 120),
            v8("T32DX", "", 6, 2, 57, 0, time=T0 + 180),
        ]), b"Contest is DXPN, Operator is T32DX, CT 8.22\n", 4),
    }


class ConversionTest(Case):
    def test_golden_logs(self):
        logs = golden_logs()
        self.assertEqual(len(logs["ss_v7"][0]), 583)
        for name, (log, info, count) in logs.items():
            with self.subTest(name):
                self.write(name + ".bin", log)
                run = self.run_converter(MARKER, name)
                self.assertEqual(run.status, 0, run.stdout)
                self.assertEqual(run.stdout, info)
                self.assertEqual(run.stderr, b"\r%4d QSOs converted\n" % count)
                self.assertEqual((self.dir / (name + ".c2k")).read_bytes(),
                                 (GOLDEN / (name + ".c2k")).read_bytes())
                self.assertEqual((self.dir / (name + ".bin")).read_bytes(), log)

    def test_progress_count(self):
        cases = [
            # (records, progress text on standard error)
            (0, b"\r   0 QSOs converted\n"),
            (1, b"\r   1 QSOs converted\n"),
            (100, b"\r 100 QSOs converted\r 100 QSOs converted\n"),
            (200, b"\r 100 QSOs converted\r 200 QSOs converted\r 200 QSOs converted\n"),
            (250, b"\r 100 QSOs converted\r 200 QSOs converted\r 250 QSOs converted\n"),
        ]
        for version in (7, 8, 9):
            for records, progress in cases:
                with self.subTest(version=version, records=records):
                    path = self.dir / "log.bin"
                    with open(path, "wb") as out:
                        ct.write_log(out, version, 0, 1, records, seed=records)
                    run = self.run_converter(MARKER, "log")
                    self.assertEqual(run.status, 0, run.stdout)
                    self.assertEqual(run.stderr, progress)
                    lines = (self.dir / "log.c2k").read_bytes().split(b"\r\n")
                    self.assertEqual(len(lines), records + 1)
                    self.assertEqual(lines[-1], b"")

    def test_header_only_v8_log_of_1024_bytes(self):
        self.write("empty.bin", ct.v8_header("CT 8.22", "N0CALL", 0, 1))
        run = self.run_converter(MARKER, "empty")
        self.assertEqual(run.status, 0)
        self.assertEqual(run.stdout, b"Contest is CQWW, Operator is N0CALL, CT 8.22\n")
        self.assertEqual(run.stderr, b"\r   0 QSOs converted\n")
        self.assertEqual((self.dir / "empty.c2k").read_bytes(), b"")

    def test_trailing_fragment_is_ignored(self):
        log, _, _ = golden_logs()["cqww_v8"]
        for version, fragment in ((8, log[-30:-10]), (7, b"\x01" * 36)):
            with self.subTest(version=version):
                if version == 7:
                    log, _, _ = golden_logs()["ss_v7"]
                self.write("frag.bin", log + fragment)
                run = self.run_converter(MARKER, "frag")
                self.assertEqual(run.status, 0)
                self.assertEqual(run.stderr, b"\r   5 QSOs converted\n")
                name = "cqww_v8" if version == 8 else "ss_v7"
                self.assertEqual((self.dir / "frag.c2k").read_bytes(),
                                 (GOLDEN / (name + ".c2k")).read_bytes())

    def test_existing_output_is_replaced(self):
        self.write("CQWW.bin", small_v8_log(1))
        self.write("CQWW.c2k", b"x" * 5000)
        run = self.run_converter(MARKER, "CQWW")
        self.assertEqual(run.status, 0)
        self.assertEqual((self.dir / "CQWW.c2k").read_bytes(), LINE_K0ABC)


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


def limit_file_size(size):
    """A preexec_fn under which writing a file past `size` bytes fails."""
    def limit():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))
    return limit


def is_temporary(name):
    return re.fullmatch(r".*\.[0-9]+(-[0-9]+)?\.tmp", name) is not None


class FaultTest(Case):
    """Failures the host must see: a message, a non-zero status, and the
    output name holding what it held before the run."""

    def setUp(self):
        # Checked here, not by a class decorator: WINDOWS is only known once
        # main() has read the command line, after this module was loaded.
        if not sys.platform.startswith("linux"):
            self.skipTest("Linux files and limits")
        super().setUp()

    def assert_kept(self, folder, output, earlier, others):
        """After a failed run: `output` in `folder` holds the earlier output,
        or is not there when there was none, and nothing else is there but
        `others` (no temporary file)."""
        expected = sorted(others + ([] if earlier is None else [output]))
        self.assertEqual(sorted(p.name for p in folder.iterdir()), expected)
        if earlier is not None:
            self.assertEqual((folder / output).read_bytes(), earlier)

    def test_write_failure_on_a_full_device(self):
        log = small_v8_log(300)
        self.write("CQWW.bin", log)
        os.symlink("/dev/full", self.dir / "OUT.c2k")
        run = self.run_converter(MARKER, "CQWW", "OUT")
        self.assertEqual(run.status, 3)
        self.assertEqual(run.stdout.splitlines()[-1], b"Could not write file: OUT.c2k")
        self.assertTrue(stat.S_ISCHR(os.stat("/dev/full").st_mode))  # a device is never removed
        self.assertEqual(os.readlink(self.dir / "OUT.c2k"), "/dev/full")
        self.assertEqual(self.files(), ["CQWW.bin", "OUT.c2k"])
        self.assertEqual((self.dir / "CQWW.bin").read_bytes(), log)

    def test_write_failure_part_way_leaves_what_was_there(self):
        # Writing fails past 64 kB, inside the first block of lines.
        log = small_v8_log(2000)
        for earlier in (None, b"earlier conversion\r\n"):
            with self.subTest(earlier=earlier):
                self.fresh()
                self.write("CQWW.bin", log)
                if earlier is not None:
                    self.write("CQWW.c2k", earlier)
                run = self.run_converter(MARKER, "CQWW", preexec_fn=limit_file_size(65536))
                self.assertEqual(run.status, 3)
                self.assertEqual(run.stdout.splitlines()[-1], b"Could not write file: CQWW.c2k")
                self.assert_kept(self.dir, "CQWW.c2k", earlier, ["CQWW.bin"])
                self.assertEqual((self.dir / "CQWW.bin").read_bytes(), log)

    def test_full_file_system_leaves_what_was_there(self):
        if WINDOWS:
            self.skipTest("the mount is made for the Linux executable")
        if os.geteuid() != 0:
            self.skipTest("mounting a small file system needs root")
        disk = self.dir / "disk"
        disk.mkdir()
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", str(disk)],
                          capture_output=True).returncode != 0:
            self.skipTest("no tmpfs can be mounted here")
        try:
            self.fill_small_disk(disk)
        finally:
            subprocess.run(["umount", str(disk)], capture_output=True)

    def fill_small_disk(self, disk):
        log = small_v8_log(2000)  # about 210 kB of lines
        self.write("CQWW.bin", log)
        for earlier in (None, b"earlier conversion\r\n"):
            with self.subTest(earlier=earlier):
                for entry in disk.iterdir():
                    entry.unlink()
                if earlier is not None:
                    (disk / "OUT.c2k").write_bytes(earlier)
                run = self.run_converter(MARKER, "CQWW", "disk/OUT")
                self.assertEqual(run.status, 3)
                self.assertEqual(run.stdout.splitlines()[-1], b"Could not write file: disk/OUT.c2k")
                self.assert_kept(disk, "OUT.c2k", earlier, [])
        self.assertEqual((self.dir / "CQWW.bin").read_bytes(), log)

    def test_device_as_log_is_refused(self):
        os.symlink("/dev/zero", self.dir / "zero.bin")  # endless
        run = self.run_converter(MARKER, "zero")
        self.assertEqual(run.status, 2)
        self.assertEqual(run.stdout, b"Could not open file: zero.bin\n")
        self.assertEqual(self.files(), ["zero.bin"])

    def test_read_failure_is_reported_and_leaves_no_output(self):
        if WINDOWS:
            self.skipTest("Windows cannot open a folder as a file")
        (self.dir / "logs.d").mkdir()  # reading a folder fails
        for earlier in (None, b"earlier conversion\r\n"):
            with self.subTest(earlier=earlier):
                if earlier is not None:
                    self.write("logs.c2k", earlier)
                run = self.run_converter(MARKER, "logs.d")
                self.assertEqual(run.status, 3)
                self.assertEqual(run.stdout.splitlines()[-1], b"Could not read file: logs.d")
                self.assert_kept(self.dir, "logs.c2k", earlier, ["logs.d"])


class OutputFileTest(Case):
    """The output appears whole or not at all, under its name or a link."""

    def setUp(self):
        if WINDOWS or not sys.platform.startswith("linux"):
            self.skipTest("Linux links, devices, permissions and signals")
        super().setUp()

    def test_killed_conversion_leaves_earlier_or_complete_output(self):
        # A log of 250,000 QSOs: long enough to be killed part-way.
        records = small_v8_log(4096)[1024:]
        self.write("big.bin", ct.v8_header("CT 8.22", "N0CALL", 0, 1) + records * 61)
        durations = []
        for _ in range(2):
            started = time.monotonic()
            run = self.run_converter(MARKER, "big")
            durations.append(time.monotonic() - started)
            self.assertEqual(run.status, 0)
        complete = (self.dir / "big.c2k").read_bytes()
        self.assertEqual(complete.count(b"\r\n"), 4096 * 61)

        # Each run is killed at a random moment below `window`; a run that
        # ends first narrows it, so that on a machine of any speed two dozen
        # runs of each kind are killed part-way.
        rng = random.Random(1994)
        window = min(durations)
        for before in (None, b"earlier conversion\r\n"):
            killed = attempts = 0
            while killed < 24 and attempts < 100:
                attempts += 1
                for path in self.dir.iterdir():
                    if path.name != "big.bin":
                        path.unlink()
                if before is not None:
                    self.write("big.c2k", before)
                delay = rng.uniform(0, window)
                process = subprocess.Popen(COMMAND + [MARKER, "big"], cwd=self.dir, env=ENVIRONMENT,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                time.sleep(delay)
                process.kill()
                status = process.wait()
                if status == -signal.SIGKILL:
                    killed += 1
                else:
                    window *= 0.8
                output = self.dir / "big.c2k"
                held = output.read_bytes() if output.exists() else None
                state = ("nothing" if held is None else "the earlier output" if held == before
                         else "the complete output" if held == complete
                         else "%d bytes of another output" % len(held))
                what = "killed after %.3f s (status %d) with %s before: %s under its name" % (
                    delay, status, "nothing" if before is None else "an earlier output", state)
                self.assertIn(state, ("nothing" if before is None else "the earlier output",
                                      "the complete output"), what)
                if status == 0:
                    self.assertEqual(state, "the complete output", what)
                others = [p.name for p in self.dir.iterdir() if p.name not in ("big.bin", "big.c2k")]
                self.assertTrue(all(is_temporary(name) for name in others), (others, what))
            self.assertEqual(killed, 24, "only %d of %d runs were killed part-way" % (killed, attempts))

    def test_device_is_written_in_place(self):
        os.symlink("/dev/null", self.dir / "OUT.c2k")
        self.write("CQWW.bin", small_v8_log(300))
        run = self.run_converter(MARKER, "CQWW", "OUT")
        self.assertEqual(run.status, 0, run.stdout)
        self.assertEqual(os.readlink(self.dir / "OUT.c2k"), "/dev/null")
        self.assertTrue(stat.S_ISCHR(os.stat("/dev/null").st_mode))
        self.assertEqual(self.files(), ["CQWW.bin", "OUT.c2k"])

    def test_outputs_that_cannot_be_written_are_refused_before_converting(self):
        log = small_v8_log(1)
        folder = "folder"
        cases = [
            # (name, permissions of the folder, of an earlier output, None
            # when there is none, or `folder` when the output name is one)
            ("read-only file", 0o777, 0o444),
            ("folder", 0o777, folder),
            ("read-only folder, new file", 0o555, None),
            # Nothing could be put beside the file and renamed over it.
            ("read-only folder, writable file", 0o555, 0o666),
        ]
        for name, folder_mode, earlier in cases:
            with self.subTest(name):
                self.fresh()
                self.dir.chmod(0o777)  # reachable when the run drops root's rights
                self.write("CQWW.bin", log)
                if earlier == folder:
                    (self.dir / "CQWW.c2k").mkdir()
                elif earlier is not None:
                    self.write("CQWW.c2k", b"earlier\r\n").chmod(earlier)
                # A refused run removes nothing, not even what a killed run left.
                self.write("CQWW.c2k.12.tmp", b"left by a killed run")
                self.dir.chmod(folder_mode)
                try:
                    run = self.run_converter(MARKER, "CQWW", preexec_fn=run_as_nobody_where_root())
                finally:
                    self.dir.chmod(0o777)
                self.assertEqual(run.status, 2)
                self.assertEqual(run.stdout, b"Could not open file: CQWW.c2k\n")
                self.assertEqual(run.stderr, b"")  # nothing converted
                self.assertEqual(self.files(), ["CQWW.bin"] + (["CQWW.c2k"] if earlier else [])
                                 + ["CQWW.c2k.12.tmp"])
                self.assertEqual((self.dir / "CQWW.c2k.12.tmp").read_bytes(), b"left by a killed run")
                if earlier not in (None, folder):
                    self.assertEqual((self.dir / "CQWW.c2k").read_bytes(), b"earlier\r\n")

    def test_files_left_by_killed_runs_of_another_user(self):
        # A run as nobody, in a folder that nobody owns, beside what a
        # killed run left: it removes a file it may only write (opened for
        # writing, it can be locked), and leaves one it can neither read nor
        # write (unlocked, that one may be a running conversion's).
        if os.geteuid() != 0:
            self.skipTest("files of another user are made as root")
        os.chown(self.dir, NOBODY, NOBODY)
        reach = subprocess.run(["sh", "-c", 'cd "$1" && test -w .', "sh", str(self.dir)],
                               preexec_fn=run_as_nobody_where_root())
        if reach.returncode != 0:
            self.skipTest("the user nobody cannot reach the test's folder %s" % self.dir)
        cases = [
            # (name, owner, permissions, removed)
            ("only its owner may write it", NOBODY, 0o200, True),
            ("another user's, that this one can neither read nor write", 0, 0o600, False),
        ]
        for name, owner, mode, removed in cases:
            with self.subTest(name):
                self.fresh()
                os.chown(self.dir, NOBODY, NOBODY)
                self.write("CQWW.bin", small_v8_log(1))
                left = self.write("CQWW.c2k.12.tmp", b"left by a killed run")
                os.chown(left, owner, owner)
                left.chmod(mode)
                run = self.run_converter(MARKER, "CQWW", preexec_fn=run_as_nobody_where_root())
                self.assertEqual(run.status, 0, run.stdout)
                self.assertEqual((self.dir / "CQWW.c2k").read_bytes(), LINE_K0ABC)
                self.assertEqual(self.files(), ["CQWW.bin", "CQWW.c2k"]
                                 + ([] if removed else ["CQWW.c2k.12.tmp"]))
                if not removed:
                    self.assertEqual(left.read_bytes(), b"left by a killed run")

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
        self.assertEqual(run.status, 2)
        self.assertEqual(run.stdout, b"Output file is the log itself: log.dat\n")
        self.assertEqual(self.files(), ["log.dat"])
        self.assertEqual((self.dir / "log.dat").read_bytes(), log)

    def test_permissions(self):
        cases = [
            # (name, umask, permissions of an earlier output or None, expected)
            ("new file, umask 022", 0o022, None, 0o644),
            ("new file, umask 027", 0o027, None, 0o640),
            ("replaced file keeps its own", 0o022, 0o600, 0o600),
            ("replaced file keeps its own, wider than the umask", 0o077, 0o664, 0o664),
        ]
        for name, umask, earlier_mode, expected in cases:
            with self.subTest(name):
                self.fresh()
                self.write("CQWW.bin", small_v8_log(1))
                if earlier_mode is not None:
                    self.write("CQWW.c2k", b"earlier\r\n").chmod(earlier_mode)
                run = self.run_converter(MARKER, "CQWW", preexec_fn=lambda: os.umask(umask))
                self.assertEqual(run.status, 0, run.stdout)
                self.assertEqual(stat.S_IMODE(os.stat(self.dir / "CQWW.c2k").st_mode), expected)
                self.assertEqual((self.dir / "CQWW.c2k").read_bytes(), LINE_K0ABC)


class LinkTest(Case):
    """Symbolic links, made here as Linux makes them. The Windows executable
    meets them under Wine, to whose programs a link to a file looks like that
    file: a link given as the output writes the file it leads to and stays a
    link; a link named like a killed run's file is never removed, nor is what
    it leads to."""

    def setUp(self):
        if not sys.platform.startswith("linux"):
            self.skipTest("Linux symbolic links")
        super().setUp()

    def make_links(self, links):
        for name, text in links:
            os.symlink(text, self.dir / name)

    def assert_links(self, links):
        for name, text in links:
            self.assertEqual(os.readlink(self.dir / name), text, name)

    def test_link_stays_a_link(self):
        earlier = b"earlier\r\n"
        files = ["sub/target.c2k", "sub/SAME.c2k", "case.c2k", "other.c2k", "OTHER.c2k"]
        cases = [
            # (name, output named, file it leads to)
            ("link to a file", ["OUT"], "sub/target.c2k"),
            ("link to a link", ["CHAIN"], "sub/target.c2k"),
            ("absolute link", ["ABSOLUTE"], "sub/target.c2k"),
            ("link to a file of its name in a folder", ["SAME"], "sub/SAME.c2k"),
            ("link to a name that differs only in case", ["CASE"], "case.c2k"),
            ("no link, its folder reached through one", ["via", "target"], "sub/target.c2k"),
            ("no link, its name in other case beside it", ["other"], "other.c2k"),
        ]
        for name, output, target in cases:
            with self.subTest(name):
                self.fresh()
                self.write("CQWW.bin", small_v8_log(1))
                for file in files:
                    self.write(file, earlier)
                links = [("OUT.c2k", "sub/target.c2k"), ("CHAIN.c2k", "OUT.c2k"),
                         ("ABSOLUTE.c2k", str(self.dir / "sub" / "target.c2k")),
                         ("SAME.c2k", "sub/SAME.c2k"), ("CASE.c2k", "case.c2k"), ("via", "sub")]
                self.make_links(links)
                before = self.files()
                run = self.run_converter(MARKER, "CQWW", path_name(*output))
                self.assertEqual(run.status, 0, run.stdout)
                for file in files:
                    self.assertEqual((self.dir / file).read_bytes(),
                                     LINE_K0ABC if file == target else earlier, file)
                self.assert_links(links)
                # Its temporary file went beside the file it leads to, and is gone.
                self.assertEqual(self.files(), before)

    def test_link_that_leads_nowhere(self):
        # The Linux executable makes the file that the link names. Under Wine
        # the link hides from the Windows executable, and what it names could
        # be learned only by making it: refused before anything is made.
        self.write("CQWW.bin", small_v8_log(1))
        (self.dir / "sub").mkdir()
        os.symlink("sub/new.c2k", self.dir / "OUT.c2k")
        run = self.run_converter(MARKER, "CQWW", "OUT")
        self.assertEqual(os.readlink(self.dir / "OUT.c2k"), "sub/new.c2k")
        if WINDOWS:
            self.assertEqual(run.status, 2)
            self.assertEqual(run.stdout, b"Could not open file: OUT.c2k\n")
            self.assertEqual(run.stderr, b"")  # nothing converted
            self.assertEqual(self.files(), ["CQWW.bin", "OUT.c2k", "sub"])
        else:
            self.assertEqual(run.status, 0, run.stdout)
            self.assertEqual((self.dir / "sub/new.c2k").read_bytes(), LINE_K0ABC)
            self.assertEqual(self.files(), ["CQWW.bin", "OUT.c2k", "sub", "sub/new.c2k"])

    def test_link_loop_cannot_be_opened(self):
        self.write("CQWW.bin", small_v8_log(1))
        os.symlink("OUT.c2k", self.dir / "OUT.c2k")
        run = self.run_converter(MARKER, "CQWW", "OUT")
        self.assertEqual(run.status, 2)
        self.assertEqual(run.stdout, b"Could not open file: OUT.c2k\n")
        self.assertEqual(self.files(), ["CQWW.bin", "OUT.c2k"])

    def test_links_named_like_temporary_files_are_kept(self):
        # Under Wine, a link to a file opens as that file, and deleting it
        # through the link deletes that file.
        kept = ["keep.txt", "sub/CQWW.c2k.18.tmp", "cqww.c2k.19.tmp", "folder/inside.txt"]
        cases = [
            # (name, output named)
            ("output in its folder", ["CQWW"]),
            ("output's folder reached through a link", ["via", "CQWW"]),
        ]
        for name, output in cases:
            with self.subTest(name):
                self.fresh()
                self.write("CQWW.bin", small_v8_log(1))
                for file in kept:
                    self.write(file, b"kept")
                self.write("CQWW.c2k.12.tmp", b"left by a killed run")
                links = [
                    ("CQWW.c2k.16.tmp", "keep.txt"),
                    ("CQWW.c2k.17.tmp", str(self.dir / "keep.txt")),
                    ("CQWW.c2k.18.tmp", "sub/CQWW.c2k.18.tmp"),  # its own name, in a folder
                    ("CQWW.c2k.19.tmp", "cqww.c2k.19.tmp"),  # its name in other case
                    ("CQWW.c2k.20.tmp", "CQWW.c2k.16.tmp"),  # a link
                    ("CQWW.c2k.21.tmp", "folder"),
                    ("CQWW.c2k.22.tmp", "missing"),  # nothing
                    ("via", "."),
                ]
                self.make_links(links)
                expected = sorted(set(self.files()) - {"CQWW.c2k.12.tmp"} | {"CQWW.c2k"})
                run = self.run_converter(MARKER, "CQWW", path_name(*output))
                self.assertEqual(run.status, 0, run.stdout)
                self.assertEqual((self.dir / "CQWW.c2k").read_bytes(), LINE_K0ABC)
                self.assert_links(links)
                for file in kept:
                    self.assertEqual((self.dir / file).read_bytes(), b"kept", file)
                self.assertEqual(self.files(), expected)

    def long_folder(self, length):
        """A folder below the test's own whose name, as the executable's
        platform spells it (drive Z: under Wine), is `length` characters
        long: a few folders, none of more than 150 characters."""
        folder = self.dir
        while len(host_name(folder)) < length:
            left = length - len(host_name(folder)) - 1
            folder = folder / ("d" * (left if left <= 150 else 100))
        folder.mkdir(parents=True)
        self.assertEqual(len(host_name(folder)), length)
        return folder

    def test_links_in_long_folders(self):
        # Under Wine, GetFinalPathNameByHandleW gives a final path of up to
        # 267 characters, after asking again with more room from 261 (the
        # folder of 246: its output 265); it fails for a longer one (the
        # folder of 260: its output 279; the folder of 300 itself).
        for length in (246, 260, 300):
            with self.subTest(folder=length):
                self.fresh()
                folder = self.long_folder(length)
                (folder / "sub").mkdir()
                (folder / "CQWW.bin").write_bytes(small_v8_log(1))
                (folder / "keep.txt").write_bytes(b"kept")
                (folder / "sub/target.c2k").write_bytes(b"earlier\r\n")
                (folder / "sub/target.c2k.12.tmp").write_bytes(b"left by a killed run")
                links = [("OUT.c2k", "sub/target.c2k"), ("sub/target.c2k.16.tmp", "../keep.txt")]
                for name, text in links:
                    os.symlink(text, folder / name)
                run = self.run_converter(MARKER, host_name(folder / "CQWW"),
                                         host_name(folder / "OUT"))
                self.assertEqual(run.status, 0, run.stdout)
                for name, text in links:
                    self.assertEqual(os.readlink(folder / name), text, name)
                self.assertEqual((folder / "sub/target.c2k").read_bytes(), LINE_K0ABC)
                self.assertEqual((folder / "keep.txt").read_bytes(), b"kept")
                self.assertEqual(sorted(p.name for p in folder.rglob("*")),
                                 ["CQWW.bin", "OUT.c2k", "keep.txt", "sub", "target.c2k",
                                  "target.c2k.16.tmp"])

    def test_links_that_cannot_be_written_in_a_long_folder(self):
        # A link to the log, and one that leads nowhere: under Wine both are
        # refused there as in a short folder, and neither link nor log is lost.
        folder = self.long_folder(300)
        (folder / "CQWW.bin").write_bytes(small_v8_log(1))
        os.symlink("CQWW.bin", folder / "LOG.c2k")
        run = self.run_converter(MARKER, host_name(folder / "CQWW"), host_name(folder / "LOG"))
        self.assertEqual(run.status, 2)
        self.assertEqual(run.stdout, b"Output file is the log itself: "
                         + host_name(folder / "LOG.c2k").encode() + b"\n")
        self.assertEqual((folder / "CQWW.bin").read_bytes(), small_v8_log(1))
        self.assertEqual(os.readlink(folder / "LOG.c2k"), "CQWW.bin")
        os.symlink("new.c2k", folder / "OUT.c2k")
        run = self.run_converter(MARKER, host_name(folder / "CQWW"), host_name(folder / "OUT"))
        self.assertEqual(os.readlink(folder / "OUT.c2k"), "new.c2k")
        if WINDOWS:
            self.assertEqual(run.status, 2)
            self.assertEqual(run.stdout, b"Could not open file: "
                             + host_name(folder / "OUT.c2k").encode() + b"\n")
            self.assertFalse((folder / "new.c2k").exists())
        else:
            self.assertEqual(run.status, 0, run.stdout)
            self.assertEqual((folder / "new.c2k").read_bytes(), LINE_K0ABC)

    def test_links_at_every_temporary_name_of_the_run_are_kept(self):
        # Wine gives its processes small ids, multiples of 4, and reuses
        # them: a link at "CQWW.c2k.<id>.tmp", and at "<id>-1", for each id
        # a run could have. Creation finds its first names taken, though a
        # link that leads nowhere shows no attributes under Wine: the run
        # takes the next name. (A Linux process id may be any of millions:
        # the unit tests cover that run's own.)
        if not WINDOWS:
            self.skipTest("Wine's process ids")
        self.write("CQWW.bin", small_v8_log(1))
        (self.dir / "elsewhere").mkdir()
        links = []
        for pid in range(4, 4100, 4):
            for suffix in ("", "-1"):
                links.append(("CQWW.c2k.%d%s.tmp" % (pid, suffix),
                              "elsewhere/made_%d%s" % (pid, suffix)))
        links.append(("CQWW.c2k.12-2.tmp", "CQWW.bin"))  # a link to a file
        self.make_links(links)
        run = self.run_converter(MARKER, "CQWW")
        self.assertEqual(run.status, 0, run.stdout)
        self.assertEqual((self.dir / "CQWW.c2k").read_bytes(), LINE_K0ABC)
        self.assert_links(links)
        self.assertEqual((self.dir / "CQWW.bin").read_bytes(), small_v8_log(1))
        self.assertEqual(len(self.files()), len(links) + 3)  # the log, the output, elsewhere


def host_name(path):
    """A file name as the executable's platform reaches it: the Linux name,
    or the Windows name that Wine gives it through drive Z:."""
    return windows_name(path) if WINDOWS else str(path)


def windows_name(path):
    """A Linux file name as Wine's programs reach it, through drive Z:."""
    return "Z:" + str(path).replace("/", "\\")


class HoldTest(Case):
    """Windows: a file that another program holds for a moment (a virus
    scanner, the search indexer, a sync client) is waited out; one held for
    good fails quickly, and the output name keeps what it held."""

    def setUp(self):
        if not (WINDOWS and HOLDER):
            self.skipTest("Windows file sharing")
        super().setUp()

    def run_held(self, held, access, sharing, hold, *args):
        """The converter started by the holder, which holds `held` open with
        the given access and sharing ("rwd" letters) for `hold` ms or, when
        that is "end", until the converter ends; the run and the seconds the
        converter ran (Wine's own start left out)."""
        command = COMMAND[:-1] + [HOLDER, held, access, sharing, str(hold),
                                  windows_name(COMMAND[-1])]
        run = self.run_converter(*args, command=command)
        match = re.search(rb"hold_file: ran for ([0-9]+) ms\n\Z", run.stderr)
        self.assertIsNotNone(match, run.stderr)
        run.stderr = run.stderr[:match.start()]
        return run, int(match.group(1)) / 1000

    def test_earlier_output_held_for_a_moment(self):
        for sharing in ("rw", "r"):
            with self.subTest(sharing=sharing):
                self.fresh()
                self.write("CQWW.bin", small_v8_log(1))
                self.write("CQWW.c2k", b"earlier\r\n")
                run, _ = self.run_held("CQWW.c2k", "r", sharing, 300, MARKER, "CQWW")
                self.assertEqual(run.status, 0, run.stdout)
                self.assertEqual(run.stdout, b"Contest is CQWW, Operator is N0CALL, CT 8.22\n")
                self.assertEqual(run.stderr, b"\r   1 QSOs converted\n")
                self.assertEqual((self.dir / "CQWW.c2k").read_bytes(), LINE_K0ABC)
                self.assertEqual(self.files(), ["CQWW.bin", "CQWW.c2k"])

    def test_earlier_output_held_for_good(self):
        # Shared for deletion too, it still cannot be replaced on Windows 7.
        for sharing in ("rw", "r", "rwd"):
            with self.subTest(sharing=sharing):
                self.fresh()
                self.write("CQWW.bin", small_v8_log(1))
                self.write("CQWW.c2k", b"earlier\r\n")
                run, seconds = self.run_held("CQWW.c2k", "r", sharing, "end", MARKER, "CQWW")
                self.assertIn(run.status, (2, 3))
                self.assertEqual(run.stdout.splitlines()[-1], b"Could not open file: CQWW.c2k"
                                 if run.status == 2 else b"Could not write file: CQWW.c2k")
                self.assertEqual(run.stderr, b"")  # nothing converted
                # Waited out for about two seconds, not longer.
                self.assertGreater(seconds, 1.5)
                self.assertLess(seconds, 3.0)
                self.assertEqual((self.dir / "CQWW.c2k").read_bytes(), b"earlier\r\n")
                self.assertEqual(self.files(), ["CQWW.bin", "CQWW.c2k"])

    def test_temporary_file_held_as_a_running_conversion_holds_it_is_kept(self):
        cases = [
            # (name, access, sharing)
            ("its writing handle", "w", "rd"),
            ("its second handle, kept until the rename", "r", "rwd"),
        ]
        for name, access, sharing in cases:
            with self.subTest(name):
                self.fresh()
                self.write("CQWW.bin", small_v8_log(1))
                self.write("CQWW.c2k.12.tmp", b"being written")
                self.write("CQWW.c2k.13.tmp", b"left by a killed run")
                run, _ = self.run_held("CQWW.c2k.12.tmp", access, sharing, "end", MARKER, "CQWW")
                self.assertEqual(run.status, 0, run.stdout)
                self.assertEqual((self.dir / "CQWW.c2k").read_bytes(), LINE_K0ABC)
                self.assertEqual(self.files(), ["CQWW.bin", "CQWW.c2k", "CQWW.c2k.12.tmp"])
                self.assertEqual((self.dir / "CQWW.c2k.12.tmp").read_bytes(), b"being written")

    def test_held_log(self):
        log = small_v8_log(1)
        cases = [
            # (name, access, sharing, time held)
            ("open in a running logger", "rw", "rw", "end"),
            ("read by a scanner for a moment", "r", "-", 300),
        ]
        for name, access, sharing, hold in cases:
            with self.subTest(name):
                self.fresh()
                self.write("CQWW.bin", log)
                run, _ = self.run_held("CQWW.bin", access, sharing, hold, MARKER, "CQWW")
                self.assertEqual(run.status, 0, run.stdout)
                self.assertEqual((self.dir / "CQWW.c2k").read_bytes(), LINE_K0ABC)
                self.assertEqual(self.files(), ["CQWW.bin", "CQWW.c2k"])
                self.assertEqual((self.dir / "CQWW.bin").read_bytes(), log)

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
        self.assertIn(b"H", attributes("CQWW.c2k"))
        run = self.run_converter(MARKER, "CQWW")
        self.assertEqual(run.status, 0, run.stdout)
        self.assertEqual((self.dir / "CQWW.c2k").read_bytes(), LINE_K0ABC)
        self.assertIn(b"H", attributes("CQWW.c2k"))
        self.assertEqual(self.files(), ["CQWW.bin", "CQWW.c2k"])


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
    """Windows: the converter started as the host's guide says (no console,
    standard input from NUL, both pipes read at once, only those handles
    inherited, a time limit), by tests/start_converter.cpp."""

    def setUp(self):
        if not (WINDOWS and STARTER):
            self.skipTest("Windows process start")
        super().setUp()
        self._captured = tempfile.TemporaryDirectory()
        self.captured = pathlib.Path(self._captured.name)

    def tearDown(self):
        self._captured.cleanup()
        super().tearDown()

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
        self.assertEqual(process.returncode, 0, process.stderr)
        return Started(process.stdout, out.read_bytes(), err.read_bytes())

    def pipe_capacity(self):
        """The bytes a pipe from CreatePipe with size 0 takes before its
        writer waits."""
        process = subprocess.run(COMMAND[:-1] + [STARTER, "--pipe-capacity"], capture_output=True,
                                 timeout=60, env=ENVIRONMENT, check=True)
        return int(re.fullmatch(rb"capacity=([0-9]+)\r?\n", process.stdout).group(1))

    def test_conversion(self):
        self.write("CQWW.bin", small_v8_log(250))
        info = b"Contest is CQWW, Operator is N0CALL, CT 8.22\r\n"
        count = b"\r 100 QSOs converted\r 200 QSOs converted\r 250 QSOs converted\r\n"
        for stderr, expected in (("pipe", count), ("nul", b"")):
            with self.subTest(stderr=stderr):
                (self.dir / "CQWW.c2k").unlink(missing_ok=True)
                run = self.start(MARKER, windows_name(self.dir / "CQWW.bin"),
                                 windows_name(self.dir / "CQWW.c2k"), options=["--stderr", stderr])
                self.assertEqual((run.status, run.timed_out), (0, False), run.stdout)
                match = BANNER_CRLF.match(run.stdout)
                self.assertIsNotNone(match, run.stdout)
                self.assertEqual(run.stdout[match.end():], info)
                self.assertEqual(run.stderr, expected)
                written = (self.dir / "CQWW.c2k").read_bytes()
                self.assertTrue(written.startswith(LINE_K0ABC), written[:200])
                self.assertEqual(written.count(b"\r\n"), 250)
                self.assertEqual(self.files(), ["CQWW.bin", "CQWW.c2k"])

    def test_failure_is_the_last_line_of_standard_output(self):
        self.write("CQWW.bin", small_v8_log(1))
        cases = [
            # (name, log, output, exit status, name in the message)
            ("missing log", "missing.bin", "CQWW.c2k", 2, "missing.bin"),
            ("output in a missing folder", "CQWW.bin", "none/CQWW.c2k", 2, "none/CQWW.c2k"),
        ]
        for name, log, output, status, shown in cases:
            with self.subTest(name):
                run = self.start(MARKER, windows_name(self.dir / log), windows_name(self.dir / output))
                self.assertEqual((run.status, run.timed_out), (status, False), run.stdout)
                self.assertTrue(BANNER_CRLF.match(run.stdout), run.stdout)
                self.assertTrue(run.stdout.endswith(
                    b"\r\n\r\nCould not open file: " + windows_name(self.dir / shown).encode() + b"\r\n"),
                    run.stdout)
                self.assertEqual(run.stderr, b"")
                self.assertEqual(self.files(), ["CQWW.bin"])

    def test_standard_error_beyond_a_pipe(self):
        # About 0.21 bytes of count per QSO: 25,000 QSOs write over 5 KB.
        with open(self.dir / "CQWW.bin", "wb") as log:
            ct.write_log(log, 8, 0, 1, 25000, seed=3)
        capacity = self.pipe_capacity()
        names = (MARKER, windows_name(self.dir / "CQWW.bin"), windows_name(self.dir / "CQWW.c2k"))
        run = self.start(*names)
        self.assertEqual((run.status, run.timed_out), (0, False), run.stdout)
        self.assertGreater(len(run.stderr), capacity)
        self.assertTrue(run.stderr.endswith(b"\r25000 QSOs converted\r25000 QSOs converted\r\n"),
                        run.stderr[-100:])
        self.assertEqual(len((self.dir / "CQWW.c2k").read_bytes().split(b"\r\n")), 25001)
        # The same run with standard error read only after standard output
        # has ended. The count goes out after each block of 4096 QSOs: once
        # the pipe is full, the converter waits part-way until it is ended,
        # and the output name keeps what it held (nothing).
        (self.dir / "CQWW.c2k").unlink()
        run = self.start(*names, limit=1000, options=["--stderr", "after"])
        self.assertEqual((run.status, run.timed_out), (ERROR_TIMEOUT, True))
        self.assertGreater(len(run.stderr), 0)
        self.assertLessEqual(len(run.stderr), capacity)
        self.assertFalse((self.dir / "CQWW.c2k").exists())

    def test_standard_error_to_nul_goes_out_in_blocks(self):
        # Unbuffered, standard error to NUL went out a byte at a time under
        # Wine: 300,000 QSOs took about 3 s instead of a tenth of that.
        records = small_v8_log(1000)[1024:]
        self.write("CQWW.bin", ct.v8_header("CT 8.22", "N0CALL", 0, 1) + records * 300)
        run = self.start(MARKER, windows_name(self.dir / "CQWW.bin"),
                         windows_name(self.dir / "CQWW.c2k"), options=["--stderr", "nul"])
        self.assertEqual((run.status, run.timed_out), (0, False), run.stdout)
        self.assertLess(run.ms, 1500)
        self.assertEqual((self.dir / "CQWW.c2k").stat().st_size, 300000 * len(LINE_K0ABC))

    def test_time_limit_ends_a_run_that_meets_a_held_output(self):
        # The earlier output held for good: the converter would wait for it
        # for two seconds; ended after a tenth of that, it leaves it as it was.
        self.write("CQWW.bin", small_v8_log(1))
        self.write("CQWW.c2k", b"earlier\r\n")
        run = self.start(MARKER, windows_name(self.dir / "CQWW.bin"), windows_name(self.dir / "CQWW.c2k"),
                         limit=200, hold=(windows_name(self.dir / "CQWW.c2k"), "r", "rw"))
        self.assertEqual((run.status, run.timed_out), (ERROR_TIMEOUT, True), run.stdout)
        self.assertLess(run.ms, 1500)
        self.assertEqual((self.dir / "CQWW.c2k").read_bytes(), b"earlier\r\n")

    def test_only_the_listed_handles_are_inherited(self):
        self.write("CQWW.bin", small_v8_log(1))
        for options, inherited in ((["--no-handle-list"], True), ([], False)):
            with self.subTest(options=options):
                run = self.start(MARKER, windows_name(self.dir / "CQWW.bin"),
                                 options=options + ["--stray-handle"])
                self.assertEqual(run.status, 0, run.stdout)
                self.assertIs(run.stray_inherited, inherited)

    def test_log_without_extension_reached_through_a_dot_folder(self):
        # A log named CQWW, no extension: Logs\.\CQWW holds a dot, so no
        # ".bin" is added; the default output is CQWW.c2k beside it.
        for output in (None, "OUT.c2k"):
            with self.subTest(output=output):
                self.fresh()
                self.write("Logs/CQWW", small_v8_log(1))
                logs = windows_name(self.dir / "Logs")
                run = self.start(MARKER, logs + "\\.\\CQWW", *([logs + "\\" + output] if output else []))
                written = output or "CQWW.c2k"
                self.assertEqual(run.status, 0, run.stdout)
                self.assertEqual((self.dir / "Logs" / written).read_bytes(), LINE_K0ABC)
                self.assertEqual(self.files(), ["Logs", "Logs/CQWW", "Logs/" + written])


class TemporaryFileTest(Case):
    """A killed run's temporary file is removed by the next run for the same
    output; a running conversion's never is, and that run ends whole."""

    RECORDS = 40000

    @classmethod
    def setUpClass(cls):
        cls.log = ct.v8_header("CT 8.22", "N0CALL", 0, 1) + (
            small_v8_log(1000)[1024:] * (cls.RECORDS // 1000))

    def setUp(self):
        if not hasattr(fcntl, "F_SETPIPE_SZ"):
            self.skipTest("a pipe's size cannot be set here")
        super().setUp()

    def start_stopped(self):
        """A conversion of CQWW.bin into CQWW.c2k that stops half-way: its
        count goes to a pipe of one page that nobody reads, so it waits at
        the full pipe long before its last QSO. Returned once it has made
        its temporary file and converted its first QSOs."""
        self.write("CQWW.bin", self.log)
        process = subprocess.Popen(COMMAND + [MARKER, "CQWW"], cwd=self.dir, env=ENVIRONMENT,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        fcntl.fcntl(process.stderr.fileno(), fcntl.F_SETPIPE_SZ, 4096)
        self.addCleanup(self.kill, process)
        seen = b""
        while b"QSOs converted" not in seen:
            chunk = os.read(process.stderr.fileno(), 64)
            self.assertNotEqual(chunk, b"", "the conversion ended at once")
            seen += chunk
        temporaries = [name for name in self.files() if is_temporary(name)]
        self.assertEqual(len(temporaries), 1, self.files())
        self.assertEqual(process.poll(), None)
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
        self.assertEqual(run.status, 0, run.stdout)
        self.assertEqual((self.dir / "CQWW.c2k").read_bytes(), LINE_K0ABC)

    def test_killed_run_leaves_a_file_that_the_next_run_removes(self):
        process, temporary = self.start_stopped()
        self.kill(process)
        self.assertEqual(self.files(), ["CQWW.bin", temporary])
        look_alikes = ["CQWW.c2k.abc.tmp", "CQWW.c2k.12.tmp.keep", "OTHER.c2k.12.tmp",
                       "XCQWW.c2k.12.tmp"]
        for name in look_alikes:
            self.write(name, b"kept")
        self.write("CQWW.c2k.12-3.tmp", b"left by another killed run")
        self.convert_other_log()
        self.assertEqual(self.files(), sorted(["CQWW.bin", "CQWW.c2k", "ONE.bin"] + look_alikes))
        for name in look_alikes:
            self.assertEqual((self.dir / name).read_bytes(), b"kept")

    def test_stopped_run_keeps_its_file_and_ends_whole(self):
        process, temporary = self.start_stopped()
        written = (self.dir / temporary).stat().st_size
        self.convert_other_log()
        self.assertEqual(self.files(), sorted(["CQWW.bin", "CQWW.c2k", "ONE.bin", temporary]))
        self.assertGreaterEqual((self.dir / temporary).stat().st_size, written)
        # Let it go on: it reads the rest of the log and replaces the output.
        out, err = process.communicate(timeout=120)
        self.assertEqual(process.returncode, 0, out)
        self.assertTrue(err.endswith(b"%d QSOs converted" % self.RECORDS
                                     + (b"\r\n" if WINDOWS else b"\n")), err[-60:])
        self.assertEqual(self.files(), ["CQWW.bin", "CQWW.c2k", "ONE.bin"])
        lines = (self.dir / "CQWW.c2k").read_bytes().split(b"\r\n")
        self.assertEqual(len(lines), self.RECORDS + 1)
        self.assertEqual(lines[0] + b"\r\n", LINE_K0ABC)
        self.assertEqual(lines[-1], b"")


class NameTest(Case):
    """File names in any script reach their files, on every platform."""

    NAMES = [
        # (name, folder, log name, output name)
        ("Cyrillic", "Контест", "журнал", "выход"),
        ("Japanese", "日本", "コンテスト", "出力"),
        ("Latin-1", "Jürgen Løg", "Jürgen", "Ausgabe für Kestrix"),
    ]

    def test_log_and_output(self):
        for name, folder, log, output in self.NAMES:
            for how, extra, written in (("output derived from the log", [], log),
                                        ("output named", [path_name(folder, output)], output)):
                with self.subTest(name, output=how):
                    self.fresh()
                    self.write(folder + "/" + log + ".bin", small_v8_log(1))
                    run = self.run_converter(MARKER, path_name(folder, log), *extra)
                    self.assertEqual(run.status, 0, run.stdout)
                    self.assertEqual((self.dir / folder / (written + ".c2k")).read_bytes(),
                                     LINE_K0ABC)
                    self.assertEqual(self.files(), sorted(
                        [folder, folder + "/" + log + ".bin", folder + "/" + written + ".c2k"]))

    def test_missing_log_is_named_in_the_message(self):
        for name, folder, log, _ in self.NAMES:
            with self.subTest(name):
                self.fresh()
                (self.dir / folder).mkdir()
                run = self.run_converter(MARKER, path_name(folder, log, "log"))
                self.assertEqual(run.status, 2)
                shown = path_name(folder, log, "log.bin").encode()
                if WINDOWS:
                    # Shown in the console's code page, '?' for what it lacks.
                    self.assertRegex(run.stdout, rb"^Could not open file: [^\r\n]+\\log\.bin\n$")
                else:
                    self.assertEqual(run.stdout, b"Could not open file: " + shown + b"\n")
                self.assertEqual(self.files(), [folder])


def main():
    global COMMAND, MARKER, WINDOWS, HOLDER, STARTER
    parser = argparse.ArgumentParser()
    parser.add_argument("--marker", required=True)
    parser.add_argument("--emulator", default="")
    parser.add_argument("--holder", default="")
    parser.add_argument("--starter", default="")
    parser.add_argument("executable")
    args, rest = parser.parse_known_args()
    MARKER = args.marker
    WINDOWS = args.executable.lower().endswith(".exe")
    COMMAND = ([args.emulator] if args.emulator else []) + [args.executable]
    HOLDER = args.holder
    STARTER = args.starter
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
