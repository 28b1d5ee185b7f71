# shellcheck shell=bash
# Timed steps for the check scripts, which source this file after setting
# `step_label` (what each step's heading names: "windows", "aarch64", ...).
#
#   step NAME COMMAND...   runs a step under the heading "== LABEL: NAME"
#                          and notes its wall time
#   print_step_times       the steps and their times, one a line
step_times=()
step() {
  local name=$1 begin=$SECONDS
  shift
  echo "== ${step_label:?set by the script that sources steps.sh}: $name"
  "$@"
  step_times+=("$(printf '  %-30s %4d s' "$name" $((SECONDS - begin)))")
}
print_step_times() {
  printf '%s\n' "${step_times[@]}"
}
