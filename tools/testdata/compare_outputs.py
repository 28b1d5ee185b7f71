#!/usr/bin/env python3
"""The same logs through several builds of ct2kestrix: the same bytes.

    compare_outputs.py WORK MARKER --run LABEL COMMAND... [--run LABEL COMMAND...]...

Each --run names a build and the command that starts its executable (an
emulator or a Wine launcher in front of it where needed, `env NAME=VALUE`
for its settings). The first is the reference: it must convert every log,
and every other build must give, for every log, the same exit status,
standard output after the banner, standard error and output file, byte for
byte. The logs (about 80: the bundled samples, generated logs of every
version and contest, and logs of random records) and every build's output
are written below WORK (WORK/LABEL/LOG.bin and LOG.c2k), which is emptied
first and kept for a look. What differs is named with the first line and
column where it does, and an output file that differs with both files'
paths.
"""
import argparse
import concurrent.futures
import os
import pathlib
import random
import shutil
import subprocess
import sys

top = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(top / "tools" / "testdata"))
import make_ctlog as ct  # noqa: E402
from first_difference import described  # noqa: E402


def logs():
    """Log name -> bytes."""
    found = {}

    # The bundled samples.
    for path in sorted((top / "samples").glob("*.bin")):
        found[path.stem] = path.read_bytes()

    # Generated logs of every version and contest (and, for 8 and 9, the
    # first contest code without a row and the last a byte holds), each mode
    # code in turn and the first without a row, more than 100 QSOs each.
    contest_without_row, modes = len(ct.CONTESTS), len(ct.MODES) + 1
    for version in (7, 8, 9):
        for contest in list(range(contest_without_row)) + (
                [contest_without_row, 255] if version != 7 else []):
            mode = contest % modes
            found["gen_v%d_c%d" % (version, contest)] = ct.sample_bytes(
                version, contest, mode, 150, 1000 * version + contest)

    # Records of random bytes: any band, mode, frequency and time, texts with
    # any byte in them, and a partial record at the end.
    rng = random.Random(20240521)

    def noise(size):
        return bytes(rng.getrandbits(8) for _ in range(size))
    names = ("CQWW", "SS", "VHF", "FD", "DXPN", "VHFS")
    for contest in [ct.CONTESTS.index(name) for name in names] + [contest_without_row]:
        mode = contest % modes
        found["random_v8_c%d" % contest] = (ct.v8_header("CT 8.22", "N0CALL", contest, mode)
                                            + noise(50 * 400 + 17))
        found["random_v9_c%d" % contest] = (ct.v8_header("CT 9.10", "N0CALL", contest, mode,
                                                         noise(3072))
                                            + noise(50 * 400 + 33))
    for contest, mode in (("CQWW", "CW"), ("SS", "SSB"), ("VHF", "FM"), ("FD", "RTY"),
                          ("XYZ", "??")):
        found["random_v7_%s" % contest] = (ct.v7_header("7.26", "N0CALL", contest, mode)
                                           + noise(37 * 400 + 20))
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("work", type=pathlib.Path)
    parser.add_argument("marker")
    parser.add_argument("--run", nargs="+", action="append", required=True,
                        metavar=("LABEL", "COMMAND"))
    options = parser.parse_args()
    # The runs start in folders of their own: a relative path given here
    # is made absolute.
    commands = {run[0]: [os.path.abspath(a) if "/" in a and os.path.exists(a) else a
                         for a in run[1:]]
                for run in options.run}
    if len(commands) < 2 or any(not command for command in commands.values()):
        parser.error("give two builds or more, each with its command")
    labels = list(commands)
    reference, others = labels[0], labels[1:]

    work = options.work.resolve()
    shutil.rmtree(work, ignore_errors=True)
    all_logs = logs()
    for label in labels:
        (work / label).mkdir(parents=True)
        for name, data in all_logs.items():
            (work / label / (name + ".bin")).write_bytes(data)

    def run(label, name):
        """Exit status, console text after the banner, and the output file."""
        folder = work / label
        process = subprocess.run(commands[label] + [options.marker, name], cwd=folder,
                                 capture_output=True, timeout=120)
        # The Windows console writes its text with CR LF; the files must not differ.
        stdout = process.stdout.replace(b"\r\n", b"\n").split(b"\n", 3)[-1]
        stderr = process.stderr.replace(b"\r\n", b"\n")
        output = folder / (name + ".c2k")
        return process.returncode, stdout, stderr, output.read_bytes() if output.exists() else None

    def differs(name, what, label, actual, expected):
        """How `what` (the exit status, ...) of the run of `label` differs
        from the reference run's, for the log `name`."""
        text = "%s: %s differs on %s" % (name, what, label)
        if what == "exit status":
            return text + ": %d, where %s gave %d" % (actual, reference, expected)
        if what == "output file":
            for build, data in ((label, actual), (reference, expected)):
                text += "\n  %s's: %s%s" % (build, work / build / (name + ".c2k"),
                                             "" if data is not None else ", not made")
            if actual is None or expected is None:
                return text
        return text + "\n  " + described(actual, expected, label, reference).replace("\n", "\n  ")

    failed = []
    lines = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
        runs = {(label, name): pool.submit(run, label, name) for name in all_logs for label in labels}
        for name in all_logs:
            expected = runs[reference, name].result()
            if expected[0] != 0 or expected[3] is None:
                failed.append("%s: the %s build did not convert it (exit %d)"
                              % (name, reference, expected[0]))
            for label in others:
                result = runs[label, name].result()
                for what, index in (("exit status", 0), ("standard output", 1),
                                    ("standard error", 2), ("output file", 3)):
                    if expected[index] != result[index]:
                        failed.append(differs(name, what, label, result[index], expected[index]))
            lines += (expected[3] or b"").count(b"\r\n")
    if failed:
        print("\n".join(failed))
        print("the logs and every output are in %s" % work)
        sys.exit(1)
    print("%d logs, %d lines: the %s and %s executables wrote the same bytes"
          % (len(all_logs), lines, ", ".join(others), reference))


if __name__ == "__main__":
    main()
