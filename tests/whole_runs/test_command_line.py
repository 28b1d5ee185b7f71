"""The command line as the host gives it: the marker, the log's name and the
output's, and the names refused."""
import os
import pathlib
import re

import pytest

from whole_run import LINE_K0ABC, MARKER, Case, path_name, small_v8_log


class CommandLineTest(Case):
    def test_no_arguments_prints_usage(self):
        run = self.run_converter()
        assert run.status != 0
        assert re.search(rb"^Usage:  \S*ct2kestrix(\.exe)? log\[\.bin\] \[output\[\.c2k\]\]\n$",
                         run.stdout), run.stdout
        assert self.files() == []

    @pytest.mark.parametrize("first", [
        pytest.param(MARKER.lower(), id="other case"),
        pytest.param(MARKER[:-1], id="cut short"),
        pytest.param("", id="empty"),
    ])
    def test_marker_refusals(self, first):
        self.write("CQWW.bin", small_v8_log())
        run = self.run_converter(first, "CQWW")
        assert run.status == 1
        assert run.stdout == b"Program can not be run except from Kestrix!\n"
        assert self.files() == ["CQWW.bin"]

    def test_marker_without_log_name_prints_usage_and_opens_nothing(self):
        run = self.run_converter(MARKER)
        assert run.status == 1
        assert run.stdout.startswith(b"Usage:  "), run.stdout
        assert self.files() == []

    def test_marker_with_text_around_it_is_accepted(self):
        self.write("CQWW.bin", small_v8_log(1))
        run = self.run_converter("/x" + MARKER + "-2", "CQWW")
        assert run.status == 0, run.stdout
        self.assert_same_file(self.dir / "CQWW.c2k", LINE_K0ABC)

    @pytest.mark.parametrize("log, args, expected", [
        # log file made, arguments after the marker, output file expected
        pytest.param("CQWW.bin", ["CQWW"], "CQWW.c2k", id="log name completed"),
        pytest.param("CQWW.bin.old", ["CQWW.bin.old"], "CQWW.c2k", id="first .bin replaced"),
        pytest.param("CQWW.bin", ["CQWW", "OUT"], "OUT.c2k", id="output name completed"),
        pytest.param("CQWW.bin", ["CQWW", "OUT.TXT"], "OUT.TXT", id="output name with a dot"),
        pytest.param("LOG.BIN", ["LOG.BIN"], "LOG.c2k", id="capital extension"),
        pytest.param("log.dat", ["log.dat"], "log.c2k", id="other extension"),
        pytest.param("my log.bin", ["my log"], "my log.c2k", id="name with blanks"),
        pytest.param("logs.d/CQWW", [path_name("logs.d", "CQWW")], "logs.d/CQWW.c2k",
                     id="dot in a directory part"),
        pytest.param("My Logs/CQWW 94.bin", [path_name("My Logs", "CQWW 94")],
                     "My Logs/CQWW 94.c2k", id="blanks in folder and name"),
        pytest.param("CQWW.bin", ["CQWW", path_name("Out Dir", "my out")], "Out Dir/my out.c2k",
                     id="output in a folder with blanks"),
    ])
    def test_file_names(self, log, args, expected):
        self.write(log, small_v8_log(1))
        (self.dir / expected).parent.mkdir(parents=True, exist_ok=True)
        run = self.run_converter(MARKER, *args)
        assert run.status == 0, run.stdout
        self.assert_same_file(self.dir / expected, LINE_K0ABC)
        folders = {str(p) for n in (log, expected)
                   for p in pathlib.PurePosixPath(n).parents if str(p) != "."}
        assert sorted(self.files()) == sorted({log, expected} | folders)

    @pytest.mark.parametrize("folder, log", [
        # folder beside the working folder, log name
        pytest.param("LOGS", "CQWW", id="plain names"),
        pytest.param("Contest Logs", "CQWW 94", id="names with blanks"),
    ])
    def test_dot_in_parent_directory_opens_name_unchanged(self, folder, log):
        # ..\LOGS\CQWW holds a dot, so no ".bin" is added, and it holds no
        # ".bin", so the output takes the last component's name.
        self.write(folder + "/" + log, small_v8_log(1))
        (self.dir / "work").mkdir()
        run = self.run_converter(MARKER, path_name("..", folder, log), cwd=self.dir / "work")
        assert run.status == 0, run.stdout
        self.assert_same_file(self.dir / folder / (log + ".c2k"), LINE_K0ABC)
        assert self.files() == sorted(
            [folder, folder + "/" + log, folder + "/" + log + ".c2k", "work"])

    def test_log_that_cannot_be_opened(self):
        run = self.run_converter(MARKER, "CQWW")
        assert run.status == 2
        assert run.stdout == b"Could not open file: CQWW.bin\n"
        assert self.files() == []

    def test_output_that_cannot_be_created(self):
        log = small_v8_log()
        self.write("CQWW.bin", log)
        out = path_name("missing", "OUT")
        run = self.run_converter(MARKER, "CQWW", out)
        assert run.status == 2
        assert run.stdout == b"Could not open file: " + out.encode() + b".c2k\n"
        assert run.stderr == b""  # nothing converted
        assert self.files() == ["CQWW.bin"]
        self.assert_same_file(self.dir / "CQWW.bin", log)

    @pytest.mark.parametrize("log_name, link, args", [
        # log file, extra link to it, arguments after the marker
        pytest.param("log.dat", None, ["log.dat", "log.dat"], id="same name"),
        pytest.param("log.dat", None, ["log.dat", path_name(".", "log.dat")], id="other spelling"),
        pytest.param("CQWW.c2k", None, ["CQWW.c2k", "CQWW"], id="completed to the log"),
        pytest.param("LOG.c2k", None, ["LOG.c2k"], id="derived from the log"),
        pytest.param("log.dat", "hard", ["log.dat", "link.dat"], id="hard link"),
        pytest.param("log.dat", "symbolic", ["log.dat", "link.dat"], id="symbolic link"),
    ])
    def test_output_that_would_be_the_log_is_refused(self, log_name, link, args):
        log = small_v8_log()
        self.write(log_name, log)
        if link == "hard":
            os.link(self.dir / log_name, self.dir / "link.dat")
        elif link == "symbolic":
            os.symlink(log_name, self.dir / "link.dat")
        before = self.files()
        run = self.run_converter(MARKER, *args)
        assert run.status == 2
        assert re.search(rb"^Output file is the log itself: \S+\n$", run.stdout), run.stdout
        assert run.stderr == b""
        self.assert_same_file(self.dir / log_name, log)
        # Refused before anything is made: no temporary file beside the log.
        assert self.files() == before
