"""What the whole runs share: the executable under test and how it is
started, a case's folder, the small logs most cases convert, and the file
comparison that says where an output differs and keeps it.

conftest.py sets the executable and its settings from pytest's command line
(configure() below) before any test module is loaded: a test module takes
them with `from whole_run import COMMAND, MARKER, ...`.
"""
import ctypes
import fcntl
import os
import pathlib
import re
import select
import shutil
import stat
import struct
import subprocess
import sys
import tempfile

import pytest

HERE = pathlib.Path(__file__).resolve().parent
TOP = HERE.parents[1]
GOLDEN = TOP / "tests" / "golden"
sys.path.insert(0, str(TOP / "tools" / "testdata"))
import make_ctlog as ct  # noqa: E402
from first_difference import described  # noqa: E402

COMMAND = None    # the emulator, if any, and the executable
MARKER = None     # the launch marker the executable was built with
WINDOWS = None    # the executable is a Windows one, run through an emulator
HOLDER = None     # Windows: tests/hold_file.cpp, which holds a file open while a program runs
STARTER = None    # Windows: tests/start_converter.cpp, which starts the converter as a host should
ANSWERING = None  # Windows: the emulator and tests/answering_converter.cpp (run_answering)
KEPT = None       # where failed cases keep their folders, a folder each
ENVIRONMENT = None  # the converter's environment


def configure(executable, marker, emulator, holder, starter, answering, kept, environment):
    global COMMAND, MARKER, WINDOWS, HOLDER, STARTER, ANSWERING, KEPT, ENVIRONMENT
    COMMAND = ([emulator] if emulator else []) + [executable]
    ANSWERING = ([emulator] if emulator else []) + [answering] if answering else None
    MARKER = marker
    WINDOWS = executable.lower().endswith(".exe")
    HOLDER, STARTER = holder, starter
    KEPT = pathlib.Path(kept)
    # Wine takes the command line's bytes, and the Linux file names, as
    # UTF-8 only in a UTF-8 locale.
    ENVIRONMENT = dict(environment, LC_ALL="C.UTF-8")


# The project's one version, as the banner prints it ("%1.2f": 2.1 as 2.10).
VERSION = re.search(r"^project\(ct2kestrix VERSION (\d+\.\d+)\b",
                    (pathlib.Path(__file__).parents[2] / "CMakeLists.txt").read_text(), re.M)[1]
BANNER = re.compile(rb"Convert CT logs to Kestrix! - Version "
                    + re.escape(f"{float(VERSION):1.2f}".encode()) + rb"\n"
                    rb"ct2kestrix - [A-Z][a-z][a-z] [ 0-9][0-9] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}\n"
                    rb"\n")
T0 = 774748800  # 1994-07-21 00:00:00 UTC


def path_name(*parts):
    """A relative file name as the host spells it on the executable's platform."""
    return ("\\" if WINDOWS else "/").join(parts)


def windows_name(path):
    """A Linux file name as Wine's programs reach it, through drive Z:."""
    return "Z:" + str(path).replace("/", "\\")


def host_name(path):
    """A file name as the executable's platform reaches it: the Linux name,
    or the Windows name that Wine gives it through drive Z:."""
    return windows_name(path) if WINDOWS else str(path)


def is_temporary(name):
    return re.fullmatch(r".*\.[0-9]+(-[0-9]+)?\.tmp", name) is not None


def small_v8_log(records=2):
    return ct.v8_header("CT 8.22", "N0CALL", 0, 1) + b"".join(
        ct.v8_record("K%dABC" % i, "5", 4, 1, 599, 14025000, time=T0) for i in range(records))


LINE_K0ABC = b"1994072017:00          K0ABC       14.025CW 599599" + b" " * 44 + b" 5        \r\n"

# A log whose conversion, its count going to a pipe of one page that nobody
# reads, waits at the full pipe long before its last QSO (Case.start_stopped).
STOPPED_RECORDS = 40000
STOPPED_LOG = ct.v8_header("CT 8.22", "N0CALL", 0, 1) + \
    small_v8_log(1000)[1024:] * (STOPPED_RECORDS // 1000)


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


def kept_name(node_id):
    """A case's folder below KEPT: its class and its name with its
    parameters, as a file name ("LinkTest/test_link_stays_a_link[absolute_link]")."""
    parts = node_id.split("::")[1:] or [node_id]
    return pathlib.Path(*(re.sub(r"[^A-Za-z0-9_.,=+\[\]-]", "_", part).lstrip(".") or "_"
                          for part in parts))


def copy_kept(source, target):
    """Copies the folder `source`, links as links, into `target`; returns
    what could not be copied. The copy can be removed by its owner whatever
    the case made its folders' permissions."""
    def already_kept(folder, names):  # by assert_same_file, as it compared them
        there = target / pathlib.Path(folder).relative_to(source)
        return [n for n in names if (there / n).is_file() and not (there / n).is_symlink()]
    try:
        shutil.copytree(source, target, symlinks=True, dirs_exist_ok=True, ignore=already_kept)
        problems = []
    except (OSError, shutil.Error) as error:
        problems = [str(error)]
    for folder in [target, *target.rglob("*")] if target.is_dir() else []:
        if folder.is_dir() and not folder.is_symlink():
            folder.chmod(folder.stat().st_mode | stat.S_IRWXU)
    return problems


class Case:
    """A case of the whole runs, in an empty folder of its own (self.dir),
    removed after it; kept below KEPT when the case fails."""

    @pytest.fixture(autouse=True)
    def _case_folder(self, request):
        self.kept = KEPT / kept_name(request.node.nodeid)
        self._cleanups = []
        with tempfile.TemporaryDirectory(prefix="ct2kestrix-") as name:
            self.dir = pathlib.Path(name)
            try:
                yield
            finally:
                for cleanup in reversed(self._cleanups):
                    cleanup()

    def add_cleanup(self, function, *args):
        """Called after the case, before its folder goes; the last added first."""
        self._cleanups.append(lambda: function(*args))

    def keep_folder(self):
        """Copies the case's folder into self.kept: what was there, the
        outputs and what runs left, for a look after the case failed."""
        problems = copy_kept(self.dir, self.kept)
        return "%s%s" % (self.kept, "".join("\n  not all copied: " + p for p in problems))

    def run_converter(self, *args, cwd=None, preexec_fn=None, command=None, environment=None):
        process = subprocess.run((command or COMMAND) + list(args), cwd=cwd or self.dir,
                                 capture_output=True, timeout=120, preexec_fn=preexec_fn,
                                 env=environment or ENVIRONMENT)
        run = Run(process)
        assert run.banner, "no banner in %r (exit status %d, standard error %r)" % (
            process.stdout[:200], process.returncode, process.stderr[:200])
        return run

    def run_answering(self, answers, *args):
        """The converter with some Windows calls answered as Windows
        documents them (tests/answering_converter.cpp), `answers` naming
        them ("no-final-path"); a case that needs one runs on Windows alone."""
        assert ANSWERING, "no --answering converter given"
        return self.run_converter(*args, command=ANSWERING, environment=dict(
            ENVIRONMENT, CT2KESTRIX_TEST_ANSWERS=",".join(answers)))

    def start_stopped(self, command=None, environment=None):
        """A conversion of CQWW.bin (STOPPED_LOG, written here) into CQWW.c2k
        that stops half-way: its count goes to a pipe of one page that
        nobody reads, so it waits at the full pipe long before its last QSO.
        Returned with its temporary file's name once it has made that file
        and converted its first QSOs; killed after the case. A case that
        starts one skips itself where a pipe's size cannot be set."""
        if not hasattr(fcntl, "F_SETPIPE_SZ"):
            pytest.skip("a pipe's size cannot be set here")
        self.write("CQWW.bin", STOPPED_LOG)
        # Made small before the run starts: a pipe that holds more than the
        # new size can no longer be made smaller (EBUSY).
        reader, writer = os.pipe()
        fcntl.fcntl(writer, fcntl.F_SETPIPE_SZ, 4096)
        try:
            process = subprocess.Popen((command or COMMAND) + [MARKER, "CQWW"], cwd=self.dir,
                                       env=environment or ENVIRONMENT, stdout=subprocess.PIPE,
                                       stderr=writer)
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

    def finish_stopped(self, process, windows=None):
        """Lets a run of start_stopped go on, and asserts that it ended
        whole: exit 0, its count of every QSO, the last line ending as the
        console of its platform ends it (a Windows executable's, unless
        `windows` says which), and every line in CQWW.c2k."""
        out, err = process.communicate(timeout=120)
        assert process.returncode == 0, out
        line_end = b"\r\n" if (WINDOWS if windows is None else windows) else b"\n"
        assert err.endswith(b"%d QSOs converted" % STOPPED_RECORDS + line_end), err[-60:]
        lines = (self.dir / "CQWW.c2k").read_bytes().split(b"\r\n")
        assert len(lines) == STOPPED_RECORDS + 1
        assert lines[0] + b"\r\n" == LINE_K0ABC
        assert lines[-1] == b""

    @staticmethod
    def kill(process):
        """Kills a run and lets go of its pipes unread: Wine's server may
        keep them open for a while after the process has gone."""
        if process.poll() is None:
            process.kill()
        process.wait()
        process.stdout.close()
        process.stderr.close()

    def assert_refused_unopened(self, port, cases, answers=None):
        """Runs the converter with each case's arguments after the marker,
        (arguments, the name refused) each: each run is refused with "Could
        not open file" naming that name, and nothing opens, reads or writes
        the pseudo-terminal `port` or what else it watches, nor does any
        line reach the port. With `answers`, the converter answers so
        (run_answering)."""
        for args, refused in cases:
            run = self.run_answering(answers, MARKER, *args) if answers else \
                self.run_converter(MARKER, *args)
            assert (run.status, run.stdout, run.stderr) == (
                2, b"Could not open file: " + refused.encode() + b"\n", b""), args
            events = port.events()
            assert events == [], "%s: reached: %s" % (args, events)
        # Once for all: a line that reached the port was written to it by
        # the case that the events name, and the wait for one is not short.
        assert port.received() == b"", [args for args, _ in cases]

    def make_links(self, links):
        """Symbolic links in the case's folder, as Linux makes them: (name,
        the text it holds) each."""
        for name, text in links:
            os.symlink(text, self.dir / name)

    def assert_links(self, links):
        """That each link of make_links is still a link holding its text."""
        for name, text in links:
            assert os.readlink(self.dir / name) == text, name

    def write(self, name, data):
        path = self.dir / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
        return path

    def files(self):
        return sorted(str(p.relative_to(self.dir)) for p in self.dir.rglob("*"))

    def long_folder(self, length):
        """A folder below the case's own whose name, as the executable's
        platform spells it (drive Z: under Wine), is `length` characters
        long: a few folders, none of more than 150 characters."""
        folder = self.dir
        while len(host_name(folder)) < length:
            left = length - len(host_name(folder)) - 1
            folder = folder / ("d" * (left if left <= 150 else 100))
        folder.mkdir(parents=True)
        assert len(host_name(folder)) == length
        return folder

    def assert_same_file(self, actual, expected):
        """That the file `actual` holds `expected`: bytes, or the bytes of
        the file of that path. Otherwise fails naming the first differing
        line and column and showing both lines, with `actual` kept below
        self.kept (its whole path said)."""
        __tracebackhide__ = True
        actual = pathlib.Path(actual)
        if isinstance(expected, (bytes, bytearray)):
            expected_name, expected = "expected", bytes(expected)
        else:
            expected_name, expected = shown_path(expected), pathlib.Path(expected).read_bytes()
        try:
            name = actual.relative_to(self.dir)
        except ValueError:
            name = pathlib.Path(actual.name)
        try:
            data = actual.read_bytes()
        except OSError as error:
            raise AssertionError("%s: %s" % (name, error))
        difference = described(data, expected, str(name), expected_name)
        if difference is not None:
            kept = self.kept / name  # the bytes compared, a link's too
            kept.parent.mkdir(parents=True, exist_ok=True)
            kept.unlink(missing_ok=True)
            kept.write_bytes(data)
            raise AssertionError("%s is not as expected: %s\nthe file is kept as %s" % (
                name, difference, kept))


class PseudoTerminal:
    """A pseudo-terminal standing in for a radio's serial port, watched: what
    was written to it or opened it since the watch began. Its slave stays
    open here, so that the master reads what comes (a closed slave reads as
    an error)."""

    IN_ACCESS, IN_MODIFY, IN_OPEN = 0x1, 0x2, 0x20

    def __init__(self):
        self.master, self._slave = os.openpty()
        self.name = os.ttyname(self._slave)
        os.set_blocking(self.master, False)
        self._libc = ctypes.CDLL(None, use_errno=True)
        self._watch = self._libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        assert self._watch >= 0, os.strerror(ctypes.get_errno())
        self._watched = {}  # the name of each watch

    def watch(self, *others):
        """From now on, an open, a read or a write of the port, or of the
        files `others` (a FIFO, another device), is seen."""
        self.events()
        self.received()
        for name in (self.name, *others):
            added = self._libc.inotify_add_watch(self._watch, str(name).encode(),
                                                 self.IN_ACCESS | self.IN_MODIFY | self.IN_OPEN)
            assert added >= 0, os.strerror(ctypes.get_errno())
            self._watched[added] = str(name)

    def events(self):
        """What happened to the port, or to what else it watches, since the
        last look: "NAME opened", "NAME read", "NAME written"."""
        names = {self.IN_ACCESS: "read", self.IN_MODIFY: "written", self.IN_OPEN: "opened"}
        seen = []
        while True:
            try:
                data = os.read(self._watch, 4096)
            except BlockingIOError:
                return seen
            for at in range(0, len(data), 16):  # struct inotify_event, no names here
                watch, mask = struct.unpack_from("iIII", data, at)[:2]
                seen += ["%s %s" % (self._watched.get(watch, "?"), name)
                         for bit, name in names.items() if mask & bit]

    def received(self):
        """The bytes that reached the port since the last look."""
        got = b""
        while select.select([self.master], [], [], 0.2)[0]:
            try:
                chunk = os.read(self.master, 65536)
            except (BlockingIOError, OSError):
                break
            if not chunk:
                break
            got += chunk
        return got

    def close(self):
        for fd in (self._watch, self._slave, self.master):
            os.close(fd)


def shown_path(path):
    """A path in a message: relative to the project's folder when in it."""
    path = pathlib.Path(path)
    try:
        return str(path.relative_to(TOP))
    except ValueError:
        return str(path)
