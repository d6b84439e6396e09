#!/usr/bin/env bash
# The desktop program ended by a signal on a virtual display, one case per
# line of the first table below: a logout (SIGTERM), Ctrl+C (SIGINT), a
# closed terminal (SIGHUP), and SIGTERM while the managed pull waits on a
# portal that accepts the request and never answers. Each must end the
# program as the menu's Quit does: status 0, promptly, the store closed (its
# file copied alone is whole and holds both profiles), and a cut-short pull
# leaves the stored pull status as it was. The second table sends signals
# while a switch (Control+Alt+W) waits on a tool that hangs: one lets the
# switch finish and then ends as Quit does; a second ends it at once.
#
#   tests/gtk/signals.sh BUILT_TANDREL
# Exits 77 (skipped) when the display tools are missing.
set -uo pipefail

tandrel=$(realpath "$1")

source "$(dirname "$0")/virtual_desktop.sh"
skip_without signals Xvfb xdotool sqlite3 python3

fail() { fail_with_logs signals "$*"; }
pass() { echo "signals: ok: $*"; }

open_scratch signals
make_machine "$tmp"
start_display "$tmp"

start_silent_portal "$tmp"

# app NAME: starts the program of machine NAME in the background; its pid in `pid`.
app() {
  local name=$1
  mkdir -p "$tmp/$name/home" "$tmp/$name/run"
  chmod 700 "$tmp/$name/run"
  env -i DISPLAY="$DISPLAY" HOME="$tmp/$name/home" XDG_RUNTIME_DIR="$tmp/$name/run" \
    TANDREL_SYSROOT="$tmp/root" PATH="${first_on_path:-$tmp/fakes}:$tmp/fakes:/usr/bin:/bin" \
    TANDREL_LOG=info \
    "${software_rendering[@]}" ASAN_OPTIONS=detect_leaks=0 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$tandrel" >>"$tmp/$name.log" 2>&1 &
  pid=$!
  started+=($pid)
}
data() { echo "$tmp/$1/home/.local/share/app.tandrel.desktop"; }
db() { sqlite3 "$(data "$1")/tandrel.db" "$2"; }
onboarded() { [ "$(sqlite3 -readonly "$(data "$1")/tandrel.db" \
  "SELECT value FROM app_meta WHERE key = 'onboarded'" 2>/dev/null)" = true ]; }

# run_case NAME SIGNAL PULL: a fresh machine NAME ended by SIGNAL; PULL "stalled"
# starts it enrolled to the silent portal and sends SIGNAL once the pull waits.
run_case() {
  local name=$1 signal=$2 stalled=$3 status start took alone
  if [ "$stalled" = stalled ]; then
    # A first start makes the store; the second starts enrolled to the portal.
    app "$name"
    wait_for 60 onboarded "$name" || fail "$name: the first start did not set up the store"
    kill -TERM "$pid"
    wait "$pid"
    db "$name" "INSERT OR REPLACE INTO app_meta VALUES('portal_url', '$portal');
      INSERT OR REPLACE INTO app_meta VALUES('org_id', 'acme');
      INSERT OR REPLACE INTO app_meta VALUES('pull_status', 'ok: Before');
      INSERT OR REPLACE INTO app_meta VALUES('pull_at', '1');" ||
      fail "$name: cannot enrol the store"
    : >"$tmp/portal-connections"
  fi
  app "$name"
  wait_for 60 onboarded "$name" || fail "$name: the store was not set up"
  wait_for 60 window_mapped || fail "$name: the window was not mapped"
  if [ "$stalled" = stalled ]; then
    # The pull starts five seconds after start-up and then hangs on the portal.
    wait_for 30 test -s "$tmp/portal-connections" || fail "$name: the pull never reached the portal"
    sleep 0.5
  fi
  start=$(date +%s%N)
  kill "-$signal" "$pid"
  wait_for 20 ended "$pid" || fail "$name: SIG$signal did not end the program"
  took=$((($(date +%s%N) - start) / 1000000))
  wait "$pid"
  status=$?
  [ $status -eq 0 ] || fail "$name: ended with status $status"
  [ ! -s "$(data "$name")/tandrel.db-wal" ] || fail "$name: the store was left in its write-ahead log"
  alone="$tmp/$name/copied-alone.db"
  cp "$(data "$name")/tandrel.db" "$alone"
  [ "$(sqlite3 "$alone" "PRAGMA integrity_check")" = ok ] || fail "$name: the store is damaged"
  [ "$(sqlite3 "$alone" "SELECT group_concat(mode) FROM (SELECT mode FROM profiles ORDER BY mode)")" = personal,work ] ||
    fail "$name: tandrel.db copied alone does not hold both profiles"
  if [ "$stalled" = stalled ]; then
    [ "$(db "$name" "SELECT value FROM app_meta WHERE key = 'pull_status'")" = "ok: Before" ] ||
      fail "$name: the cut-short pull stored a status: $(db "$name" "SELECT value FROM app_meta WHERE key = 'pull_status'")"
    [ "$(db "$name" "SELECT value FROM app_meta WHERE key = 'pull_at'")" = 1 ] ||
      fail "$name: the cut-short pull stored a time"
    # Well under a second on a quiet machine; the bound leaves room for a
    # sanitizer build on a busy one, and is far below the request's 15 s.
    [ "$took" -lt 5000 ] || fail "$name: took $took ms"
  fi
  pass "$name: SIG$signal ends it in $took ms with status 0, the store closed and whole"
}

#        name             signal  pull
run_case sigterm          TERM    none
run_case sigint           INT     none
run_case sighup           HUP     none
run_case sigterm-stalled  TERM    stalled

# The appearance tool hangs for 4 s (of the switch's 30 s limit) and says
# when it started.
hang_ms=4000
mkdir -p "$tmp/hanging"
printf '#!/bin/sh\n: >"%s"\nsleep %s </dev/null >/dev/null 2>&1\n' \
  "$tmp/hanging/started" $((hang_ms / 1000)) >"$tmp/hanging/osascript"
chmod +x "$tmp/hanging/osascript"

# hung_case NAME EXPECTED SIGNAL...: machine NAME, whose Work mode sets the
# appearance, switched by the shortcut; once the tool hangs, the signals go
# 0.3 s apart. EXPECTED 0: a clean end once the switch is done; otherwise
# the status of a process ended by the last signal, within 1 s of it.
hung_case() {
  local name=$1 expected=$2 status start took hang_began whole signal sent
  shift 2
  app "$name"
  wait_for 60 onboarded "$name" || fail "$name: the first start did not set up the store"
  kill -TERM "$pid"
  wait "$pid"
  db "$name" "UPDATE profiles SET config = '{\"theme\":{\"appearance\":\"dark\"}}' WHERE mode = 'work'" ||
    fail "$name: cannot set the Work appearance"
  rm -f "$tmp/hanging/started"
  first_on_path="$tmp/hanging" app "$name"
  wait_for 60 window_mapped || fail "$name: the window was not mapped"
  xdotool key ctrl+alt+w
  wait_for 30 test -e "$tmp/hanging/started" || fail "$name: the shortcut's switch never ran the tool"
  hang_began=$(date +%s%N)
  sent=0
  for signal in "$@"; do
    [ $sent = 0 ] || sleep 0.3
    sent=$((sent + 1))
    kill "-$signal" "$pid"
  done
  start=$(date +%s%N)
  wait_for 20 ended "$pid" || fail "$name: the signals did not end the program"
  took=$((($(date +%s%N) - start) / 1000000))
  wait "$pid"
  status=$?
  [ "$status" = "$expected" ] || fail "$name: ended with status $status, not $expected"
  if [ "$expected" = 0 ]; then
    whole=$((($(date +%s%N) - hang_began) / 1000000))
    [ "$whole" -ge $((hang_ms - 500)) ] || fail "$name: ended after $whole ms, before the switch was done"
    [ ! -s "$(data "$name")/tandrel.db-wal" ] || fail "$name: the store was left in its write-ahead log"
    [ "$(db "$name" "SELECT value FROM app_meta WHERE key = 'current_mode'")" = work ] ||
      fail "$name: the switch did not finish"
    pass "$name: SIG$* ends it once the switch is done ($whole ms after the tool began), status 0, the store closed"
  else
    [ "$took" -lt 1000 ] || fail "$name: took $took ms after the last signal"
    pass "$name: SIG$1 then SIG$2 end it $took ms after the second, status $status"
  fi
}

#         name             expected  signals
hung_case hung-term-twice  143       TERM TERM
hung_case hung-int-twice   130       INT INT
hung_case hung-term-once   0         TERM

echo "signals: all cases passed"
