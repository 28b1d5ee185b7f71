"""File names in any script, and folders of any length, reach their files,
on every platform."""
import re

import pytest

from whole_run import LINE_K0ABC, MARKER, WINDOWS, Case, host_name, path_name, small_v8_log

NAMES = [
    # folder, log name, output name
    pytest.param("Контест", "журнал", "выход", id="Cyrillic"),
    pytest.param("日本", "コンテスト", "出力", id="Japanese"),
    pytest.param("Jürgen Løg", "Jürgen", "Ausgabe für Kestrix", id="Latin-1"),
]


class NameTest(Case):
    @pytest.mark.parametrize("named", [False, True],
                             ids=["output derived from the log", "output named"])
    @pytest.mark.parametrize("folder, log, output", NAMES)
    def test_log_and_output(self, folder, log, output, named):
        written = output if named else log
        self.write(folder + "/" + log + ".bin", small_v8_log(1))
        run = self.run_converter(MARKER, path_name(folder, log),
                                 *([path_name(folder, output)] if named else []))
        assert run.status == 0, run.stdout
        self.assert_same_file(self.dir / folder / (written + ".c2k"), LINE_K0ABC)
        assert self.files() == sorted(
            [folder, folder + "/" + log + ".bin", folder + "/" + written + ".c2k"])

    @pytest.mark.parametrize("folder, log, output", NAMES)
    def test_missing_log_is_named_in_the_message(self, folder, log, output):
        (self.dir / folder).mkdir()
        run = self.run_converter(MARKER, path_name(folder, log, "log"))
        assert run.status == 2
        shown = path_name(folder, log, "log.bin").encode()
        if WINDOWS:
            # Shown in the console's code page, '?' for what it lacks.
            assert re.search(rb"^Could not open file: [^\r\n]+\\log\.bin\n$", run.stdout), \
                run.stdout
        else:
            assert run.stdout == b"Could not open file: " + shown + b"\n"
        assert self.files() == [folder]

    # An earlier output is replaced in a folder of any length, and nothing
    # is left beside it or above it. (Wine's 32-bit ReplaceFileW, which the
    # converter called once, had no room for a folder of more than 246
    # characters: the 32-bit executable crashed in a folder of 258.)
    @pytest.mark.parametrize("length", [240, 247, 258, 300],
                             ids=lambda length: "folder of %d" % length)
    def test_earlier_output_in_a_long_folder(self, length):
        folder = self.long_folder(length)
        (folder / "CQWW.bin").write_bytes(small_v8_log(1))
        (folder / "CQWW.c2k").write_bytes(b"earlier\r\n")
        run = self.run_converter(MARKER, host_name(folder / "CQWW"))
        assert run.status == 0, run.stdout
        self.assert_same_file(folder / "CQWW.c2k", LINE_K0ABC)
        inside = folder.relative_to(self.dir)
        folders = [inside] + list(inside.parents)[:-1]  # all but the case's own
        assert self.files() == sorted(
            [str(f) for f in folders] + [str(inside / name) for name in ("CQWW.bin", "CQWW.c2k")])

    def test_output_names_up_to_the_file_systems_limit(self):
        # The file system takes a name of up to 255 bytes (Linux, and Wine,
        # whose files are Linux's) or UTF-16 units (Windows). The temporary
        # file's name, "NAME.<process id>.tmp", has the output's name cut to
        # its first 220 bytes, "~" and a hash of the whole name where it
        # would be longer. All in one folder, each beside a killed run's file
        # of its own (process 4711's), which its run removes, and none of the
        # others'.
        outputs = [
            # the output, its length; what a killed run left, by hand
            ("x" * 236 + ".c2k", "x" * 236 + ".c2k.4711.tmp"),  # 240: fits whole
            ("y" * 244 + ".c2k", "y" * 220 + "~68929b05a6498941.4711.tmp"),  # 248
            ("z" * 251 + ".c2k", "z" * 220 + "~2ccea920afbbf53d.4711.tmp"),  # 255
            # 129 characters, 254 bytes of UTF-8: 110 letters kept
            ("Ж" * 125 + ".c2k", "Ж" * 110 + "~2ec73d75fcf1024b.4711.tmp"),
        ]
        self.write("CQWW.bin", small_v8_log(1))
        left = [killed for _, killed in outputs]
        for killed in left:
            self.write(killed, b"left by a killed run")
        made = []
        for output, killed in outputs:
            run = self.run_converter(MARKER, "CQWW", output)
            assert run.status == 0, (len(output), run.stdout[-80:])
            self.assert_same_file(self.dir / output, LINE_K0ABC)
            made.append(output)
            left.remove(killed)
            assert self.files() == sorted(["CQWW.bin"] + made + left), len(output)
        # A longer one cannot be made: refused where the output is checked
        # (Linux), or, under Wine, which takes it for a free name, when the
        # converted file is to take it. Nothing is left either way.
        too_long = "w" * 252 + ".c2k"
        run = self.run_converter(MARKER, "CQWW", too_long)
        status, message = (3, b"Could not write file: ") if WINDOWS else (2, b"Could not open file: ")
        assert (run.status, run.stdout.splitlines()[-1]) == (status, message + too_long.encode())
        assert self.files() == sorted(["CQWW.bin"] + made)
