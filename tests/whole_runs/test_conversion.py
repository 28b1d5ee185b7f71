"""Logs of every version and contest converted, compared byte for byte with
the expected output files in tests/golden, written out by hand from the
column rules; the progress count; the log's end."""
import pytest

from whole_run import GOLDEN, LINE_K0ABC, MARKER, T0, Case, ct, small_v8_log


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
    @pytest.mark.parametrize("name", list(golden_logs()))
    def test_golden_logs(self, name):
        log, info, count = golden_logs()[name]
        if name == "ss_v7":
            assert len(log) == 583
        self.write(name + ".bin", log)
        run = self.run_converter(MARKER, name)
        assert run.status == 0, run.stdout
        assert run.stdout == info
        assert run.stderr == b"\r%4d QSOs converted\n" % count
        self.assert_same_file(self.dir / (name + ".c2k"), GOLDEN / (name + ".c2k"))
        self.assert_same_file(self.dir / (name + ".bin"), log)

    @pytest.mark.parametrize("records, progress", [
        # records, progress text on standard error
        pytest.param(0, b"\r   0 QSOs converted\n", id="0 QSOs"),
        pytest.param(1, b"\r   1 QSOs converted\n", id="1 QSO"),
        pytest.param(100, b"\r 100 QSOs converted\r 100 QSOs converted\n", id="100 QSOs"),
        pytest.param(200, b"\r 100 QSOs converted\r 200 QSOs converted\r 200 QSOs converted\n",
                     id="200 QSOs"),
        pytest.param(250, b"\r 100 QSOs converted\r 200 QSOs converted\r 250 QSOs converted\n",
                     id="250 QSOs"),
    ])
    @pytest.mark.parametrize("version", [7, 8, 9], ids=lambda version: "version %d" % version)
    def test_progress_count(self, version, records, progress):
        path = self.dir / "log.bin"
        with open(path, "wb") as out:
            ct.write_log(out, version, 0, 1, records, seed=records)
        run = self.run_converter(MARKER, "log")
        assert run.status == 0, run.stdout
        assert run.stderr == progress
        lines = (self.dir / "log.c2k").read_bytes().split(b"\r\n")
        assert len(lines) == records + 1
        assert lines[-1] == b""

    def test_header_only_v8_log_of_1024_bytes(self):
        self.write("empty.bin", ct.v8_header("CT 8.22", "N0CALL", 0, 1))
        run = self.run_converter(MARKER, "empty")
        assert run.status == 0
        assert run.stdout == b"Contest is CQWW, Operator is N0CALL, CT 8.22\n"
        assert run.stderr == b"\r   0 QSOs converted\n"
        self.assert_same_file(self.dir / "empty.c2k", b"")

    @pytest.mark.parametrize("name, fragment", [
        # the log, and the bytes of a record cut short after it
        pytest.param("cqww_v8", lambda log: log[-30:-10], id="version 8"),
        pytest.param("ss_v7", lambda log: b"\x01" * 36, id="version 7"),
    ])
    def test_trailing_fragment_is_ignored(self, name, fragment):
        log, _, _ = golden_logs()[name]
        self.write("frag.bin", log + fragment(log))
        run = self.run_converter(MARKER, "frag")
        assert run.status == 0
        assert run.stderr == b"\r   5 QSOs converted\n"
        self.assert_same_file(self.dir / "frag.c2k", GOLDEN / (name + ".c2k"))

    def test_existing_output_is_replaced(self):
        self.write("CQWW.bin", small_v8_log(1))
        self.write("CQWW.c2k", b"x" * 5000)
        run = self.run_converter(MARKER, "CQWW")
        assert run.status == 0
        self.assert_same_file(self.dir / "CQWW.c2k", LINE_K0ABC)
