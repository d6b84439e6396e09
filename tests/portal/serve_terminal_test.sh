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
# shellcheck source=../gtk/virtual_desktop.sh
source "$here/../gtk/virtual_desktop.sh"
skip_without serve_terminal python3 bash timeout
fail() { fail_with_logs serve_terminal "$*"; }
open_marked_scratch serve-terminal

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
