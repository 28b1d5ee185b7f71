#!/usr/bin/env python3
"""Writes CT contest logs (versions 7, 8 and 9) for samples, tests and benchmarks.

The same arguments always give the same bytes. Run with --help for the options;
the encoding functions are also imported by the end-to-end tests. The contests
and modes, and each contest's band map and exchange column, are read from the
converter's own tables in ctlog/code_tables.h.
"""
import argparse
import collections
import os
import re
import struct
import sys

# The converter's contest and mode tables, one row a code.
CODE_TABLES = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                            os.pardir, os.pardir, "ctlog", "code_tables.h"))

ContestRow = collections.namedtuple(
    "ContestRow", "code name v7_search band_map_v7v8 band_map_v9 exchange_column "
    "received_report rty_name")
ModeRow = collections.namedtuple("ModeRow", "code name default_report frequency_column")

_CONTEST_ROW = re.compile(
    r'\s*row\(\s*(\d+), "([^"]*)", +(kSearched|kNotSearched), +(k\w+), +(k\w+), +'
    r'(kNone|kExchange|kLocator|kZone), +(kStored|kDefault), +(kRty|kFm)\),\s*$')
_MODE_ROW = re.compile(
    r'\s*row\(\s*(\d+), +"([^"]*)", +(\d+), +(kNone|kCw|kSsb|kRtyFm)\),\s*(//.*)?$')


def _table_rows(text, row_type, count_name, pattern):
    """The rows of one table of ctlog/code_tables.h, read strictly: between the
    line that returns the table and its closing brace, every line is a
    comment or a row in the table's layout, and the codes run 0, 1, 2, ...
    up to the count the header names. Anything else stops the generator:
    the table has changed shape and this reader must change with it."""
    count = re.search(r"inline constexpr std::size_t %s = (\d+);" % count_name, text)
    start = re.search(r"\n\s*return std::array<%s, %s>\{\n" % (row_type, count_name), text)
    if not count or not start:
        raise SystemExit("%s: no %s or no table of %s rows" % (CODE_TABLES, count_name, row_type))
    rows = []
    for line in text[start.end():].splitlines():
        if re.match(r"\s*\};\s*$", line):
            break
        if re.match(r"\s*(//.*)?$", line):
            continue
        match = pattern.match(line)
        if not match or int(match.group(1)) != len(rows):
            raise SystemExit("%s: a %s row not understood, or out of place: %s"
                             % (CODE_TABLES, row_type, line.strip()))
        rows.append(match.groups())
    if len(rows) != int(count.group(1)):
        raise SystemExit("%s: %d %s rows, not the %s of %s"
                         % (CODE_TABLES, len(rows), row_type, count.group(1), count_name))
    return rows


def _read_code_tables():
    with open(CODE_TABLES, encoding="utf-8") as header:
        text = header.read()
    contests = [ContestRow(int(code), name, search == "kSearched", v7v8, v9, column, report, rty)
                for code, name, search, v7v8, v9, column, report, rty
                in _table_rows(text, "ContestRow", "kContestCount", _CONTEST_ROW)]
    modes = [ModeRow(int(code), name, int(report), column)
             for code, name, report, column, _ in _table_rows(text, "ModeRow", "kModeCount",
                                                              _MODE_ROW)]
    return contests, modes


CONTEST_ROWS, MODE_ROWS = _read_code_tables()
# Contest names by contest code, and mode names by mode code.
CONTESTS = [row.name for row in CONTEST_ROWS]
MODES = [row.name for row in MODE_ROWS]

# Band codes the generator uses, by band map, with the band's edges in kHz.
HF_BANDS = {1: (1800, 2000), 2: (3500, 4000), 3: (7000, 7300), 4: (14000, 14350),
            5: (21000, 21450), 6: (28000, 29700)}
FD_V7V8_BANDS = {**HF_BANDS, 4: (14000, 14350), 5: (18068, 18168), 6: (21000, 21450),
                 9: (50000, 54000), 10: (144000, 148000)}
FD_V9_BANDS = {1: (1800, 2000), 2: (3500, 4000), 4: (7000, 7300), 6: (14000, 14350),
               7: (21000, 21450), 9: (28000, 29700), 11: (50000, 54000), 12: (144000, 148000)}
DXPN_BANDS = {1: (1800, 2000), 2: (3500, 4000), 3: (7000, 7300), 4: (10100, 10500),
              5: (14000, 14350), 6: (18068, 18168), 7: (21000, 21450), 8: (24890, 24990),
              9: (28000, 29700)}
VHF_BANDS = {1: (50000, 54000), 2: (144000, 148000), 3: (222000, 225000), 4: (420000, 450000),
             5: (902000, 928000), 6: (1240000, 1300000), 7: (2300000, 2450000)}

# The band codes for each band map that a contest's row names. A contest
# without a map (AR10) puts every code on 10 m; its logs use the HF codes.
BANDS_BY_MAP = {"kHf": HF_BANDS, "kFieldDayV7V8": FD_V7V8_BANDS, "kFieldDayV9": FD_V9_BANDS,
                "kDxpedition": DXPN_BANDS, "kVhf": VHF_BANDS, "kTenMetresOnly": HF_BANDS}
for _row in CONTEST_ROWS:
    for _map in (_row.band_map_v7v8, _row.band_map_v9):
        if _map not in BANDS_BY_MAP:
            raise SystemExit("%s: contest %s has band map %s, for which the generator has no "
                             "band codes (BANDS_BY_MAP)" % (CODE_TABLES, _row.name, _map))

# Contests whose exchange, written to the exchange column, has a form of
# its own: what a plausible log holds, not a rule of the converter.
EXCHANGE_FORMS = {"SS": "precedence and check", "FD": "class and section"}
for _name in EXCHANGE_FORMS:
    if _name not in CONTESTS:
        raise SystemExit("%s: no contest %s, whose exchange form the generator knows"
                         % (CODE_TABLES, _name))

V7_HEADER_SIZE = 398
V8_HEADER_SIZE = 1024
V9_EXTRA_SIZE = 3072


def _put_text(block, offset, text, width=None):
    data = text.encode("latin-1") if isinstance(text, str) else bytes(text)
    if width is not None:
        data = data[:width]
    block[offset:offset + len(data)] = data


def v8_header(version_text, operator, contest, mode, extra=b""):
    """A version 8 header, or version 9 when `extra` (the 3072 skipped bytes) is given."""
    block = bytearray(V8_HEADER_SIZE)
    _put_text(block, 32, version_text)
    _put_text(block, 48, operator)
    block[256] = contest
    block[257] = mode
    return bytes(block) + bytes(extra)


def v7_header(version_text, operator, contest_text, mode_text):
    block = bytearray(V7_HEADER_SIZE)
    _put_text(block, 12, version_text)
    _put_text(block, 20, operator)
    _put_text(block, 162, contest_text)
    _put_text(block, 167, mode_text)
    return bytes(block)


def v8_record(call, exchange, band, mode, received, freq1, freq2=0, time=0, flags=0):
    record = bytearray(50)
    _put_text(record, 0, call, 16)
    _put_text(record, 16, exchange, 8)
    record[24:28] = bytes([band, mode, flags, 0])
    record[28:34] = struct.pack("<h", received) + bytes(4)
    record[34:50] = struct.pack("<IIi", freq1, freq2, time) + bytes(4)
    return bytes(record)


def v7_record(call, exchange, band, mode, received, freq1, freq2=0, time=0, flags=0):
    record = bytearray(37)
    record[0:16] = struct.pack("<hIIiBB", received, freq1, freq2, time, flags,
                               (mode << 4) | band)
    _put_text(record, 16, call, 14)
    _put_text(record, 30, exchange, 7)
    return bytes(record)


class _Random:
    """A small linear congruential generator: the same numbers on every Python."""

    def __init__(self, seed):
        self.state = seed & 0xFFFFFFFFFFFFFFFF

    def below(self, n):
        self.state = (self.state * 6364136223846793005 + 1442695040888963407) & 0xFFFFFFFFFFFFFFFF
        return (self.state >> 33) % n


def _row(contest):
    """The contest's row; for a code without one, the HF map and no column."""
    if contest < len(CONTEST_ROWS):
        return CONTEST_ROWS[contest]
    return ContestRow(contest, "", False, "kHf", "kHf", "kNone", "kStored", "kRty")


def _bands_for(contest, version):
    row = _row(contest)
    return BANDS_BY_MAP[row.band_map_v9 if version == 9 else row.band_map_v7v8]


def _exchange_for(contest, rng):
    row = _row(contest)
    if row.exchange_column == "kZone":
        return "%d" % (1 + rng.below(40))
    if row.exchange_column == "kLocator":
        return "FN%d%d%s" % (rng.below(10), rng.below(10),
                             chr(97 + rng.below(24)) + chr(97 + rng.below(24)))
    if row.name == "SS":
        return "%s %02d" % ("ABQMUS"[rng.below(6)], rng.below(100))
    if row.name == "FD":
        return "%d%s" % (1 + rng.below(9), "ABCDEF"[rng.below(6)])
    return "%d" % (1 + rng.below(999))


def _call(rng):
    letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
    prefix = letters[rng.below(26)] + (letters[rng.below(26)] if rng.below(2) else "")
    suffix = "".join(letters[rng.below(26)] for _ in range(1 + rng.below(3)))
    return "%s%d%s" % (prefix, rng.below(10), suffix)


def qsos(count, contest, version, seed):
    """Yields keyword arguments for v7_record / v8_record: a plausible contest,
    every band of the contest's map, CW and SSB, about one frequency in ten
    outside its band."""
    rng = _Random(seed)
    bands = _bands_for(contest, version)
    codes = sorted(bands)
    time = 774748800  # 1994-07-21 00:00:00
    for _ in range(count):
        band = codes[rng.below(len(codes))]
        low, high = bands[band]
        mode = 1 + rng.below(2)
        if rng.below(10) == 0:
            hertz = rng.below(3) * 7000000 + rng.below(1000) * 1000
        else:
            hertz = (low + rng.below(high - low + 1)) * 1000 + rng.below(1000)
        second = rng.below(4) == 0
        time += 5 + rng.below(120)
        yield dict(call=_call(rng), exchange=_exchange_for(contest, rng), band=band, mode=mode,
                   received=599 if mode == 1 else 59,
                   freq1=0 if second else hertz, freq2=hertz if second else 0,
                   time=time, flags=2 if second else 0)


def write_log(out, version, contest, mode, count, seed, operator="N0OP"):
    if version == 7:
        out.write(v7_header("7.26", operator, CONTESTS[contest] if contest < len(CONTESTS)
                            else "TEST", MODES[mode] if mode < len(MODES) else "PH"))
        encode = v7_record
    else:
        extra = b"" if version == 8 else bytes((i * 7) & 0xFF for i in range(V9_EXTRA_SIZE))
        out.write(v8_header("%d.05" % version, operator, contest, mode, extra))
        encode = v8_record
    chunk = []
    for qso in qsos(count, contest, version, seed):
        chunk.append(encode(**qso))
        if len(chunk) == 4096:
            out.write(b"".join(chunk))
            chunk = []
    out.write(b"".join(chunk))


# The bundled sample logs: file name, version, contest, mode, QSOs, seed.
SAMPLES = [
    ("cqww_v7.bin", 7, 0, 1, 12, 7),
    ("ss_v8.bin", 8, 7, 1, 12, 8),
    ("vhf_v9.bin", 9, 8, 2, 12, 9),
]


def sample_bytes(version, contest, mode, count, seed):
    import io
    out = io.BytesIO()
    write_log(out, version, contest, mode, count, seed)
    return out.getvalue()


def samples(folder, check):
    """Writes the sample logs into `folder`, or with `check` compares them."""
    stale = []
    for name, *args in SAMPLES:
        path = os.path.join(folder, name)
        data = sample_bytes(*args)
        if not check:
            with open(path, "wb") as out:
                out.write(data)
        elif not os.path.exists(path) or open(path, "rb").read() != data:
            stale.append(name)
    if stale:
        print("samples differ from what the generator writes: " + ", ".join(stale))
        return 1
    return 0


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--version", type=int, choices=(7, 8, 9), default=8)
    parser.add_argument("--contest", default="CQWW",
                        help="contest name or code (default CQWW)")
    parser.add_argument("--mode", default="CW", help="mode of the log: name or code (default CW)")
    parser.add_argument("--qsos", type=int, default=10, help="number of QSOs (default 10)")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--operator", default="N0OP")
    parser.add_argument("-o", "--output")
    parser.add_argument("--samples", metavar="DIR", help="write the bundled sample logs")
    parser.add_argument("--check-samples", metavar="DIR",
                        help="check that the sample logs are as the generator writes them")
    args = parser.parse_args(argv)
    if args.samples or args.check_samples:
        return samples(args.samples or args.check_samples, check=bool(args.check_samples))
    if not args.output:
        parser.error("give -o FILE, --samples DIR or --check-samples DIR")

    contest = CONTESTS.index(args.contest) if args.contest in CONTESTS else int(args.contest)
    mode = MODES.index(args.mode) if args.mode in MODES else int(args.mode)
    with open(args.output, "wb") as out:
        write_log(out, args.version, contest, mode, args.qsos, args.seed, args.operator)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
