#!/usr/bin/env bash
# `tandrel-portal serve` typed into an interactive shell on a terminal (a
# pseudo-terminal) and the terminal closed, as an administrator closes the
# window it runs in: the kernel hangs up the foreground group (serve) and
# the shell, which hangs up its jobs (serve again). The two hang-ups are one
# request: every time, serve ends in order and its output (a file here, as
# the terminal is gone) ends with its "stopped" line, and nothing it started
# is left running. Several rounds, as the order in which the two come and
# what serve is doing then vary from one close to the next.
#
#   tests/portal/serve_terminal_test.sh BUILT_TANDREL_PORTAL
# Exits 77 (skipped) without python3 or bash.
set -uo pipefail

portal=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
session="$here/../gtk/terminal_session.py"
for tool in python3 bash timeout; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "serve_terminal: skipped: $tool is not installed"
    exit 77
  fi
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/tandrel-serve-terminal.XXXXXX") || exit 1
marks=()
# Whatever a failed round leaves running is ended with the scratch folder.
end_scratch() {
  local mark file
  for mark in "${marks[@]}"; do
    for file in $(grep -l -s -z -x "TANDREL_RUN_TEST_MARK=$mark" /proc/[0-9]*/environ); do
      file=${file#/proc/}
      kill -KILL "${file%/environ}" 2>/dev/null
    done
  done
  rm -rf "$tmp"
}
trap end_scratch EXIT

fail() {
  echo "serve_terminal: FAIL: $*"
  for log in "$tmp"/*.log; do
    [ -f "$log" ] || continue
    echo "--- $(basename "$log") (last lines)"
    tail -n 25 "$log"
  done
  exit 1
}

rounds=${SERVE_TERMINAL_ROUNDS:-6}
for round in $(seq "$rounds"); do
  mark="serve-terminal-$$-$round"
  marks+=("$mark")
  out="$tmp/serve-$round.log"
  printf -v command '%q serve --data %q --listen 127.0.0.1:0 >%q 2>&1' \
    "$portal" "$tmp/data-$round" "$out"
  timeout 150 env -i PATH=/usr/bin:/bin HOME="$tmp" TERM=dumb \
    ASAN_OPTIONS="${ASAN_OPTIONS:-}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-}" \
    python3 "$session" close "file:$out:tandrel-portal: serving" "$mark" \
    "$tmp/terminal-$round.log" "$command" ||
    fail "round $round: serve at the closing terminal did not end as it should (above)"
  last=$(tail -n 1 "$out")
  [ "$last" = "tandrel-portal: stopped" ] ||
    fail "round $round: serve did not end with its stopped line; its output ends: $(tail -n 3 "$out")"
  echo "serve_terminal: ok: round $round: the terminal closed, serve stopped in order"
done
echo "serve_terminal: all rounds passed"
