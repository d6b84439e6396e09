#!/usr/bin/env bash
# Smoke run of the desktop program on a virtual display: a private Xvfb with
# openbox and a tray host (trayer), the program started with a temp HOME,
# XDG folders and TANDREL_SYSROOT, fake macOS tools first on PATH. Drives it
# with xdotool like a user and checks the store with sqlite3. Screenshots go
# to the artefact folder. Kills only the processes it started.
#
#   tests/gtk/smoke.sh BUILT_TANDREL ARTEFACT_DIR PAGE_PROBE
# PAGE_PROBE is the window code on a probe page (tests/gtk/page_probe.cpp).
# Exits 77 (skipped) when the display tools are missing.
set -uo pipefail

tandrel=$(realpath "$1")
shots=$(realpath -m "$2")
probe=$(realpath "$3")
# The program's version: the project version CTest passes, else the one place
# it is kept, the project() line of CMakeLists.txt.
version=${TANDREL_PROJECT_VERSION:-$(sed -n 's/^project(Tandrel VERSION \([0-9.]*\).*/\1/p' \
  "$(dirname "$0")/../../CMakeLists.txt")}

source "$(dirname "$0")/virtual_desktop.sh"
skip_without smoke Xvfb openbox trayer xdotool xprop wmctrl import convert sqlite3

tmp=$(mktemp -d "${TMPDIR:-/tmp}/tandrel-smoke.XXXXXX") || exit 1
[ -n "$tmp" ] && [ -d "$tmp" ] || { echo "smoke: no temp folder"; exit 1; }
mkdir -p "$shots"
rm -f "$shots"/*.png
# The run's report stays beside the screenshots.
exec > >(tee "$shots/smoke.log") 2>&1
started=()

cleanup() {
  local pid
  for pid in "${started[@]}"; do
    [ "$pid" -gt 1 ] 2>/dev/null && kill "$pid" 2>/dev/null
  done
  for pid in "${started[@]}"; do
    [ "$pid" -gt 1 ] 2>/dev/null && wait "$pid" 2>/dev/null
  done
  rm -rf "$tmp"
}
trap cleanup EXIT

# --- the machine: fakes, sysroot, display ------------------------------------
fail() { fail_with_logs smoke "$*"; }
pass() { echo "smoke: ok: $*"; }
make_machine "$tmp"
start_display "$tmp"

# A user's machine for one scenario: HOME, a private runtime folder.
machine() {
  mkdir -p "$tmp/$1/home" "$tmp/$1/run"
  chmod 700 "$tmp/$1/run"
}

# app NAME ARGS...: runs the program of machine NAME with its environment.
app() {
  local name=$1
  shift
  env -i DISPLAY="${DISPLAY:-}" HOME="$tmp/$name/home" XDG_RUNTIME_DIR="$tmp/$name/run" TANDREL_SYSROOT="$tmp/root" \
    PATH="$tmp/fakes:/usr/bin:/bin" TANDREL_LOG=info "${software_rendering[@]}" \
    ASAN_OPTIONS=detect_leaks=0 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$@" "$tandrel"
}

db() { sqlite3 -readonly "$tmp/$1/home/.local/share/app.tandrel.desktop/tandrel.db" "$2"; }
switches() { db "$1" "SELECT count(*) FROM switch_log"; }
mode() { db "$1" "SELECT value FROM app_meta WHERE key = 'current_mode'"; }
# The settings window (the tray icon's window carries the name too).
visible_window() {
  local w
  for w in $(xdotool search --onlyvisible --name '^Tandrel$' 2>/dev/null); do
    if xprop -id "$w" WM_CLASS 2>/dev/null | grep -q '"tandrel", "Tandrel"'; then
      echo "$w"
      return
    fi
  done
}
shown() { [ -n "$(visible_window)" ]; }
hidden() { [ -z "$(visible_window)" ]; }
switches_are() { [ "$(switches user)" -eq "$1" ]; }
ended() { ! kill -0 "$1" 2>/dev/null; }
no_tray_icon() { ! xdotool search --class main-tray >/dev/null 2>&1; }

# --- the web view: policy, bridge refusals, navigation -------------------------
env -i DISPLAY="$DISPLAY" HOME="$tmp" "${software_rendering[@]}" ASAN_OPTIONS=detect_leaks=0 \
  timeout 120 "$probe" >"$tmp/probe.log" 2>&1 || fail "the page probe did not finish"
probe_says() { grep -qF -- "$1" "$tmp/probe.log" || fail "page probe: expected $1"; }
probe_says '"inlineScriptRan":false'
probe_says '"httpImage":"blocked"'
probe_says '"img-src http://127.0.0.1:9/pixel.png"'
probe_says '"dataImage":"loaded"'
probe_says '"processExit":{"ok":false,"error":"shell call `process.exit` is not allowed"}'
probe_says '"launchAtLogin":{"ok":false,"error":"shell call `autostart.enable` is not allowed"}'
probe_says '"shortcut":{"ok":false,"error":"shell call `shortcut.register` is not allowed"}'
probe_says "\"version\":{\"ok\":true,\"value\":\"$version\"}"
probe_says '"unknownCommand":{"ok":false,"error":"Command nope not found"}'
probe_says '"newWindow":"refused"'
probe_says 'address: tandrel://localhost/index.html'
pass "web view: inline script blocked, http: image blocked, data: image loads, refused shell calls answered and the page goes on, navigation away and new windows refused"

# --- no display: the error, a non-zero exit, nothing on disk -------------------
machine nodisplay
app nodisplay DISPLAY= >"$tmp/nodisplay.log" 2>&1
status=$?
[ $status -ne 0 ] || fail "started without a display"
grep -q "error while running Tandrel: cannot open display" "$tmp/nodisplay.log" ||
  fail "no display: wrong message"
[ ! -e "$tmp/nodisplay/home/.local/share/app.tandrel.desktop" ] ||
  fail "no display: the data folder was created"
pass "no display: exit $status, the error text, no data folder"

# --- a newer store: the error and no window -----------------------------------
machine newer
mkdir -p "$tmp/newer/home/.local/share/app.tandrel.desktop"
sqlite3 "$tmp/newer/home/.local/share/app.tandrel.desktop/tandrel.db" \
  "CREATE TABLE app_meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);
   INSERT INTO app_meta VALUES('schema_version', '2');"
app newer timeout 60 >"$tmp/newer.log" 2>&1 &
newer_pid=$!
started+=($newer_pid)
seen=""
while kill -0 "$newer_pid" 2>/dev/null; do
  [ -n "$(visible_window)" ] && seen=yes
  sleep 0.1
done
wait "$newer_pid"
status=$?
[ $status -ne 0 ] || fail "a newer store: exit 0"
grep -q "could not open store: storage error: Query is not read-only" "$tmp/newer.log" ||
  fail "a newer store: wrong message"
[ -z "$seen" ] || fail "a newer store: the window was shown"
pass "a newer store: exit $status, the error text, no window"

# --- the desktop: window manager and tray host -------------------------------
# Its cache (log, sessions) in the scratch folder, not in the user's ~/.cache.
XDG_CACHE_HOME="$tmp/openbox-cache" openbox >"$tmp/openbox.log" 2>&1 &
started+=($!)
trayer --edge top --align right --widthtype pixel --width 96 --height 32 --SetDockType true \
  --transparent false --tint 0x333333 >"$tmp/trayer.log" 2>&1 &
started+=($!)
wait_for 10 xdotool search --class trayer || fail "the tray host did not start"

# --- first start ---------------------------------------------------------------
machine user
app user >"$tmp/user.log" 2>&1 &
user_pid=$!
started+=($user_pid)
wait_for 60 shown || fail "the window was not mapped"
window=$(visible_window)
eval "$(xdotool getwindowgeometry --shell "$window")"
[ "$WIDTH" = 900 ] && [ "$HEIGHT" = 640 ] || fail "window is ${WIDTH}x${HEIGHT}, not 900x640"
centre_x=$((X + WIDTH / 2))
centre_y=$((Y + HEIGHT / 2))
[ $((centre_x - 640)) -le 20 ] && [ $((640 - centre_x)) -le 20 ] &&
  [ $((centre_y - 400)) -le 40 ] && [ $((400 - centre_y)) -le 40 ] ||
  fail "window not centred (centre at $centre_x,$centre_y)"
pass "window \"Tandrel\" mapped, 900x640, centred"

[ "$(db user "SELECT value FROM app_meta WHERE key = 'onboarded'")" = true ] ||
  fail "store: not onboarded"
[ "$(db user "SELECT value FROM app_meta WHERE key = 'autostart_seeded'")" = 1 ] ||
  fail "store: no autostart marker"
[ "$(db user "SELECT count(*) FROM profiles")" = 2 ] || fail "store: profiles not seeded"
[ "$(mode user)" = personal ] || fail "store: current mode is not personal"
autostart="$tmp/user/home/.config/autostart/tandrel.desktop"
grep -qx "Exec=\"$tandrel\"" "$autostart" || fail "no autostart entry starting $tandrel"
pass "store with marker rows and profiles, autostart entry"

# The data folder and every file in it are the user's alone, though the web
# view (which keeps its storage there) would create them readable by all;
# the cache folder is not created until something is written there.
data_folder="$tmp/user/home/.local/share/app.tandrel.desktop"
echo "smoke: data folder modes:"
stat -c '  %a %n' "$data_folder"
find "$data_folder" -type f -exec stat -c '  %a %n' {} + | sed "s|$data_folder/||"
[ "$(stat -c %a "$data_folder")" = 700 ] || fail "the data folder is not 0700"
open_files=$(find "$data_folder" -type f ! -perm 600)
[ -z "$open_files" ] || fail "files in the data folder other than 0600: $open_files"
[ ! -e "$tmp/user/home/.cache/app.tandrel.desktop" ] || fail "start-up created the cache folder"
pass "data folder 0700, its files 0600, no cache folder"

# The page renders: wait until the window holds more than a blank page.
colours() {
  import -window "$window" "$1" 2>/dev/null && convert "$1" -format %k info:
}
rendered() { [ "$(colours "$tmp/page.png")" -gt 200 ]; }
wait_for 60 rendered || fail "the page did not render (blank window)"
cp "$tmp/page.png" "$shots/00-first-start.png"
pass "the page renders ($(colours "$tmp/page.png") colours)"

xdotool windowsize --sync "$window" 300 200 2>/dev/null
sleep 1
eval "$(xdotool getwindowgeometry --shell "$window")"
[ "$WIDTH" = 720 ] && [ "$HEIGHT" = 520 ] || fail "shrunk to ${WIDTH}x${HEIGHT}, below 720x520"
xdotool windowsize --sync "$window" 900 640 2>/dev/null
pass "cannot be shrunk below 720x520"

# --- the shortcut ---------------------------------------------------------------
wait_for 20 xdotool search --class main-tray || fail "no tray icon"
icon=$(xdotool search --class main-tray | head -n1)
eval "$(xdotool getwindowgeometry --shell "$icon")"
icon_x=$((X + WIDTH / 2))
icon_y=$((Y + HEIGHT / 2))

# The tooltip shown while the pointer rests on the icon: its window's width
# (GTK names tooltip windows after the program, and the icon's own square
# window too, so only a short, wide window other than the icon counts).
tooltip_window() {
  local w
  for w in $(xdotool search --onlyvisible --name '^tandrel$' 2>/dev/null); do
    [ "$w" = "$icon" ] && continue
    eval "$(xdotool getwindowgeometry --shell "$w")"
    [ "$HEIGHT" -lt 100 ] && [ "$WIDTH" -gt $((HEIGHT * 2)) ] && echo "$WIDTH" && return 0
  done
  return 1
}
tooltip_width() {
  xdotool mousemove --sync 5 700
  sleep 0.3
  xdotool mousemove --sync "$((icon_x - 2))" "$icon_y" mousemove "$icon_x" "$icon_y"
  wait_for 10 tooltip_window || fail "no tooltip on the tray icon"
  import -window root "$shots/$1"
  tooltip_window
  xdotool mousemove --sync 5 700
}
personal_tooltip=$(tooltip_width 01-tooltip-personal.png) || exit 1
before=$(switches user)
xdotool key ctrl+alt+w
wait_for 20 switches_are $((before + 1)) || fail "the shortcut did not switch"
[ "$(mode user)" = work ] || fail "the shortcut did not switch to work"
work_tooltip=$(tooltip_width 02-tooltip-work.png) || exit 1
# "Tandrel — Work" is shorter than "Tandrel — Personal".
[ "$work_tooltip" -lt "$personal_tooltip" ] ||
  fail "tooltip did not follow the switch (widths $personal_tooltip, $work_tooltip)"
pass "Control+Alt+W switches to work (one switch-log row, the tooltip follows)"

before=$(switches user)
xdotool keydown ctrl+alt+w
sleep 2
xdotool keyup ctrl+alt+w
sleep 3
after=$(switches user)
[ "$after" -eq $((before + 1)) ] || fail "a two-second hold switched $((after - before)) times"
[ "$(mode user)" = personal ] || fail "the hold did not switch back to personal"
pass "a two-second hold switches once"

# --- the tray icon ------------------------------------------------------------------
before=$(switches user)
xdotool mousemove --sync "$icon_x" "$icon_y" click 1
wait_for 20 switches_are $((before + 1)) || fail "a left click did not switch"
[ "$(mode user)" = work ] || fail "a left click did not toggle to work"
wait_for 20 rendered
import -window root "$shots/03-tray-click-work.png"
pass "a left click on the tray icon toggles"

before=$(switches user)
xdotool mousemove --sync "$icon_x" "$icon_y" click 3
sleep 1
import -window root "$shots/04-tray-menu.png"
[ "$(switches user)" -eq "$before" ] || fail "the secondary click switched"
xdotool key Escape
sleep 0.5
pass "the secondary click opens the menu without switching"

# --- a second launch ----------------------------------------------------------------
xdotool windowminimize "$window" 2>/dev/null
wait_for 10 hidden || fail "the window could not be hidden"
start=$(date +%s%N)
app user timeout 20 >"$tmp/second.log" 2>&1
status=$?
elapsed_ms=$((($(date +%s%N) - start) / 1000000))
[ $status -eq 0 ] || fail "the second launch exited $status"
# The hand-over takes about a second; its time is reported, not judged here
# (a sanitizer build on a busy two-core machine can take several), and the
# timeout above ends a second instance that hangs.
wait_for 10 shown || fail "the second launch did not bring the window back"
kill -0 "$user_pid" 2>/dev/null || fail "the first instance ended"
[ "$(xdotool search --class main-tray | wc -l)" -eq 1 ] || fail "more than one tray icon"
import -window root "$shots/05-second-launch.png"
pass "a second launch exits 0 in ${elapsed_ms} ms and shows the window; one process, one icon"

# --- About: the window comes up and the page opens its About dialog ------------------
xdotool mousemove --sync "$icon_x" "$icon_y" click 3
sleep 1
xdotool key Down Down Down Down Return
sleep 2
import -window root "$shots/06-about.png"

# --- Quit ----------------------------------------------------------------------------
xdotool mousemove --sync "$icon_x" "$icon_y" click 3
sleep 1
xdotool key Down Down Down Down Down Return
wait_for 20 ended "$user_pid" || fail "Quit did not end the program"
wait "$user_pid"
status=$?
[ $status -eq 0 ] || fail "Quit ended with status $status"
# Quit closes the store: everything is in the database file itself.
[ ! -s "$data_folder/tandrel.db-wal" ] || fail "Quit left the store in its write-ahead log"
[ "$(db user "PRAGMA integrity_check")" = ok ] || fail "the store is damaged after Quit"
pass "the menu's Quit exits 0 and leaves the store closed and whole"

# --- a later start, enrolled to a portal that never answers; closing the window --
start_silent_portal "$tmp"
sqlite3 "$data_folder/tandrel.db" \
  "INSERT OR REPLACE INTO app_meta VALUES('portal_url', '$portal');
   INSERT OR REPLACE INTO app_meta VALUES('org_id', 'acme');"
rm -f "$autostart"
app user >"$tmp/user-again.log" 2>&1 &
user_pid=$!
started+=($user_pid)
wait_for 60 shown || fail "the later start mapped no window"
[ ! -e "$autostart" ] || fail "a later start enabled launch at login again"
# The pull starts five seconds after start-up and then hangs on the portal.
wait_for 30 test -s "$tmp/portal-connections" || fail "the pull never reached the portal"
sleep 0.5
start=$(date +%s%N)
wmctrl -c Tandrel
wait_for 20 ended "$user_pid" || fail "closing the window did not end it"
quit_ms=$((($(date +%s%N) - start) / 1000000))
wait "$user_pid"
status=$?
[ $status -eq 0 ] || fail "closing the window ended with status $status"
# A pull waits up to 15 s for its portal: an end well short of that shows
# the pull was cut short, with room for a sanitizer build on a busy machine.
[ "$quit_ms" -lt 5000 ] || fail "closing the window during a hanging pull took $quit_ms ms"
wait_for 10 no_tray_icon || fail "the tray icon stayed"
[ ! -s "$data_folder/tandrel.db-wal" ] || fail "closing the window left the store in its log"
[ "$(db user "PRAGMA integrity_check")" = ok ] || fail "the store is damaged after closing"
pass "a later start leaves launch at login alone; closing the window during a hanging pull ends the program in $quit_ms ms, the store closed and whole"

echo "smoke: all checks passed; screenshots in $shots"
