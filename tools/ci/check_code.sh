#!/usr/bin/env bash
# The code suite: the analysers beside the tests, on the files git tracks.
# Exits non-zero on any finding. In the order it runs:
#
#  1. packages (installs what the machine lacks, as root, with apt-get);
#  2. clang-format: the C++ as .clang-format lays it out;
#  3. shellcheck, warnings and worse, with what each script sources;
#  4. pyflakes, on the Python;
#  5. text files: UTF-8, no control character but the line feed, no
#     invisible formatting character (bidirectional controls, zero-width
#     characters, line and paragraph separators);
#  6. commit subjects since 2.0 was cut: at most 72 characters, a blank
#     line after; a shallow clone that stops short is not checked, a whole
#     history without that commit fails;
#  7. the self-test: each check above and clang-tidy must find a fault of
#     its kind planted in a scratch repository, pass the clean one, and
#     say so for a shallow clone;
#  8. clang-tidy (the checks that .clang-tidy chooses), two files at a time,
#     on the compile commands of build-all/native (the preset native,
#     configured here when missing) and, for the Windows code, of the
#     preset windows64 in build-all/code-windows64.
#
#   bash tools/ci/check_code.sh              all of it
#   bash tools/ci/check_code.sh --self-test  1 and 7 alone
#
# The self-test runs this script once for each case, as
#   bash tools/ci/check_code.sh --checks-of TREE SINCE
# which runs 2 to 6 and 8 (and nothing else) on the repository TREE,
# taking the commit subjects from the commit after SINCE on.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
script=$here/check_code.sh
step_label=code
# shellcheck source=tools/ci/steps.sh
source "$here/steps.sh"

# The commit that cut 2.0 (its entry in CHANGELOG.md): the commit subjects
# are checked from the one after it on. Published history is never
# rewritten, so this name stays true.
cut_2_0=b7fe9b4ea61c623e86c78438c80c5d93e301e63f
subject_limit=72
# The Python of the packages below (Debian's), not another found first on
# the PATH: the self-test starts it some thirty times.
python=/usr/bin/python3

mode=all
case ${1-} in
  "") ;;
  --self-test) mode=self-test ;;
  --checks-of)
    mode=checks-of
    tree=${2:?--checks-of TREE SINCE}
    since=${3:?--checks-of TREE SINCE}
    ;;
  *)
    echo "usage: bash tools/ci/check_code.sh [--self-test]" >&2
    exit 2
    ;;
esac
if [[ $mode == checks-of ]]; then
  cd "$tree"
else
  cd "$here/../.."
  since=$cut_2_0
fi
top=$PWD
out=$top/build-all/code
start=$SECONDS

# Every check is on the files git tracks (the self-test, on its own).
if [[ $mode != self-test && $(git rev-parse --show-toplevel 2>/dev/null) != "$(pwd -P)" ]]; then
  echo "== code: $top is not a git clone: the code suite checks the files git tracks" >&2
  exit 1
fi

# --- The lists of files, one a line.
cpp_files() { git ls-files '*.cpp' '*.h'; }
shell_files() { git ls-files '*.sh' .ci/run; }
python_files() { git ls-files '*.py'; }
tracked_files() { git ls-files; }

# --- The checks, each on the files it is given (none: nothing to check).

# The format, as .clang-format says (`clang-format -i FILE` applies it).
check_format() {
  (($#)) || return 0
  clang-format --dry-run -Werror "$@"
}

# -x: what a script sources is read with it, so that a variable set for the
# sourced file counts as used.
check_shell() {
  (($#)) || return 0
  shellcheck -x -S warning "$@"
}

check_python() {
  (($#)) || return 0
  pyflakes3 "$@"
}

# The bytes of every text file (all but those .gitattributes marks binary:
# the logs and outputs): UTF-8, no control character but the line feed (no
# tab, no carriage return, no vertical tab or C1 control such as NEL), and
# no invisible formatting character: no right-to-left or other
# bidirectional control, zero-width character or byte order mark, which
# could make code read otherwise than it compiles, nor a line or paragraph
# separator (U+2028, U+2029), which some editors and languages take for the
# end of a line. Lines are counted by line feeds alone.
check_text() {
  (($#)) || return 0
  printf '%s\0' "$@" | git check-attr -z --stdin text |
    "$python" -c '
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

# The commits after SINCE (merges too): each one's subject, its first line,
# at most 72 characters, and a blank line between it and the body, if any.
# A shallow clone whose history stops short of SINCE says so and is not
# checked; a full history without SINCE fails, saying why: no fetch brings
# SINCE into it, so the commits to check cannot be told.
check_subjects() {
  local since=$1
  if ! git cat-file -e "$since^{commit}" 2>/dev/null ||
    ! git merge-base --is-ancestor "$since" HEAD 2>/dev/null; then
    if [[ $(git rev-parse --is-shallow-repository) == true ]]; then
      echo "commit subjects: not checked: this shallow clone's history does not reach ${since:0:7}, where the check starts (git fetch --unshallow fetches the rest)"
      return 0
    fi
    echo "commit subjects: ${since:0:7}, where the check starts, is not in the history of HEAD, which is" \
         "whole (not a shallow clone): HEAD's history was begun anew or rewritten, so which commits to" \
         "check cannot be told"
    return 1
  fi
  git log -z --format='%h%n%B' "$since..HEAD" | SINCE=${since:0:7} LIMIT=$subject_limit "$python" -c '
import os, sys
limit = int(os.environ["LIMIT"])
commits = bad = 0
for entry in sys.stdin.buffer.read().decode("utf-8", "replace").split("\0"):
    if not entry.strip():
        continue
    commits += 1
    commit, _, message = entry.lstrip("\n").partition("\n")
    lines = message.rstrip("\n").split("\n")
    subject = lines[0]
    shown = subject if len(subject) <= 50 else subject[:50] + "..."
    if len(subject) > limit:
        print("%s \"%s\": a subject of %d characters (at most %d)" % (commit, shown, len(subject), limit))
        bad += 1
    if len(lines) > 1 and lines[1] != "":
        print("%s \"%s\": no blank line after the subject" % (commit, shown))
        bad += 1
after = "%d commit%s after %s" % (commits, "" if commits == 1 else "s", os.environ["SINCE"])
if bad:
    print("commit subjects: %d finding%s in the %s: a subject of at most %d characters says what "
          "changed, then a blank line, then the body (git rebase -i rewords a commit not yet "
          "merged)" % (bad, "" if bad == 1 else "s", after, limit))
else:
    print("commit subjects: well formed, the %s" % after)
sys.exit(1 if bad else 0)'
}

# clang-tidy, on every C++ file of the project: natively, with the native
# build's compile commands, all but the Windows-only files; and the Windows
# code again, with the windows64 preset's (MinGW-w64's) compile commands:
# the Windows-only files and those with code for Windows alone (#ifdef
# _WIN32). The 32-bit Windows build compiles the same sources. A file that a
# build does not compile (fuzz/, bench/) gets the command of its nearest
# neighbour there, as clang-tidy does for any file it is not told of.
#
# tidy_jobs FILES...: the files clang-tidy reads, one a line as "native
# FILE" or "windows FILE", in the order they run: two files at a time, the
# slowest first (the Windows code, then the tests) so that neither core
# waits at the end.
tidy_jobs() {
  local jobs=() file
  for file in "$@"; do
    [[ $file == *.cpp && $file != bench/* ]] || continue  # the benchmark: Linux alone
    [[ $file == *_windows.cpp || $file == tests/* ]] || grep -q '_WIN32' "$file" || continue
    jobs+=("windows $file")
  done
  for file in "$@"; do
    [[ $file == *.cpp && $file != *_windows.cpp && $file != tests/* ]] || continue
    jobs+=("native $file")
  done
  ((${#jobs[@]})) || return 0
  # Within each, the tests (the heavier files) first.
  printf '%s\n' "${jobs[@]}" |
    awk '{ print ($1 == "windows" ? 0 : 2) + ($2 ~ /_test\.cpp$|^tests\/|^bench\// ? 0 : 1), $0 }' |
    sort -s -n -k1,1 | cut -d' ' -f2-
}

# compile_commands JOBS...: the compile commands the jobs need.
compile_commands() {
  [[ -f build-all/native/compile_commands.json ]] || cmake --preset native >/dev/null
  if printf '%s\n' "$@" | grep -q '^windows '; then
    cmake --preset windows64 -B build-all/code-windows64 >/dev/null
  fi
}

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
  compiler=$("$python" -c 'import json, shlex, sys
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

# check_tidy JOBS...: clang-tidy on each job of tidy_jobs, two at a time;
# each file's findings are shown whole, in the order of the list.
check_tidy() {
  local job platform file log logs=$out/tidy status=0 native=0 windows=0 windows_args=""
  (($#)) || return 0
  rm -rf "$logs"
  mkdir -p "$logs"
  if printf '%s\n' "$@" | grep -q '^windows '; then
    windows_args=$(windows_args)
  fi
  WINDOWS_ARGS=$windows_args TEST_CHECKS=$test_checks \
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
      tidy '{}' "$logs" < <(printf '%s\n' "$@")
  for job in "$@"; do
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

# --- Every check on this tree: the quick ones, then clang-tidy. A check
# that finds something stops the run.
quick_checks() {
  local files
  mapfile -t files < <(cpp_files)
  step "clang-format" check_format "${files[@]}"
  mapfile -t files < <(shell_files)
  step "shellcheck" check_shell "${files[@]}"
  mapfile -t files < <(python_files)
  step "pyflakes" check_python "${files[@]}"
  mapfile -t files < <(tracked_files)
  step "text files" check_text "${files[@]}"
  step "commit subjects" check_subjects "$since"
}
tidy_checks() {
  local jobs
  mapfile -t jobs < <(cpp_files)
  mapfile -t jobs < <(tidy_jobs "${jobs[@]}")
  step "compile commands" compile_commands "${jobs[@]}"
  step "clang-tidy" check_tidy "${jobs[@]}"
}

# --- The self-test: a scratch repository, clean, where every check above
# passes; then one fault at a time planted in it, which the check of its
# kind must fail on, naming it. Each run is a whole run of this script
# (--checks-of), so that the checks run as they run here.

# scratch_tree DIR: the clean scratch repository. Its clang-format and
# clang-tidy settings are the project's; its compile commands are written
# here.
scratch_tree() {
  local dir=$1
  mkdir -p "$dir"/{lib,tools,docs,data}
  cp .clang-format .clang-tidy "$dir"
  printf '%s\n' '* text=auto eol=lf' '*.bin binary' >"$dir/.gitattributes"
  cat >"$dir/lib/sample.h" <<'EOF'
// A header as clang-format lays it out.
#ifndef LIB_SAMPLE_H_
#define LIB_SAMPLE_H_

int twice(int count);

#endif  // LIB_SAMPLE_H_
EOF
  cat >"$dir/lib/sample.cpp" <<'EOF'
#include "lib/sample.h"

int twice(int count) { return count * 2; }
EOF
  printf '%s\n' '#!/usr/bin/env bash' '# A script that shellcheck passes.' 'set -euo pipefail' \
    'echo "$#"' >"$dir/tools/sample.sh"
  printf '%s\n' '"""A module that pyflakes passes."""' 'import sys' '' 'print(sys.argv)' \
    >"$dir/tools/sample.py"
  # Letters, dashes and arrows beyond ASCII are text.
  printf '%s\n' '# Notes' 'Plain text: café, Straße — a dash, → an arrow.' 'The end.' \
    >"$dir/docs/notes.md"
  # A binary file may hold any byte.
  printf '\r\v\302\205\342\200\250\0\377\n' >"$dir/data/sample.bin"
  scratch_compile_commands "$dir"
  git -C "$dir" init -q
  git -C "$dir" add .clang-format .clang-tidy .gitattributes lib tools docs data
  git -C "$dir" commit -q -m "The scratch repository"
  # A subject of exactly 72 characters (73 bytes), with its body.
  git -C "$dir" commit -q --allow-empty -F - <<'EOF'
Commit subjects count characters, not bytes: this é is one, 72 in all ok

The body, after a blank line.
EOF
}

scratch_compile_commands() {  # scratch_compile_commands DIR
  mkdir -p "$1/build-all/native"
  printf '[{"directory": "%s", "file": "lib/sample.cpp",
  "command": "c++ -std=c++20 -I. -c lib/sample.cpp -o /dev/null"}]\n' \
    "$1" >"$1/build-all/native/compile_commands.json"
}

# new_commit PARENT... -- MESSAGE: a commit of HEAD's tree with the message
# as it is given; HEAD moves to it.
new_commit() {
  local parents=() commit
  while [[ $1 != -- ]]; do parents+=(-p "$1"); shift; done
  commit=$(printf '%s' "$2" | git commit-tree 'HEAD^{tree}' "${parents[@]}")
  git reset -q --hard "$commit"
  echo "$commit"
}

# plant KIND: plants the fault KIND in the scratch repository (the current
# folder) and sets `expect_step`, the check that must fail on it, and
# `expect_text`, what its output must hold.
plant() {
  local commit side
  case $1 in
    "a misformatted .cpp")
      sed -i 's/int twice(int count)/int twice( int count )/' lib/sample.cpp
      expect_step=clang-format expect_text=lib/sample.cpp:3: ;;
    "a misformatted .h")
      sed -i 's/int twice(int count);/int twice (int count);/' lib/sample.h
      expect_step=clang-format expect_text=lib/sample.h:5: ;;
    "a shellcheck warning")
      echo 'unused=1' >>tools/sample.sh
      expect_step=shellcheck expect_text="tools/sample.sh line 5" ;;
    "an unused Python import")
      sed -i '2i import os' tools/sample.py
      expect_step=pyflakes expect_text="tools/sample.py:2:" ;;
    "a CR inside a line") plant_character '\r' 000D ;;
    "a VT inside a line") plant_character '\v' 000B ;;
    "a NEL inside a line") plant_character '\302\205' 0085 ;;
    "a zero-width space") plant_character '\342\200\213' 200B ;;
    "a right-to-left override") plant_character '\342\200\256' 202E ;;
    "a line separator") plant_character '\342\200\250' 2028 ;;
    "a paragraph separator") plant_character '\342\200\251' 2029 ;;
    "a subject of 73 characters")
      commit=$(new_commit HEAD -- "A subject of 73 characters, one too many for a line of git log --oneline.")
      expect_step="commit subjects" expect_text="${commit:0:7} \"A subject of 73" ;;
    "a body without a blank line")
      commit=$(new_commit HEAD -- $'A short subject\nand the body right under it\n')
      expect_step="commit subjects" expect_text="${commit:0:7} \"A short subject\": no blank line" ;;
    "a merge with a long subject")
      side=$(new_commit HEAD -- "A change on a side branch")
      git reset -q --hard HEAD~1
      commit=$(new_commit HEAD "$side" -- "Merge branch 'a-side-branch-whose-name-is-long' into the main line of work")
      expect_step="commit subjects" expect_text="${commit:0:7} \"Merge branch" ;;
    "an orphan history, not shallow")
      # The same files in a history of their own, the earlier one gone
      # from the repository as from a clone of that history alone.
      new_commit -- "A history begun anew" >/dev/null
      git reflog expire --expire=now --all
      git gc -q --prune=now
      expect_step="commit subjects"
      expect_text="${base:0:7}, where the check starts, is not in the history of HEAD, which is whole" ;;
    "a clang-tidy finding")
      printf '\n%s\n' 'double half(int count) { return count / 2; }' >>lib/sample.cpp
      expect_step=clang-tidy expect_text="lib/sample.cpp:5:" ;;
    *)
      echo "self-test: no fault named $1" >&2
      return 1 ;;
  esac
}
plant_character() {  # plant_character BYTES CODE: the character amid line 2 of docs/notes.md
  sed -i "2s/text: /text:$(printf '%b' "$1")/" docs/notes.md
  expect_step="text files" expect_text="docs/notes.md:2: character U+$2"
}

self_test_faults=(
  "a misformatted .cpp" "a misformatted .h"
  "a shellcheck warning"
  "an unused Python import"
  "a CR inside a line" "a VT inside a line" "a NEL inside a line"
  "a zero-width space" "a right-to-left override"
  "a line separator" "a paragraph separator"
  "a subject of 73 characters" "a body without a blank line" "a merge with a long subject"
  "an orphan history, not shallow"
  "a clang-tidy finding"
)

# checks_of TREE SINCE LOG: a whole run of the checks on TREE, its output
# kept in LOG; prints its exit status and the last check it started.
checks_of() {
  local status=0
  bash "$script" --checks-of "$1" "$2" >"$3" 2>&1 || status=$?
  echo "$status $(sed -n 's/^== code: //p' "$3" | grep -v '^passed in' | tail -n 1)"
}

# self_test_case NUMBER CASE: one case of the self-test, in a copy of the
# clean scratch repository of its own: "clean" (every check passes), "a
# shallow clone" (every check passes and it says that the commit subjects
# are not checked) or a fault to plant. Writes what it saw in NUMBER.result
# and touches NUMBER.failed when the checks did not do as they should.
self_test_case() {
  local number=$1 case=$2 dir=$scratch/$1 log=$scratch/$1.log status last problem=""
  local expect_step expect_text
  if [[ $case == "a shallow clone" ]]; then
    git clone -q --depth 1 "file://$scratch/clean" "$dir"
  else
    cp -a "$scratch/clean" "$dir"
  fi
  scratch_compile_commands "$dir"
  case $case in
    clean | "a shallow clone") ;;
    *)
      cd "$dir"
      plant "$case"
      [[ -n $(git status --porcelain) || $(git rev-parse HEAD) != "$clean" ]] ||
        problem="the fault was not planted"
      cd "$top"
      ;;
  esac
  read -r status last <<<"$(checks_of "$dir" "$base" "$log")"
  case $case in
    clean)
      [[ $status == 0 && $last == clang-tidy ]] ||
        problem="the clean repository failed the $last check"
      expect_text="every check passes" ;;
    "a shallow clone")
      if [[ $status != 0 ]]; then
        problem="the shallow clone failed the $last check"
      elif ! grep -q '^commit subjects: not checked: this shallow clone' "$log"; then
        problem="it did not say that the commit subjects were not checked"
      fi
      expect_text="every check passes, the commit subjects not checked" ;;
    *)
      if [[ -n $problem ]]; then
        :
      elif [[ $status == 0 ]]; then
        problem="the $expect_step check let it through"
      elif [[ $last != "$expect_step" ]]; then
        problem="the $last check failed, not the $expect_step check"
      elif ! grep -qF -- "$expect_text" "$log"; then
        problem="the $expect_step check failed without naming $expect_text"
      fi
      expect_text="found by the $expect_step check" ;;
  esac
  if [[ -z $problem ]]; then
    echo "self-test: $case: $expect_text" >"$scratch/$number.result"
  else
    { echo "self-test: $case: $problem: $log"; sed 's/^/  | /' "$log"; } >"$scratch/$number.result"
    touch "$scratch/$number.failed"
  fi
}

# The self-test, in a subshell: its environment and folder stay its own.
self_test() (
  scratch=$out/self-test
  rm -rf "$scratch"
  mkdir -p "$scratch"
  # The scratch repositories' git is their own, whatever called this script.
  unset GIT_DIR GIT_WORK_TREE GIT_INDEX_FILE GIT_OBJECT_DIRECTORY GIT_CEILING_DIRECTORIES
  export GIT_AUTHOR_NAME=self-test GIT_AUTHOR_EMAIL=self-test@example.invalid
  export GIT_COMMITTER_NAME=self-test GIT_COMMITTER_EMAIL=self-test@example.invalid
  export GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1
  scratch_tree "$scratch/clean"
  base=$(git -C "$scratch/clean" rev-parse HEAD~1)
  clean=$(git -C "$scratch/clean" rev-parse HEAD)
  cases=(clean "a shallow clone" "${self_test_faults[@]}")
  # Two cases at a time, each one's lines shown in the order of the list.
  for number in "${!cases[@]}"; do
    self_test_case "$number" "${cases[number]}" &
    while (($(jobs -rp | wc -l) >= 2)); do wait -n || true; done
  done
  wait
  failed=0
  for number in "${!cases[@]}"; do
    if [[ -e $scratch/$number.result ]]; then
      cat "$scratch/$number.result"
    else
      echo "self-test: ${cases[number]}: the case stopped short: $scratch/$number.log"
    fi
    [[ -e $scratch/$number.result && ! -e $scratch/$number.failed ]] || failed=1
  done
  ((failed == 0))
)

if [[ $mode == checks-of ]]; then
  quick_checks
  tidy_checks
  echo "== code: passed in $((SECONDS - start)) s"
  print_step_times
  exit 0
fi

# --- Debian packages: the analysers, and what the native and Windows builds
# need to be configured (the compilers, GoogleTest, Google Benchmark, whose
# header the benchmark includes).
step "packages" bash tools/ci/install_packages.sh \
  git python3 clang-format clang-tidy shellcheck pyflakes3 \
  cmake g++ libgtest-dev googletest libbenchmark-dev g++-mingw-w64-x86-64-posix
if [[ $mode == all ]]; then
  quick_checks
  step "self-test" self_test
  tidy_checks
else
  step "self-test" self_test
fi
echo "== code: passed in $((SECONDS - start)) s"
print_step_times
