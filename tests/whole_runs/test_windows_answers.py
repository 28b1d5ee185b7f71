"""Windows as Microsoft documents it, where Wine answers otherwise or never:
the names Windows takes for ports and other devices, and under Wine the
Linux machine's devices, drives without DOS names, folders that cannot be
listed or whose path is unknown, folders beyond MAX_PATH where Windows has
no long paths, and the error mode a host passes on. Most cases run the
converter with some Windows calls answered as Windows documents them
(run_answering)."""
import os
import pathlib
import subprocess

import pytest

from whole_run import COMMAND, ENVIRONMENT, LINE_K0ABC, MARKER, WINDOWS, Case, PseudoTerminal, \
    host_name, small_v8_log

EARLIER = b"earlier\r\n"


class WindowsAnswerTest(Case):
    @pytest.fixture(autouse=True)
    def _windows(self):
        if not WINDOWS:
            pytest.skip("Windows names and answers")

    # --- Ports and other devices, told from their names before any open.

    @pytest.fixture
    def port(self):
        """A pseudo-terminal as COM7 of the Wine prefix, and as AUX, PRN and
        LPT1: the link in the prefix's dosdevices that Wine's mount manager
        makes for a port of HKLM\\Software\\Wine\\Ports. Checked by writing
        to COM7 through cmd, before the watch begins."""
        prefix = pathlib.Path(ENVIRONMENT.get("WINEPREFIX") or pathlib.Path.home() / ".wine")
        terminal = PseudoTerminal()
        made = []
        try:
            for device in ("com7", "aux", "prn", "lpt1"):
                link = prefix / "dosdevices" / device
                if link.is_symlink():
                    link.unlink()
                link.symlink_to(terminal.name)
                made.append(link)
            subprocess.run(COMMAND[:-1] + ["cmd", "/c", "echo through the port>COM7"],
                           capture_output=True, timeout=120, env=ENVIRONMENT)
            assert b"through the port" in terminal.received(), "COM7 is not the pseudo-terminal"
            terminal.watch()
            yield terminal
        finally:
            for link in made:
                link.unlink()
            terminal.close()

    def test_ports_are_never_opened(self, port):
        # Windows 7 to 10 and Wine take each of these names for a device
        # (GetFullPathNameW makes "\\.\COM7" of "COM7.c2k"): the open alone
        # may raise a radio's lines, and the conversion would go out of the
        # port. Each is refused before anything opens it, as the output and
        # as the log.
        self.write("CQWW.bin", small_v8_log(1))
        self.write("OTHER.bin", small_v8_log(1))
        before = self.files()
        cases = [
            # arguments after the marker, the name refused
            (["CQWW", "COM7"], "COM7.c2k"),
            (["CQWW", "COM7.c2k"], "COM7.c2k"),
            (["CQWW", "\\\\.\\COM7"], "\\\\.\\COM7"),
            (["CQWW", "AUX.c2k"], "AUX.c2k"),
            (["CQWW", "PRN.c2k"], "PRN.c2k"),
            (["CQWW", "LPT1.c2k"], "LPT1.c2k"),
            (["CQWW", "CON.c2k"], "CON.c2k"),
            (["COM7"], "COM7.bin"),
            (["COM7.bin", "OUT"], "COM7.bin"),
        ]
        self.assert_refused_unopened(port, cases)
        # Below a port's device in Windows' device namespace, whatever
        # follows: its driver takes every such name for the port, as the
        # converter's calls are answered here.
        outputs = [r"\\?\GLOBALROOT\Device\Serial0\x.c2k", r"\\.\GLOBALROOT\??\COM7\x.c2k",
                   r"\\?\gLoBaLrOoT\GLOBAL??\com7\x.c2k"]
        log = r"\\?\GLOBALROOT\??\COM7\CQWW.bin"
        namespace = [(["CQWW", output], output) for output in outputs] + [([log, "OUT"], log)]
        self.assert_refused_unopened(port, namespace, answers=["device-namespace"])
        assert self.files() == before

    def test_linux_devices_are_never_opened(self):
        # Under Wine, a Linux device is reached by its name on drive Z: and
        # through a Unix link as well as by a Windows name. A pseudo-terminal
        # stands in for a radio's serial port: by either, as the output and
        # as the log, it is refused before anything opens it. So is every
        # other device, and a FIFO, which nothing tells from a serial port
        # before an open: only NUL is written in place.
        port = PseudoTerminal()
        self.add_cleanup(port.close)
        os.mkfifo(self.dir / "queue.c2k")
        self.write("CQWW.bin", small_v8_log(1))
        self.make_links([("RADIO.c2k", port.name), ("RADIO.bin", port.name),
                         ("FULL.c2k", "/dev/full"), ("LINKED.c2k", "queue.c2k")])
        before = self.files()
        number = port.name.rsplit("/", 1)[1]
        dotted, dotted_higher = "Z:\\dev\\pts\\.\\" + number, "Z:\\dev\\.\\pts\\" + number
        port.watch(self.dir / "queue.c2k")
        self.assert_refused_unopened(port, [
            (["CQWW", dotted], dotted),
            (["CQWW", dotted_higher], dotted_higher),
            (["CQWW", "RADIO"], "RADIO.c2k"),
            (["RADIO"], "RADIO.bin"),
            ([dotted, "OUT"], dotted),
            (["CQWW", "Z:\\dev\\.\\full"], "Z:\\dev\\.\\full"),
            (["CQWW", "FULL"], "FULL.c2k"),
            (["CQWW", "Z:\\dev\\.\\null"], "Z:\\dev\\.\\null"),
            (["CQWW", "queue"], "queue.c2k"),
            (["CQWW", "LINKED"], "LINKED.c2k"),
        ])
        assert self.files() == before
        run = self.run_converter(MARKER, "CQWW", r"\\.\NUL")
        assert run.status == 0, run.stdout
        assert self.files() == before
        # Nor is a device opened that a link named like a killed run's file
        # leads to: the cleanup leaves it as it is.
        self.make_links([("OUT.c2k.12.tmp", port.name)])
        run = self.run_converter(MARKER, "CQWW", "OUT")
        assert run.status == 0, run.stdout
        assert port.events() == []
        self.assert_same_file(self.dir / "OUT.c2k", LINE_K0ABC)
        self.assert_links([("OUT.c2k.12.tmp", port.name)])

    # --- A drive without DOS names.

    @pytest.mark.parametrize("answers", ["no-dos-name", "unlisted-folder"])
    def test_drive_without_dos_names(self, answers):
        # A RAM disk, a disk image, a Dokan drive, a share whose folders
        # cannot all be listed: the file and its folder's entry are compared
        # in the device's own form, and a link's target is opened by it.
        # Earlier outputs are replaced and a killed run's files removed as
        # anywhere; links stay links, and lose nothing.
        self.write("CQWW.bin", small_v8_log(1))
        self.write("OUT.c2k", EARLIER)
        self.write("OUT.c2k.99999.tmp", b"left by a killed run")
        self.write("sub/target.c2k", EARLIER)
        self.write("sub/target.c2k.12.tmp", b"left by a killed run")
        self.write("keep.txt", b"kept")
        links = [("LINK.c2k", "sub/target.c2k"), ("OUT.c2k.16.tmp", "keep.txt"),
                 ("NOWHERE.c2k", "sub/missing.c2k")]
        self.make_links(links)
        for output in ("OUT", "NEW", "LINK"):
            run = self.run_answering([answers], MARKER, "CQWW", output)
            assert run.status == 0, (output, run.stdout, run.stderr)
        run = self.run_answering([answers], MARKER, "CQWW", "NOWHERE")
        assert (run.status, run.stdout) == (2, b"Could not open file: NOWHERE.c2k\n")
        for written in ("OUT.c2k", "NEW.c2k", "sub/target.c2k"):
            self.assert_same_file(self.dir / written, LINE_K0ABC)
        self.assert_same_file(self.dir / "keep.txt", b"kept")
        self.assert_links(links)
        assert self.files() == ["CQWW.bin", "LINK.c2k", "NEW.c2k", "NOWHERE.c2k", "OUT.c2k",
                                "OUT.c2k.16.tmp", "keep.txt", "sub", "sub/target.c2k"]

    def test_output_whose_final_path_is_unknown(self):
        # On a drive that gives no final path in any form, whether a name is
        # a link cannot be learned: an existing output is refused, before
        # anything is made, and a link given as the output stays a link with
        # its file as it was. A file replaced through a link under Wine would
        # take the link's place and delete the file it leads to.
        self.write("CQWW.bin", small_v8_log(1))
        self.write("OUT.c2k", EARLIER)
        self.write("sub/target.c2k", EARLIER)
        os.symlink("sub/target.c2k", self.dir / "LINK.c2k")
        before = self.files()
        for output in ("OUT", "LINK"):
            run = self.run_answering(["no-final-path"], MARKER, "CQWW", output)
            assert run.status == 2, (output, run.stdout, run.stderr)
            assert run.stdout == b"Could not open file: %s.c2k\n" % output.encode()
            assert run.stderr == b""  # nothing converted
        self.assert_same_file(self.dir / "OUT.c2k", EARLIER)
        self.assert_same_file(self.dir / "sub/target.c2k", EARLIER)
        self.assert_links([("LINK.c2k", "sub/target.c2k")])
        assert self.files() == before

    def test_output_whose_folder_path_is_unknown(self):
        # The file's own final path is known, its folder's in no form: the
        # name is taken for a link to the file of that path, which it opens
        # again, and that file is written.
        self.write("CQWW.bin", small_v8_log(1))
        self.write("OUT.c2k", EARLIER)
        run = self.run_answering(["no-folder-path"], MARKER, "CQWW", "OUT")
        assert run.status == 0, (run.stdout, run.stderr)
        self.assert_same_file(self.dir / "OUT.c2k", LINE_K0ABC)
        assert self.files() == ["CQWW.bin", "OUT.c2k"]

    def test_new_output_in_a_folder_that_cannot_be_listed(self):
        # A drop folder, which this user may write but not list: a new
        # output is made there. A killed run's file stays, unseen.
        self.write("CQWW.bin", small_v8_log(1))
        self.write("NEW.c2k.12.tmp", b"left by a killed run")
        run = self.run_answering(["drop-folder"], MARKER, "CQWW", "NEW")
        assert run.status == 0, (run.stdout, run.stderr)
        self.assert_same_file(self.dir / "NEW.c2k", LINE_K0ABC)
        assert self.files() == ["CQWW.bin", "NEW.c2k", "NEW.c2k.12.tmp"]

    # --- Folders beyond MAX_PATH, where Windows has no long paths.

    # A folder of 250 characters holds a log and an output of 259, which any
    # Windows opens, and temporary files of more; in one of 300 every name is
    # too long but in the "\\?\" form.
    @pytest.mark.parametrize("length", [250, 300], ids=lambda length: "folder of %d" % length)
    @pytest.mark.parametrize("answers", ["no-long-paths", "no-long-paths-range"])
    def test_long_folder_without_long_paths(self, answers, length):
        folder = self.long_folder(length)
        (folder / "sub").mkdir()
        (folder / "CQWW.bin").write_bytes(small_v8_log(1))
        (folder / "CQWW.c2k").write_bytes(EARLIER)
        (folder / "CQWW.c2k.12.tmp").write_bytes(b"left by a killed run")
        (folder / "sub/target.c2k").write_bytes(EARLIER)
        os.symlink("sub/target.c2k", folder / "LINK.c2k")
        for output in ([], [host_name(folder / "NEW")], [host_name(folder / "LINK")]):
            run = self.run_answering([answers], MARKER, host_name(folder / "CQWW"), *output)
            assert run.status == 0, (output, run.stdout, run.stderr)
        for written in ("CQWW.c2k", "NEW.c2k", "sub/target.c2k"):
            self.assert_same_file(folder / written, LINE_K0ABC)
        assert os.readlink(folder / "LINK.c2k") == "sub/target.c2k"
        assert sorted(str(p.relative_to(folder)) for p in folder.rglob("*")) == [
            "CQWW.bin", "CQWW.c2k", "LINK.c2k", "NEW.c2k", "sub", "sub/target.c2k"]
        # The messages name the files as given.
        run = self.run_answering([answers], MARKER, host_name(folder / "MISSING"))
        assert run.status == 2
        assert run.stdout == b"Could not open file: %s\n" % host_name(folder / "MISSING.bin").encode()

    # --- The error mode.

    def test_no_dialog_waits_for_a_click(self):
        # Started by a host whose error mode is 0, the converter has set
        # SEM_FAILCRITICALERRORS (no "There is no disk in the drive" box)
        # and SEM_NOGPFAULTERRORBOX (no Windows Error Reporting box) before
        # it opens a file.
        self.write("CQWW.bin", small_v8_log(1))
        run = self.run_answering(["error-mode"], MARKER, "CQWW")
        assert run.status == 0, run.stdout
        assert run.stderr == b"answering converter: error mode 0x3\n\r   1 QSOs converted\n"
        self.assert_same_file(self.dir / "CQWW.c2k", LINE_K0ABC)
