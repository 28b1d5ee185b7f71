"""The logs that tools/testdata/make_ctlog.py writes for the other suites,
converted: each QSO that the generator put within its band keeps its logged
frequency, for every contest and version it makes. A generator that took a
band code for another band than the converter does (another version's band
map, another band's edges) would make logs whose frequencies the converter
replaces with defaults, and the suites that convert them would no longer
test what they claim."""
import pytest

from whole_run import MARKER, Case, ct

QSOS = 60


def generated_logs():
    """(version, contest code) of every log the generator makes: each
    contest row, and the first code without a row."""
    return [pytest.param(version, contest, id="v%d %s" % (version, ct.CONTESTS[contest]
                                                           if contest < len(ct.CONTESTS)
                                                           else "without a row"))
            for version in (7, 8, 9) for contest in range(len(ct.CONTESTS) + 1)]


def shown(kilohertz):
    """A frequency of whole kilohertz as the line writes it (%7.3f, %7.2f)."""
    megahertz = kilohertz / 1000
    return (b"%7.3f" if megahertz < 1000 else b"%7.2f") % megahertz


class GeneratedLogTest(Case):
    @pytest.mark.parametrize("version, contest", generated_logs())
    def test_logged_frequencies_within_their_band_are_kept(self, version, contest):
        seed = 100 * version + contest
        mode = ct.QSO_MODES[0]
        self.write("gen.bin", ct.sample_bytes(version, contest, mode, QSOS, seed))
        run = self.run_converter(MARKER, "gen")
        assert run.status == 0, run.stdout
        lines = (self.dir / "gen.c2k").read_bytes().split(b"\r\n")
        assert lines.pop() == b""
        # The generator's band codes are of bands that are written: a line
        # for each QSO, in order.
        assert len(lines) == QSOS
        edges = ct.band_codes(contest, version)
        kept = 0
        for number, (qso, line) in enumerate(zip(ct.qsos(QSOS, contest, version, seed), lines), 1):
            hertz = qso["freq2"] if qso["flags"] & 2 else qso["freq1"]
            lower, upper = edges[qso["band"]]
            if lower <= hertz // 1000 <= upper:
                # Columns 35 to 41: the calls before them fit their field.
                assert line[34:41] == shown(hertz // 1000), (
                    "QSO %d, band code %d (%d to %d kHz), logged at %d Hz: the line says %s"
                    % (number, qso["band"], lower, upper, hertz, line[34:41].decode()))
                kept += 1
        # About one QSO in ten is outside its band on purpose.
        assert kept >= QSOS // 2
