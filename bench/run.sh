#!/usr/bin/env bash
# Times the whole converter on a log of 1,000,000 QSOs against a copy of a
# file of the output's size, and measures its peak memory at 10,000 and at
# 1,000,000 QSOs. Prints the figures and whether each target is met:
#
#   - converting takes at most 3 times as long as copying (medians);
#   - the peak resident memory at 1,000,000 QSOs is within 1 MiB of that at
#     10,000.
#
# Exits 1 when a target is missed, 2 when the run itself failed.
#
#   bench/run.sh [--runs N] [--marker MARKER] [--dir FOLDER] [EXECUTABLE]
#
# Without EXECUTABLE the converter is built in Release in build-bench/. The
# logs, outputs and copies go to a temporary folder below FOLDER (default
# $TMPDIR or /tmp), all on one disk, and are removed at the end. Conversions
# and copies alternate, N times each (default 7); the converter runs as
# Kestrix! starts it (MARKER log output), its console going to /dev/null.
# The copy is a plain `cp`, which copies inside the kernel where it can: on
# a file system that shares extents between copies (btrfs, XFS) give a
# --dir on ext4 or tmpfs, or the copy costs next to nothing. A busy machine
# (see the load average printed) slows the longer conversion more than the
# copy.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

runs=7
marker=KXIMPORT
parent=${TMPDIR:-/tmp}
exe=
while (($#)); do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --marker) marker=$2; shift 2 ;;
    --dir) parent=$2; shift 2 ;;
    -h|--help) sed -n '2,23p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "unknown option: $1" >&2; exit 2 ;;
    *) exe=$1; shift ;;
  esac
done
if ((runs < 5)); then
  echo "--runs must be at least 5" >&2
  exit 2
fi

# GNU time, for the peak resident memory.
if ! /usr/bin/time --version 2>&1 | grep -q GNU; then
  if [[ $(id -u) == 0 ]] && command -v apt-get >/dev/null; then
    echo "== installing GNU time"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends time
  else
    echo "GNU time (/usr/bin/time, Debian package 'time') is needed" >&2
    exit 2
  fi
fi

if [[ -z $exe ]]; then
  echo "== building ct2kestrix (Release) in build-bench/"
  cmake -S "$root" -B "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DCT2KESTRIX_MARKER="$marker" >/dev/null
  cmake --build "$root/build-bench" --target ct2kestrix -j2 >/dev/null
  exe=$root/build-bench/ct2kestrix
fi
exe=$(cd "$(dirname "$exe")" && pwd)/$(basename "$exe")

work=$(mktemp -d "$parent/ct2kestrix-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

python3 -u - "$root" "$exe" "$marker" "$work" "$runs" <<'EOF'
import os
import platform
import statistics
import subprocess
import sys
import time

root, exe, marker, work, runs = sys.argv[1:6]
runs = int(runs)
generator = os.path.join(root, "tools", "testdata", "make_ctlog.py")


def fail(message):
    print(message, file=sys.stderr)
    sys.exit(2)


def make_log(qsos):
    path = os.path.join(work, "cqww%d.bin" % qsos)
    subprocess.run([sys.executable, generator, "--version", "8", "--contest", "CQWW",
                    "--mode", "CW", "--qsos", str(qsos), "-o", path], check=True)
    return path


def convert(log, output):
    result = subprocess.run([exe, marker, log, output],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if result.returncode != 0:
        fail("ct2kestrix exited with %d converting %s" % (result.returncode, log))


def timed(command):
    start = time.perf_counter()
    result = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    if result.returncode != 0:
        fail("%s exited with %d" % (command[0], result.returncode))
    return elapsed


def peak_rss_kb(log, output):
    """Peak resident memory of one conversion, in kB, by GNU time."""
    report = os.path.join(work, "time.txt")
    subprocess.run(["/usr/bin/time", "-o", report, "-f", "%x %M", exe, marker, log, output],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(report) as f:
        status, kilobytes = f.read().split()[-2:]
    if status != "0":
        fail("ct2kestrix exited with %s converting %s" % (status, log))
    return int(kilobytes)


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown"


print("== generating logs of 10,000 and 1,000,000 QSOs (CQWW, version 8)")
small = make_log(10000)
big = make_log(1000000)

# The output of a first, untimed conversion is the file that is copied: the
# same size as every output of the timed conversions.
converted = os.path.join(work, "converted.c2k")
source = os.path.join(work, "source.c2k")
copied = os.path.join(work, "copied.c2k")
convert(big, source)
size = os.path.getsize(source)
subprocess.run(["cp", source, copied], check=True)

print("== %d conversions and %d copies of %.1f MB, alternating, in %s"
      % (runs, runs, size / 1e6, work))
conversions, copies = [], []
for i in range(runs):
    # Each target is removed just before it is written again, so both
    # commands start from the same state of the disk cache. The order
    # alternates so that neither always runs first.
    steps = [("convert", [exe, marker, big, converted], converted, conversions),
             ("copy", ["cp", source, copied], copied, copies)]
    if i % 2:
        steps.reverse()
    for _, command, target, times in steps:
        if os.path.exists(target):
            os.remove(target)
        times.append(timed(command))
    if os.path.getsize(converted) != size:
        fail("the conversions wrote outputs of different sizes")
    print("   run %d: convert %.3f s, copy %.3f s" % (i + 1, conversions[-1], copies[-1]))

convert_median = statistics.median(conversions)
copy_median = statistics.median(copies)
ratio = convert_median / copy_median

print("== peak resident memory (GNU time, median of 3 conversions each)")
rss_small = statistics.median(peak_rss_kb(small, converted) for _ in range(3))
rss_big = statistics.median(peak_rss_kb(big, converted) for _ in range(3))

print()
print("machine:              %s, %s logical CPUs, load average %.2f"
      % (cpu_model(), os.cpu_count(), os.getloadavg()[0]))
print("log:                  1,000,000 QSOs, %d bytes; output %d bytes" % (os.path.getsize(big), size))
print("convert, median:      %.3f s  (%.1f M QSOs/s)" % (convert_median, 1.0 / convert_median))
print("copy, median:         %.3f s" % copy_median)
print("ratio:                %.2f" % ratio)
print("peak RSS, 10,000:     %d kB" % rss_small)
print("peak RSS, 1,000,000:  %d kB  (%+d kB)" % (rss_big, rss_big - rss_small))
print()
speed_met = ratio <= 3.0
memory_met = rss_big - rss_small <= 1024
print("target: convert <= 3 x copy:              %s (%.2f)" % ("met" if speed_met else "MISSED", ratio))
print("target: RSS at 1M within 1 MiB of at 10k: %s (%+d kB)"
      % ("met" if memory_met else "MISSED", rss_big - rss_small))
sys.exit(0 if speed_met and memory_met else 1)
EOF
