#!/usr/bin/env bash
# scripts/on-virtual-display (what scripts/run becomes without a display)
# with a stand-in program whose orderly end never comes: it notes each
# SIGTERM and goes on, with a child of its own beside it.
#
#   hang-ups  A closing terminal's two hang-ups are one request: one SIGTERM;
#             the program's orderly end gets its bound (shortened here to
#             2 s), then the end at once (a second SIGTERM), then SIGKILL.
#             The supervisor exits with the program's status (137, killed)
#             within its bound, and nothing it started is left: the
#             program, its child, Xvfb, openbox, trayer. openbox wrote
#             nothing in the user's ~/.cache.
#   killed    The supervisor itself killed outright (SIGKILL, as a harness
#             ends what outlives its grace): everything it started still
#             ends, by the parent-death signal each child carries.
#
#   tests/gtk/run_supervisor_test.sh
# Exits 77 (skipped) when the display tools are missing.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
supervisor="$here/../../scripts/on-virtual-display"
source "$here/virtual_desktop.sh"
skip_without run_supervisor Xvfb openbox trayer xdotool python3

fail() { fail_with_logs run_supervisor "$*"; }
pass() { echo "run_supervisor: ok: $*"; }

open_marked_scratch run-supervisor

orderly_end=2
cat >"$tmp/program" <<'EOF_PROGRAM'
#!/bin/sh
# Notes each SIGTERM (with the time in ms) and goes on.
trap 'echo "$(($(date +%s%N) / 1000000))" >>"$PROGRAM_DIR/terms"' TERM
[ "${PROGRAM_CHILD:-}" = 1 ] && sleep 1000 &
echo $$ >"$PROGRAM_DIR/started"
while :; do
  sleep 1 &
  wait $!
done
EOF_PROGRAM
chmod +x "$tmp/program"

# start NAME [VARIABLE=VALUE...]: the supervisor for a run NAME in the
# background (its pid in `pid`), the program's notes in "$tmp/NAME".
start() {
  local name=$1
  shift
  marks+=("$name")
  mkdir -p "$tmp/$name/home"
  env -i PATH=/usr/bin:/bin HOME="$tmp/$name/home" TANDREL_RUN_TEST_MARK="$name" \
    TANDREL_RUN_TEST_ORDERLY_END=$orderly_end PROGRAM_DIR="$tmp/$name" "$@" \
    python3 "$supervisor" "$tmp/program" "$tmp/$name/screenshot.png" >"$tmp/$name.log" 2>&1 &
  pid=$!
  started+=($pid)
  wait_for 60 test -s "$tmp/$name/started" || fail "$name: the program did not start"
}
now_ms() { echo $(($(date +%s%N) / 1000000)); }

# --- two hang-ups, a program that does not end -------------------------------
start hang-ups PROGRAM_CHILD=1
wait_for 30 test -n "$(left_behind hang-ups | grep -w sleep)" || fail "hang-ups: the program's child did not start"
asked=$(now_ms)
kill -HUP "$pid"
kill -HUP "$pid"
# The bound: the orderly end, the end at once's grace (5 s), and the helpers'
# own end (at most 5 s each, here at once), with room for a busy machine.
bound=$((orderly_end + 5 + 5 + 10))
wait_for $((bound + 30)) ended "$pid" || fail "hang-ups: the supervisor did not end"
took=$(($(now_ms) - asked))
wait "$pid"
status=$?
left=$(left_behind hang-ups)
[ -z "$left" ] || fail "hang-ups: left running after the supervisor ended: $left"
[ "$status" = 137 ] || fail "hang-ups: exited $status, not the killed program's 137"
[ "$took" -le $((bound * 1000)) ] || fail "hang-ups: took $took ms, past its bound of $bound s"
mapfile -t terms <"$tmp/hang-ups/terms"
[ "${#terms[@]}" = 2 ] || fail "hang-ups: the program got ${#terms[@]} SIGTERMs, not 2 (one request, then the end at once)"
gap=$((terms[1] - terms[0]))
[ "$gap" -ge $((orderly_end * 1000 - 200)) ] ||
  fail "hang-ups: the end at once came $gap ms after the request, before the orderly end's ${orderly_end} s"
[ ! -e "$tmp/hang-ups/home/.cache" ] || fail "hang-ups: something wrote the user's cache: $(find "$tmp/hang-ups/home/.cache")"
pass "hang-ups: one request, the end at once ${gap} ms later, then SIGKILL; ended in $took ms with status 137, nothing left"

# --- the supervisor killed outright ------------------------------------------
start killed
all_up() {
  local names
  names=$(left_behind killed | cut -d' ' -f2)
  for name in Xvfb openbox trayer program; do grep -qx "$name" <<<"$names" || return 1; done
}
wait_for 30 all_up || fail "killed: not everything started: $(left_behind killed)"
kill -KILL "$pid"
{ wait "$pid"; } 2>/dev/null
nothing_left() { [ -z "$(left_behind killed)" ]; }
wait_for 30 nothing_left || fail "killed: left running after SIGKILL: $(left_behind killed)"
pass "killed: SIGKILL to the supervisor left nothing running"

echo "run_supervisor: all cases passed"
