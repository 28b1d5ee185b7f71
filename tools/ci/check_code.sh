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

# The quick checks first, clang-tidy last.

# --- The format, as .clang-format says (`clang-format -i FILE` applies it).
step "clang-format" clang-format --dry-run -Werror "${cpp_files[@]}"

# --- Shell and Python.
# -x: what a script sources is read with it, so that a variable set for the
# sourced file counts as used.
step "shellcheck" shellcheck -x -S warning "${shell_files[@]}"
step "pyflakes" pyflakes3 "${python_files[@]}"

# --- The bytes of every text file (all but the logs and outputs that
# .gitattributes marks binary): UTF-8, no control character but the line
# feed (no tab, no carriage return, no vertical tab or C1 control such as
# NEL), and no invisible formatting character: no right-to-left or other
# bidirectional control, zero-width character or byte order mark, which
# could make code read otherwise than it compiles, nor a line or paragraph
# separator (U+2028, U+2029), which some editors and languages take for the
# end of a line. Lines are counted by line feeds alone.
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
            if unicodedata.category(c) in ("Cc", "Cf", "Zl", "Zp"):
                print("%s:%d: character U+%04X (%s)" % (path.decode(), number, ord(c),
                                                        unicodedata.name(c, "a control")))
                bad += 1
sys.exit(1 if bad else 0)'
}
step "text files" text_files

# --- clang-tidy, on every C++ file of the project: natively, with the
# native build's compile commands, all but the Windows-only files; and the
# Windows code again, with the windows64 preset's (MinGW-w64's) compile
# commands: the Windows-only files and those with code for Windows alone
# (#ifdef _WIN32). The 32-bit Windows build compiles the same sources. A file
# that a build does not compile (fuzz/, bench/) gets the command of its
# nearest neighbour there, as clang-tidy does for any file it is not told of.
compile_commands() {
  [[ -f build-all/native/compile_commands.json ]] || cmake --preset native >/dev/null
  cmake --preset windows64 -B build-all/code-windows64 >/dev/null
}
step "compile commands" compile_commands

# The test files leave out, beside what .clang-tidy says, clang-analyzer-*:
# its path analysis of every EXPECT costs up to a minute of CPU a test file,
# and their code runs under the sanitizers.
test_checks='-clang-analyzer-*,-cert-err33-c,-cert-err58-cpp'

# For the Windows code clang-tidy is clang for MinGW-w64's target, reading
# the headers the MinGW-w64 compiler reads (its libstdc++ first, then clang's
# own builtin headers in place of GCC's, then the MinGW-w64 headers), and
# none of the host's.
windows_args() {
  local compiler triple dir
  compiler=$(python3 -c 'import json, shlex, sys
print(shlex.split(json.load(open(sys.argv[1]))[0]["command"])[0])' \
    build-all/code-windows64/compile_commands.json)
  triple=$("$compiler" -dumpmachine)
  echo "--extra-arg=--target=$triple"
  echo "--extra-arg=-nostdlibinc"
  "$compiler" -E -x c++ -v /dev/null 2>&1 |
    sed -n '/^#include <...> search starts here:/,/^End of search list\./p' |
    while read -r dir; do
      case $dir in
        */include/c++*) echo "--extra-arg=-isystem$dir" ;;
        */"$triple"/include) echo "--extra-arg=-idirafter$(realpath "$dir")" ;;
      esac
    done
}

# Two files at a time, the slowest first (the Windows code, then the tests)
# so that neither core waits at the end; each file's findings are shown
# whole, in the order of the list.
tidy() {
  local jobs=() file log logs=$out/tidy status=0 native=0 windows=0
  for file in "${cpp_files[@]}"; do
    [[ $file == *.cpp && $file != bench/* ]] || continue  # the benchmark: Linux alone
    [[ $file == *_windows.cpp || $file == tests/* ]] || grep -q '_WIN32' "$file" || continue
    jobs+=("windows $file")
  done
  for file in "${cpp_files[@]}"; do
    [[ $file == *.cpp && $file != *_windows.cpp && $file != tests/* ]] || continue
    jobs+=("native $file")
  done
  # Within each, the tests (the heavier files) first.
  mapfile -t jobs < <(printf '%s\n' "${jobs[@]}" |
    awk '{ print ($1 == "windows" ? 0 : 2) + ($2 ~ /_test\.cpp$|^tests\/|^bench\// ? 0 : 1), $0 }' |
    sort -s -n -k1,1 | cut -d' ' -f2-)
  rm -rf "$logs"
  mkdir -p "$logs"
  WINDOWS_ARGS=$(windows_args) TEST_CHECKS=$test_checks \
    xargs -d '\n' -P 2 -I '{}' bash -c '
      read -r platform file <<<"$1"
      args=()
      [[ $platform == native ]] || mapfile -t args <<<"$WINDOWS_ARGS"
      [[ $file != *_test.cpp && $file != tests/* && $file != bench/* ]] ||
        args+=("--checks=$TEST_CHECKS")
      build=build-all/native
      [[ $platform == native ]] || build=build-all/code-windows64
      log=$2/$platform-$(tr / _ <<<"$file").log
      clang-tidy -p "$build" --quiet "${args[@]}" "$file" >"$log" 2>&1 || touch "$log.failed"' \
      tidy '{}' "$logs" < <(printf '%s\n' "${jobs[@]}")
  for job in "${jobs[@]}"; do
    read -r platform file <<<"$job"
    log=$logs/$platform-$(tr / _ <<<"$file").log
    # clang counts the warnings of the headers it hid, which are not ours.
    grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$' "$log" || true
    [[ ! -e $log.failed ]] || status=1
    if [[ $platform == native ]]; then native=$((native + 1)); else windows=$((windows + 1)); fi
  done
  echo "clang-tidy: $native files natively, $windows for Windows: $( ((status == 0)) && echo clean || echo FINDINGS)"
  return $status
}
step "clang-tidy" tidy

echo "== code: passed in $((SECONDS - start)) s"
print_step_times
