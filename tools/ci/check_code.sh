#!/usr/bin/env bash
# The analysers beside the tests: the format of the C++ (clang-format), its
# faults (clang-tidy, with the checks chosen in .clang-tidy), the shell
# scripts (shellcheck) and the Python (pyflakes), and the bytes of every text
# file. Exits non-zero on any finding. Installs what the machine lacks (as
# root, with apt-get).
#
#   bash tools/ci/check_code.sh
#
# clang-tidy reads the compile commands of two builds, configured here when
# missing and not built: build-all/native (the preset native, which
# tools/test_all.sh builds first) and, for the Windows code, the preset
# windows64 configured in build-all/code-windows64. It runs two files at a
# time.
set -euo pipefail
cd "$(dirname "$0")/../.."
top=$PWD
out=$top/build-all/code
start=$SECONDS
step_label=code
source tools/ci/steps.sh

# --- Debian packages: the analysers, and what the native and Windows builds
# need to be configured (the compilers, GoogleTest, Google Benchmark, whose
# header the benchmark includes).
step "packages" bash tools/ci/install_packages.sh \
  git python3 clang-format clang-tidy shellcheck pyflakes3 \
  cmake g++ libgtest-dev googletest libbenchmark-dev g++-mingw-w64-x86-64-posix

mapfile -t cpp_files < <(git ls-files '*.cpp' '*.h')
mapfile -t shell_files < <(git ls-files '*.sh' .ci/run)
mapfile -t python_files < <(git ls-files '*.py')

# --- The format, as .clang-format says (`clang-format -i FILE` applies it).
step "clang-format" clang-format --dry-run -Werror "${cpp_files[@]}"

# --- clang-tidy.
# Which files are tests: their own check set leaves out what .clang-tidy says
# (and clang-analyzer-*, whose path analysis of every EXPECT takes seconds a
# test, up to 50 s of CPU for one test file, and finds nothing the
# sanitizers' run of the same tests would miss).
test_checks='-clang-analyzer-*,-cert-err33-c,-cert-err58-cpp'
is_test() {
  [[ $1 == *_test.cpp || $1 == tests/* || $1 == bench/* ]]
}

# tidy NAME BUILD [ARG...] < FILES: clang-tidy on each file named on standard
# input, one a line, two at a time, with the compile commands of BUILD; each
# file's findings are shown whole, in the order of the files. A file that
# BUILD does not compile (fuzz/, bench/) gets the command of its nearest
# neighbour there, as clang-tidy does for any file it is not told of.
tidy() {
  local name=$1 build=$2 logs=$out/tidy-$1 file log status=0
  shift 2
  rm -rf "$logs"
  mkdir -p "$logs"
  local files=()
  mapfile -t files
  printf '%s\n' "${files[@]}" |
    xargs -d '\n' -P 2 -I '{}' bash -c '
      log=$1/$(tr / _ <<<"$3").log
      clang-tidy -p "$2" --quiet "${@:4}" "$3" >"$log" 2>&1 || touch "$log.failed"' \
      tidy "$logs" "$build" '{}' "$@"
  for file in "${files[@]}"; do
    log=$logs/$(tr / _ <<<"$file").log
    # clang counts the warnings of the headers it hid, which are not ours.
    grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$' "$log" || true
    [[ ! -e $log.failed ]] || status=1
  done
  echo "$name: ${#files[@]} files, $( ((status == 0)) && echo clean || echo FINDINGS)"
  return $status
}

# Every C++ file of the project but the Windows code, natively.
native_config() {
  [[ -f build-all/native/compile_commands.json ]] || cmake --preset native >/dev/null
}
step "native compile commands" native_config
native_tidy() {
  local file product=() tests=()
  for file in "${cpp_files[@]}"; do
    [[ $file == *.cpp && $file != *_windows.cpp && $file != tests/* ]] || continue
    if is_test "$file"; then tests+=("$file"); else product+=("$file"); fi
  done
  local status=0
  printf '%s\n' "${product[@]}" | tidy native build-all/native || status=1
  printf '%s\n' "${tests[@]}" | tidy native-tests build-all/native --checks="$test_checks" || status=1
  return $status
}
step "clang-tidy native" native_tidy

# The Windows code, with MinGW-w64's compile commands, as clang for the same
# target: the Windows-only files and those with code for Windows alone
# (#ifdef _WIN32). clang-tidy is told the target, and the headers the MinGW
# compiler reads (its libstdc++ and the MinGW-w64 headers) in place of the
# host's; clang's own builtin headers stay. The 32-bit build compiles the
# same sources.
windows_config() {
  cmake --preset windows64 -B build-all/code-windows64 >/dev/null
}
step "windows compile commands" windows_config
windows_tidy() {
  local compiler triple file product=() tests=() args=() dir
  compiler=$(python3 -c 'import json, shlex, sys
print(shlex.split(json.load(open(sys.argv[1]))[0]["command"])[0])' build-all/code-windows64/compile_commands.json)
  triple=$("$compiler" -dumpmachine)
  args=(--extra-arg="--target=$triple" --extra-arg=-nostdlibinc)
  # The compiler's search list: its C++ headers first, the MinGW-w64 headers
  # after clang's builtin ones (GCC's own builtin headers are left out).
  while read -r dir; do
    case $dir in
      */include/c++*) args+=(--extra-arg="-isystem$dir") ;;
      */"$triple"/include) args+=(--extra-arg="-idirafter$(realpath "$dir")") ;;
    esac
  done < <("$compiler" -E -x c++ -v /dev/null 2>&1 |
           sed -n '/^#include <...> search starts here:/,/^End of search list\./p')
  for file in "${cpp_files[@]}"; do
    [[ $file == *.cpp ]] || continue
    [[ $file == *_windows.cpp || $file == tests/* ]] || grep -q '_WIN32' "$file" || continue
    [[ $file != bench/* ]] || continue  # the benchmark is built for Linux alone
    if is_test "$file"; then tests+=("$file"); else product+=("$file"); fi
  done
  local status=0
  printf '%s\n' "${product[@]}" | tidy windows build-all/code-windows64 "${args[@]}" || status=1
  printf '%s\n' "${tests[@]}" |
    tidy windows-tests build-all/code-windows64 "${args[@]}" --checks="$test_checks" || status=1
  return $status
}
step "clang-tidy windows" windows_tidy

# --- Shell and Python.
# -x: what a script sources is read with it, so that a variable set for the
# sourced file counts as used.
step "shellcheck" shellcheck -x -S warning "${shell_files[@]}"
step "pyflakes" pyflakes3 "${python_files[@]}"

# --- The bytes of every text file (all but the logs and outputs that
# .gitattributes marks binary): UTF-8, no control byte but the line feed (no
# tab, no carriage return), and no invisible formatting character: no
# right-to-left or other bidirectional control, zero-width character or byte
# order mark, which could make code read otherwise than it compiles.
text_files() {
  git ls-files -z | git check-attr -z --stdin text |
    python3 -c '
import sys, unicodedata
fields = sys.stdin.buffer.read().split(b"\0")
bad = 0
for path, value in zip(fields[0::3], fields[2::3]):
    if value == b"unset":
        continue  # binary
    data = open(path, "rb").read()
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as error:
        print("%s: not UTF-8 at byte %d" % (path.decode(), error.start))
        bad += 1
        continue
    for number, line in enumerate(text.split("\n"), 1):
        for c in line:
            if unicodedata.category(c) in ("Cc", "Cf"):
                print("%s:%d: character U+%04X (%s)" % (path.decode(), number, ord(c),
                                                        unicodedata.name(c, "a control")))
                bad += 1
sys.exit(1 if bad else 0)'
}
step "text files" text_files

echo "== code: passed in $((SECONDS - start)) s"
print_step_times
