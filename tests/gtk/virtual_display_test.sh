#!/usr/bin/env bash
# The private virtual display of the smoke run and the desktop benchmark
# keeps its state when its last client leaves: a server that resets then
# drops a program that connects during the reset ("cannot open display"),
# about one start in 150 of the benchmark. A root-window property set by one
# client is still there for the next one after the first has gone.
# Exits 77 (skipped) when the display tools are missing.
set -uo pipefail

for tool in Xvfb xprop xdotool; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "virtual display: skipped: $tool is not installed (scripts/install-deps installs it)"
    exit 77
  fi
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/tandrel-display.XXXXXX") || exit 1
[ -n "$tmp" ] && [ -d "$tmp" ] || { echo "virtual display: no temp folder"; exit 1; }
started=()
cleanup() {
  local pid
  for pid in "${started[@]}"; do [ "$pid" -gt 1 ] 2>/dev/null && kill "$pid" 2>/dev/null; done
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "virtual display: FAIL: $*"
  exit 1
}

source "$(dirname "$0")/virtual_desktop.sh"
start_display "$tmp"

xprop -root -f TANDREL_PROBE 8s -set TANDREL_PROBE kept || fail "cannot set a property"
# The setting client has gone; a resetting server has had time to reset.
sleep 1
value=$(xprop -root TANDREL_PROBE)
[ "$value" = 'TANDREL_PROBE(STRING) = "kept"' ] ||
  fail "the display reset when its last client left: $value"
echo "virtual display: ok: no reset when the last client leaves"
