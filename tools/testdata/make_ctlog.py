#!/usr/bin/env python3
"""Writes CT contest logs (versions 7, 8 and 9) for samples, tests and benchmarks.

The same arguments always give the same bytes. Run with --help for the options;
the encoding functions are also imported by the end-to-end tests.
"""
import argparse
import os
import struct
import sys

# Contest names by contest code.
CONTESTS = ["CQWW", "C160", "WPX", "ARRL", "ARDX", "AR10", "A160", "SS", "VHF",
            "FD", "WAE", "DXPN", "CQP", "IARU", "AA", "VHFS", "WAEE", "AAA"]
MODES = ["", "CW", "SSB", "RTY", "FM"]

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


def _bands_for(contest, version):
    name = CONTESTS[contest] if contest < len(CONTESTS) else ""
    if name in ("VHF", "VHFS"):
        return VHF_BANDS
    if name == "FD":
        return FD_V9_BANDS if version == 9 else FD_V7V8_BANDS
    if name == "DXPN":
        return DXPN_BANDS
    return HF_BANDS


def _exchange_for(contest, rng):
    name = CONTESTS[contest] if contest < len(CONTESTS) else ""
    if name == "CQWW":
        return "%d" % (1 + rng.below(40))
    if name in ("VHF", "VHFS"):
        return "FN%d%d%s" % (rng.below(10), rng.below(10),
                             chr(97 + rng.below(24)) + chr(97 + rng.below(24)))
    if name == "SS":
        return "%s %02d" % ("ABQMUS"[rng.below(6)], rng.below(100))
    if name == "FD":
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
