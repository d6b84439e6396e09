#!/usr/bin/env bash
# scripts/run on a machine without a display, ended as a user ends it: Ctrl+C
# (SIGINT), a logout (SIGTERM) or its terminal closing (SIGHUP), five times
# each, at two moments (as soon as the program has set up its store, while
# the script still waits for the window or the page's first paint; and once
# the script says the program runs). Every time the script must exit 0 (the
# program's own status after its orderly end) and leave nothing it started
# behind: no program, Xvfb, openbox or trayer. Then the starts that show no
# window: one while the first still runs (it hands over, and the script says
# so in one line naming the runtime folder) and one whose program fails at
# once (the script names its status and last lines, and exits with it).
#
# The script runs from a scratch copy of the tree whose build steps are
# stubs, so it starts the program under test without building anything.
#
#   tests/gtk/run_script_test.sh BUILT_TANDREL
# Exits 77 (skipped) when the display tools are missing.
set -uo pipefail

tandrel=$(realpath "$1")
source "$(dirname "$0")/virtual_desktop.sh"
skip_without run_script Xvfb openbox trayer xdotool import sqlite3

fail() { fail_with_logs run_script "$*"; }
pass() { echo "run_script: ok: $*"; }

open_scratch run-script
make_machine "$tmp"

source "$(dirname "$0")/run_script_clone.sh"

# start_run NAME [MACHINE]: scripts/run for machine MACHINE (default NAME) in
# the background, its output in NAME.log; its pid in `run_pid`.
start_run() {
  local name=$1 machine=${2:-$1}
  run_env "$machine"
  (cd "$clone" && exec env -i "${run_env[@]}" TANDREL_RUN_TEST_MARK="$name" scripts/run) \
    >"$tmp/$name.log" 2>&1 &
  run_pid=$!
  started+=($run_pid)
}
store_ready() {
  [ "$(sqlite3 -readonly "$tmp/$1/home/.local/share/app.tandrel.desktop/tandrel.db" \
    "SELECT value FROM app_meta WHERE key = 'onboarded'" 2>/dev/null)" = true ]
}
says_it_runs() { grep -q '^run: tandrel runs on virtual display' "$tmp/$1.log"; }

# end_run NAME: waits (bounded) for the run's script; its status in `status`.
end_run() {
  wait_for 60 ended "$run_pid" || fail "$1: scripts/run did not end"
  wait "$run_pid"
  status=$?
  local left
  left=$(left_behind "$1")
  [ -z "$left" ] || fail "$1: left behind after scripts/run ended: $left"
}

# run_case SIGNAL ROUND: one start ended by SIGNAL; odd rounds send it as soon
# as the store is set up, even ones once the script says the program runs.
run_case() {
  local signal=$1 round=$2 name="sig$1-$2" moment
  start_run "$name"
  if [ $((round % 2)) = 1 ]; then
    moment="once the store is set up"
    wait_for 90 store_ready "$name" || fail "$name: the program did not set up its store"
  else
    moment="once the program runs"
    wait_for 90 says_it_runs "$name" || fail "$name: scripts/run did not say the program runs"
  fi
  kill "-$signal" "$run_pid"
  end_run "$name"
  [ "$status" = 0 ] || fail "$name: scripts/run exited $status after SIG$signal $moment"
  rm -rf "$tmp/$name"
  pass "$name: SIG$signal $moment: status 0, nothing left running"
}

for signal in INT TERM HUP; do
  for round in 1 2 3 4 5; do run_case "$signal" "$round"; done
done

# A second start of the same user (its runtime folder) while the first runs.
start_run first
first_pid=$run_pid
wait_for 90 says_it_runs first || fail "first: scripts/run did not say the program runs"
start_run second first
end_run second
[ "$status" = 0 ] || fail "second: scripts/run exited $status after a hand-over"
why=$(grep '^run: the window did not appear' "$tmp/second.log")
[ "$(printf '%s\n' "$why" | grep -c .)" = 1 ] || fail "second: not one line on the missing window: $why"
[[ $why == *"handed over to the instance already running"*"runtime folder $tmp/first/run/app.tandrel.desktop"* ]] ||
  fail "second: the line does not name the hand-over and its runtime folder: $why"
pass "second start: $why"
run_pid=$first_pid
kill -TERM "$run_pid"
end_run first
[ "$status" = 0 ] || fail "first: scripts/run exited $status"

# A program that cannot start: its data folder's place is taken by a file.
mkdir -p "$tmp/broken/home/.local"
echo "in the way" >"$tmp/broken/home/.local/share"
start_run broken
end_run broken
[ "$status" = 1 ] || fail "broken: scripts/run exited $status, not the program's 1"
why=$(grep '^run: the window did not appear' "$tmp/broken.log")
[[ $why == *"tandrel exited with status 1; its last lines:"*"error while running Tandrel"* ]] ||
  fail "broken: the line does not give the status and the program's last lines: $why"
pass "failed start: $why"

echo "run_script: all cases passed"
