#!/usr/bin/env bash
# The private virtual display of the smoke run and the desktop benchmark
# keeps its state when its last client leaves: a server that resets then
# drops a program that connects during the reset ("cannot open display"),
# about one start in 150 of the benchmark. A root-window property set by one
# client is still there for the next one after the first has gone.
# Exits 77 (skipped) when the display tools are missing.
set -uo pipefail

source "$(dirname "$0")/virtual_desktop.sh"
skip_without "virtual display" Xvfb xprop xdotool

open_scratch display
fail() {
  echo "virtual display: FAIL: $*"
  exit 1
}

start_display "$tmp"

xprop -root -f TANDREL_PROBE 8s -set TANDREL_PROBE kept || fail "cannot set a property"
# The setting client has gone; a resetting server has had time to reset.
sleep 1
value=$(xprop -root TANDREL_PROBE)
[ "$value" = 'TANDREL_PROBE(STRING) = "kept"' ] ||
  fail "the display reset when its last client left: $value"
echo "virtual display: ok: no reset when the last client leaves"
