#!/usr/bin/env python3
"""Writes CT contest logs (versions 7, 8 and 9) for samples, tests and benchmarks.

The same arguments always give the same bytes. Run with --help for the options;
the encoding functions are also imported by the end-to-end tests. The contests,
modes, band maps and bands, and every rule of theirs that a log must keep to,
are the converter's own rows, read from ctlog/code_tables.def and
output/bands.def.
"""
import argparse
import collections
import os
import re
import struct
import sys

_TOP = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                     os.pardir, os.pardir))
# The converter's tables, one row a line.
CODE_TABLES = os.path.join(_TOP, "ctlog", "code_tables.def")
BAND_TABLE = os.path.join(_TOP, "output", "bands.def")

_DEFAULT = re.compile(r"#define ([A-Z_]+)\((.*)\)$")
_ROW = re.compile(r"([A-Z_]+)\((.*)\)\s*(//.*)?$")
_COMMA = re.compile(r',(?=(?:[^"]*"[^"]*")*[^"]*$)')  # a comma outside quotes


def _value(text, where):
    """A row's field: a "text", an integer, a decimal number or a name (kHf)."""
    if re.fullmatch(r'"[^"\\]*"', text):
        return text[1:-1]
    if re.fullmatch(r"-?\d+", text):
        return int(text)
    if re.fullmatch(r"-?\d+\.\d+", text):
        return float(text)
    if re.fullmatch(r"k[A-Za-z0-9]+", text):
        return text
    raise SystemExit("%s: a field not understood: %s" % (where, text))


def _read_rows(path, kinds):
    """The rows of a table file, as lists by kind (the macro's name), each row
    a named tuple whose fields are named as in the file's own #define of its
    kind. The variadic part of a row (`...`) is its field `values`, a tuple.
    Read strictly: every line is blank, a comment, a preprocessor line or a
    row of a kind asked for, in the layout of its #define. Anything else
    stops the generator, naming the file and line: the table has changed
    shape and this reader must change with it."""
    shapes = {}
    rows = {kind: [] for kind in kinds}
    with open(path, encoding="utf-8") as table:
        for number, line in enumerate(table, 1):
            line = line.strip()
            where = "%s:%d" % (path, number)
            if not line or line.startswith("//"):
                continue
            if line.startswith("#"):
                default = _DEFAULT.match(line)
                if default and default.group(1) in kinds:
                    fields = [f.strip() for f in default.group(2).split(",")]
                    if fields[-1] == "...":
                        fields[-1] = "values"
                    shapes[default.group(1)] = collections.namedtuple(default.group(1), fields)
                continue
            row = _ROW.match(line)
            if not row or row.group(1) not in shapes:
                raise SystemExit("%s: not a row of %s: %s" % (where, ", ".join(kinds), line))
            shape = shapes[row.group(1)]
            values = [_value(v.strip(), where) for v in _COMMA.split(row.group(2))]
            if shape._fields[-1] == "values":
                fixed = len(shape._fields) - 1
                values = values[:fixed] + [tuple(values[fixed:])]
            if len(values) != len(shape._fields):
                raise SystemExit("%s: %d fields, where %s has %d: %s"
                                 % (where, len(values), row.group(1), len(shape._fields), line))
            rows[row.group(1)].append(shape(*values))
    return rows


def _in_order(rows, field, what, path):
    """The rows, which must be numbered 0, 1, 2, ... in `field`."""
    for place, row in enumerate(rows):
        if getattr(row, field) != place:
            raise SystemExit("%s: %s %s stands where %s %d belongs"
                             % (path, what, getattr(row, field), what, place))
    return rows


def _one(rows, kind, path):
    if len(rows) != 1:
        raise SystemExit("%s: %d rows of %s, not one" % (path, len(rows), kind))
    return rows[0]


_tables = _read_rows(CODE_TABLES, ("BAND_MAP", "CONTEST", "CONTEST_WITHOUT_ROW", "MODE",
                                   "MODE_WITHOUT_ROW"))
# The contests and modes by code, and the rules of every code without a row.
CONTEST_ROWS = _in_order(_tables["CONTEST"], "code", "contest", CODE_TABLES)
CONTEST_WITHOUT_ROW = _one(_tables["CONTEST_WITHOUT_ROW"], "CONTEST_WITHOUT_ROW", CODE_TABLES)
MODE_ROWS = _in_order(_tables["MODE"], "code", "mode", CODE_TABLES)
MODE_WITHOUT_ROW = _one(_tables["MODE_WITHOUT_ROW"], "MODE_WITHOUT_ROW", CODE_TABLES)
# The band maps by name (kHf, ...).
BAND_MAPS = {row.map: row for row in _tables["BAND_MAP"]}
# The bands by band index.
BANDS = _in_order(_read_rows(BAND_TABLE, ("BAND",))["BAND"], "index", "band", BAND_TABLE)

# Contest names by contest code, and mode names by mode code.
CONTESTS = [row.name for row in CONTEST_ROWS]
MODES = [row.name for row in MODE_ROWS]


def contest_row(contest):
    """The rules of a contest code: its row, or those of a code without one."""
    return CONTEST_ROWS[contest] if contest < len(CONTEST_ROWS) else CONTEST_WITHOUT_ROW


def mode_row(mode):
    """The rules of a mode code: its row, or those of a code without one."""
    return MODE_ROWS[mode] if mode < len(MODE_ROWS) else MODE_WITHOUT_ROW


def _band_index(name):
    for band in BANDS:
        if band.name == name:
            return band.index
    raise SystemExit("%s: no band %s, which the generator's logs keep to" % (BAND_TABLE, name))


# What a plausible log holds, not a rule of the converter: QSOs in CW and
# SSB, on the bands from 160 m to 2.3 GHz, with the band codes from 0 to 15
# (those a version 7 record's four bits hold) that the log's band map puts
# there.
QSO_MODES = [MODES.index("CW"), MODES.index("SSB")]
LOG_BANDS = range(_band_index("160 m"), _band_index("2.3 GHz") + 1)
BAND_CODES = range(16)
for _row in CONTEST_ROWS + [CONTEST_WITHOUT_ROW]:
    for _map in (_row.bandMapV7V8, _row.bandMapV9):
        if _map not in BAND_MAPS:
            raise SystemExit("%s: contest %s has band map %s, which has no row"
                             % (CODE_TABLES, _row.name or "without a row", _map))


def band_codes(contest, version):
    """The band codes of a log of this contest and version, each with its
    band's edges in kHz: {code: (lower, upper)}. The band a code stands for
    is the one the contest's band map for the version gives it."""
    row = contest_row(contest)
    band_map = BAND_MAPS[row.bandMapV9 if version == 9 else row.bandMapV7V8]
    codes = {}
    for code in BAND_CODES:
        band = band_map.values[code] if code < len(band_map.values) else band_map.beyond
        if band in LOG_BANDS:
            codes[code] = (round(BANDS[band].lower * 1000), round(BANDS[band].upper * 1000))
    return codes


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


def _exchange_for(contest, rng):
    row = contest_row(contest)
    if row.exchangeColumn == "kZone":
        return "%d" % (1 + rng.below(40))
    if row.exchangeColumn == "kLocator":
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
    every band code of band_codes(), CW and SSB, about one frequency in ten
    outside its band."""
    rng = _Random(seed)
    bands = band_codes(contest, version)
    codes = sorted(bands)
    time = 774748800  # 1994-07-21 00:00:00
    for _ in range(count):
        band = codes[rng.below(len(codes))]
        low, high = bands[band]
        mode = QSO_MODES[rng.below(len(QSO_MODES))]
        if rng.below(10) == 0:
            hertz = rng.below(3) * 7000000 + rng.below(1000) * 1000
        else:
            hertz = (low + rng.below(high - low + 1)) * 1000 + rng.below(1000)
        second = rng.below(4) == 0
        time += 5 + rng.below(120)
        yield dict(call=_call(rng), exchange=_exchange_for(contest, rng), band=band, mode=mode,
                   received=mode_row(mode).defaultReport,
                   freq1=0 if second else hertz, freq2=hertz if second else 0,
                   time=time, flags=2 if second else 0)


def write_log(out, version, contest, mode, count, seed, operator="N0OP"):
    """Writes a log of `count` QSOs of the contest and mode codes. A version 7
    header holds their names (a code without a row has none); `mode` may
    also be a version 7 header's mode text as it stands."""
    if version == 7:
        mode_text = mode if isinstance(mode, str) else mode_row(mode).name
        out.write(v7_header("7.26", operator, contest_row(contest).name, mode_text))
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
    parser.add_argument("--mode", default="CW",
                        help="mode of the log: name or code (default CW); for version 7 also "
                             "any other mode text, written as it stands")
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
    if args.mode in MODES:
        mode = MODES.index(args.mode)
    elif args.mode.isdigit():
        mode = int(args.mode)
    elif args.version == 7:
        mode = args.mode
    else:
        parser.error("--mode %s: a version %d log's mode is a name (%s) or a code"
                     % (args.mode, args.version, ", ".join(m for m in MODES if m)))
    with open(args.output, "wb") as out:
        write_log(out, args.version, contest, mode, args.qsos, args.seed, args.operator)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
