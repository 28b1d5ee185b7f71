"""Symbolic links, made here as Linux makes them, as the output, its folder
or files named like killed runs' files."""
import os
import sys

import pytest

from whole_run import LINE_K0ABC, MARKER, WINDOWS, Case, host_name, path_name, small_v8_log


class LinkTest(Case):
    """The Windows executable meets the links under Wine, to whose programs
    a link to a file looks like that file: a link given as the output writes
    the file it leads to and stays a link; a link named like a killed run's
    file is never removed, nor is what it leads to."""

    @pytest.fixture(autouse=True)
    def _linux(self):
        if not sys.platform.startswith("linux"):
            pytest.skip("Linux symbolic links")

    @pytest.mark.parametrize("output, target", [
        # output named, file it leads to
        pytest.param(["OUT"], "sub/target.c2k", id="link to a file"),
        pytest.param(["CHAIN"], "sub/target.c2k", id="link to a link"),
        pytest.param(["ABSOLUTE"], "sub/target.c2k", id="absolute link"),
        pytest.param(["SAME"], "sub/SAME.c2k", id="link to a file of its name in a folder"),
        pytest.param(["CASE"], "case.c2k", id="link to a name that differs only in case"),
        pytest.param(["via", "target"], "sub/target.c2k",
                     id="no link, its folder reached through one"),
        pytest.param(["other"], "other.c2k", id="no link, its name in other case beside it"),
    ])
    def test_link_stays_a_link(self, output, target):
        earlier = b"earlier\r\n"
        files = ["sub/target.c2k", "sub/SAME.c2k", "case.c2k", "other.c2k", "OTHER.c2k"]
        self.write("CQWW.bin", small_v8_log(1))
        for file in files:
            self.write(file, earlier)
        links = [("OUT.c2k", "sub/target.c2k"), ("CHAIN.c2k", "OUT.c2k"),
                 ("ABSOLUTE.c2k", str(self.dir / "sub" / "target.c2k")),
                 ("SAME.c2k", "sub/SAME.c2k"), ("CASE.c2k", "case.c2k"), ("via", "sub")]
        self.make_links(links)
        before = self.files()
        run = self.run_converter(MARKER, "CQWW", path_name(*output))
        assert run.status == 0, run.stdout
        for file in files:
            self.assert_same_file(self.dir / file, LINE_K0ABC if file == target else earlier)
        self.assert_links(links)
        # Its temporary file went beside the file it leads to, and is gone.
        assert self.files() == before

    def test_link_that_leads_nowhere(self):
        # The Linux executable makes the file that the link names. Under Wine
        # the link hides from the Windows executable, and what it names could
        # be learned only by making it: refused before anything is made.
        self.write("CQWW.bin", small_v8_log(1))
        (self.dir / "sub").mkdir()
        os.symlink("sub/new.c2k", self.dir / "OUT.c2k")
        run = self.run_converter(MARKER, "CQWW", "OUT")
        assert os.readlink(self.dir / "OUT.c2k") == "sub/new.c2k"
        if WINDOWS:
            assert run.status == 2
            assert run.stdout == b"Could not open file: OUT.c2k\n"
            assert run.stderr == b""  # nothing converted
            assert self.files() == ["CQWW.bin", "OUT.c2k", "sub"]
        else:
            assert run.status == 0, run.stdout
            self.assert_same_file(self.dir / "sub/new.c2k", LINE_K0ABC)
            assert self.files() == ["CQWW.bin", "OUT.c2k", "sub", "sub/new.c2k"]

    def test_link_to_a_name_ending_in_a_dot_or_a_blank(self):
        # "OUT.c2k." and "OUT.c2k " are files of their own beside OUT.c2k
        # (as WSL, Cygwin or a Linux client of a share make them). A link to
        # one writes that file; under Wine, whose final path of such a file
        # drops its dot or blank and so names the file beside it, it may be
        # refused instead, and so may such a name given in the "\\?\" form.
        # The file beside it is never written.
        earlier, beside = b"earlier\r\n", b"beside it\r\n"
        self.write("CQWW.bin", small_v8_log(1))
        self.write("OUT.c2k", beside)
        links = [("DOT.c2k", "OUT.c2k."), ("BLANK.c2k", "OUT.c2k ")]
        self.make_links(links)
        outputs = [("DOT.c2k", "OUT.c2k."), ("BLANK.c2k", "OUT.c2k ")]
        if WINDOWS:
            outputs += [("\\\\?\\" + host_name(self.dir / file), file) for file in ("OUT.c2k.", "OUT.c2k ")]
        for output, file in outputs:
            self.write(file, earlier)
            before = self.files()
            run = self.run_converter(MARKER, "CQWW", output)
            self.assert_same_file(self.dir / "OUT.c2k", beside)
            if WINDOWS and run.status == 2:
                assert run.stdout == b"Could not open file: %s\n" % output.encode(), output
                self.assert_same_file(self.dir / file, earlier)
            else:
                assert run.status == 0, (output, run.stdout)
                self.assert_same_file(self.dir / file, LINE_K0ABC)
            assert self.files() == before, output
        self.assert_links(links)

    def test_link_loop_cannot_be_opened(self):
        self.write("CQWW.bin", small_v8_log(1))
        os.symlink("OUT.c2k", self.dir / "OUT.c2k")
        run = self.run_converter(MARKER, "CQWW", "OUT")
        assert run.status == 2
        assert run.stdout == b"Could not open file: OUT.c2k\n"
        assert self.files() == ["CQWW.bin", "OUT.c2k"]

    @pytest.mark.parametrize("output", [
        pytest.param(["CQWW"], id="output in its folder"),
        pytest.param(["via", "CQWW"], id="output's folder reached through a link"),
    ])
    def test_links_named_like_temporary_files_are_kept(self, output):
        # Under Wine, a link to a file opens as that file, and deleting it
        # through the link deletes that file.
        kept = ["keep.txt", "sub/CQWW.c2k.18.tmp", "cqww.c2k.19.tmp", "folder/inside.txt"]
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
        assert run.status == 0, run.stdout
        self.assert_same_file(self.dir / "CQWW.c2k", LINE_K0ABC)
        self.assert_links(links)
        for file in kept:
            self.assert_same_file(self.dir / file, b"kept")
        assert self.files() == expected

    # Under Wine, GetFinalPathNameByHandleW gives a final path of up to 267
    # characters, after asking again with more room from 261 (the folder of
    # 246: its output 265); it fails for a longer one (the folder of 260:
    # its output 279; the folder of 300 itself).
    @pytest.mark.parametrize("length", [246, 260, 300], ids=lambda length: "folder of %d" % length)
    def test_links_in_long_folders(self, length):
        folder = self.long_folder(length)
        (folder / "sub").mkdir()
        (folder / "CQWW.bin").write_bytes(small_v8_log(1))
        (folder / "keep.txt").write_bytes(b"kept")
        (folder / "sub/target.c2k").write_bytes(b"earlier\r\n")
        (folder / "sub/target.c2k.12.tmp").write_bytes(b"left by a killed run")
        links = [("OUT.c2k", "sub/target.c2k"), ("sub/target.c2k.16.tmp", "../keep.txt")]
        for name, text in links:
            os.symlink(text, folder / name)
        run = self.run_converter(MARKER, host_name(folder / "CQWW"), host_name(folder / "OUT"))
        assert run.status == 0, run.stdout
        for name, text in links:
            assert os.readlink(folder / name) == text, name
        self.assert_same_file(folder / "sub/target.c2k", LINE_K0ABC)
        self.assert_same_file(folder / "keep.txt", b"kept")
        assert sorted(p.name for p in folder.rglob("*")) == [
            "CQWW.bin", "OUT.c2k", "keep.txt", "sub", "target.c2k", "target.c2k.16.tmp"]

    def test_links_that_cannot_be_written_in_a_long_folder(self):
        # A link to the log, and one that leads nowhere: under Wine both are
        # refused there as in a short folder, and neither link nor log is lost.
        folder = self.long_folder(300)
        (folder / "CQWW.bin").write_bytes(small_v8_log(1))
        os.symlink("CQWW.bin", folder / "LOG.c2k")
        run = self.run_converter(MARKER, host_name(folder / "CQWW"), host_name(folder / "LOG"))
        assert run.status == 2
        assert run.stdout == (b"Output file is the log itself: "
                              + host_name(folder / "LOG.c2k").encode() + b"\n")
        self.assert_same_file(folder / "CQWW.bin", small_v8_log(1))
        assert os.readlink(folder / "LOG.c2k") == "CQWW.bin"
        os.symlink("new.c2k", folder / "OUT.c2k")
        run = self.run_converter(MARKER, host_name(folder / "CQWW"), host_name(folder / "OUT"))
        assert os.readlink(folder / "OUT.c2k") == "new.c2k"
        if WINDOWS:
            assert run.status == 2
            assert run.stdout == (b"Could not open file: "
                                  + host_name(folder / "OUT.c2k").encode() + b"\n")
            assert not (folder / "new.c2k").exists()
        else:
            assert run.status == 0, run.stdout
            self.assert_same_file(folder / "new.c2k", LINE_K0ABC)

    def test_links_at_every_temporary_name_of_the_run_are_kept(self):
        # Wine gives its processes small ids, multiples of 4, and reuses
        # them: a link at "CQWW.c2k.<id>.tmp", and at "<id>-1", for each id
        # a run could have. Creation finds its first names taken, though a
        # link that leads nowhere shows no attributes under Wine: the run
        # takes the next name. (A Linux process id may be any of millions,
        # and seldom one of these: the unit tests cover that run's own.)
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
        assert run.status == 0, run.stdout
        self.assert_same_file(self.dir / "CQWW.c2k", LINE_K0ABC)
        self.assert_links(links)
        self.assert_same_file(self.dir / "CQWW.bin", small_v8_log(1))
        assert len(self.files()) == len(links) + 3  # the log, the output, elsewhere
