# Shared by the smoke run and the desktop benchmark (sourced, not run): a
# stand-in machine under a temp folder and a private virtual display.
# The caller defines `fail`; `open_scratch` (or the caller) makes the temp
# folder `tmp` and the array `started` (pids to end when the run ends).

# skip_without NAME TOOL...: ends the run as skipped (77) when a tool is
# missing, so a machine without the display tools skips rather than fails.
skip_without() {
  local name=$1 tool
  shift
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "$name: skipped: $tool is not installed (scripts/install-deps installs it)"
      exit 77
    fi
  done
}

# open_scratch NAME: a fresh temp folder in `tmp` (the run stops at once when
# none can be made), an empty `started`, and a clean-up when the shell exits
# that ends every started process and removes the folder.
open_scratch() {
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/tandrel-$1.XXXXXX") || exit 1
  [ -n "$tmp" ] && [ -d "$tmp" ] || exit 1
  started=()
  trap end_scratch EXIT
}
end_scratch() {
  local pid
  for pid in "${started[@]}"; do [ "$pid" -gt 1 ] 2>/dev/null && kill "$pid" 2>/dev/null; done
  rm -rf "$tmp"
}

# fail_with_logs NAME MESSAGE: says that the run NAME failed, shows the last
# lines of each log in `tmp`, and exits 1.
fail_with_logs() {
  echo "$1: FAIL: $2"
  for log in "$tmp"/*.log; do
    [ -f "$log" ] || continue
    echo "--- $(basename "$log") (last lines)"
    tail -n 25 "$log"
  done
  exit 1
}

# The settings window: a top-level window named Tandrel that is viewable;
# and whether the process PID has ended.
window_mapped() { xdotool search --onlyvisible --name '^Tandrel$' >/dev/null 2>&1; }
ended() { ! kill -0 "$1" 2>/dev/null; }

# left_behind MARK: "PID NAME" of each process still running (not a zombie)
# that carries TANDREL_RUN_TEST_MARK=MARK in its environment, as every
# process a marked run starts does.
left_behind() {
  grep -l -s -z -x "TANDREL_RUN_TEST_MARK=$1" /proc/[0-9]*/environ 2>/dev/null |
    sed 's|/proc/\([0-9]*\)/environ|\1|' | while read -r p; do
    [ "$(awk '{print $3}' "/proc/$p/stat" 2>/dev/null)" = Z ] || echo "$p $(cat "/proc/$p/comm" 2>/dev/null)"
  done
}

# open_marked_scratch NAME: as open_scratch, and an empty `marks`: the
# TANDREL_RUN_TEST_MARK values of the runs made, whose processes still
# running (see left_behind) are killed with the scratch folder, so that
# whatever a failed run leaves behind ends with it.
open_marked_scratch() {
  open_scratch "$1"
  marks=()
  trap end_marked EXIT
}
end_marked() {
  local mark pid
  for mark in "${marks[@]}"; do
    for pid in $(left_behind "$mark" | cut -d' ' -f1); do kill -KILL "$pid" 2>/dev/null; done
  done
  end_scratch
}

# wait_for SECONDS COMMAND...: retries the command every 0.1 s.
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.1
  done
}

# make_machine ROOT: fake macOS tools in ROOT/fakes (first on PATH) and a
# system root ROOT/root (TANDREL_SYSROOT) with its own hosts file.
make_machine() {
  local tool
  mkdir -p "$1/fakes" "$1/root/etc" "$1/root/usr/bin"
  for tool in defaults osascript scutil lpstat lpoptions; do
    printf '#!/bin/sh\nexit 0\n' >"$1/fakes/$tool"
    chmod +x "$1/fakes/$tool"
  done
  for tool in killall open; do
    printf '#!/bin/sh\nexit 0\n' >"$1/root/usr/bin/$tool"
    chmod +x "$1/root/usr/bin/$tool"
  done
  echo "127.0.0.1 localhost" >"$1/root/etc/hosts"
}

# start_display FOLDER: a private Xvfb (1280x800); exports DISPLAY. Tries
# again when the number it picked turns out to be taken. -noreset: by
# default the server resets whenever its last client leaves (between two
# starts, after every xdotool poll), and a program connecting during that
# reset is dropped and fails with "cannot open display".
start_display() {
  local attempt
  for attempt in 1 2 3; do
    rm -f "$1/display"
    Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1280x800x24 3>"$1/display" >"$1/xvfb.log" 2>&1 &
    started+=($!)
    wait_for 10 test -s "$1/display" || continue
    export DISPLAY=":$(head -n1 "$1/display")"
    wait_for 5 xdotool getdisplaygeometry && return 0
  done
  fail "Xvfb did not start"
}

# What WebKit needs to draw on a display without a GPU.
software_rendering=(WEBKIT_DISABLE_COMPOSITING_MODE=1 WEBKIT_DISABLE_DMABUF_RENDERER=1
  LIBGL_ALWAYS_SOFTWARE=1 NO_AT_BRIDGE=1)

# start_silent_portal FOLDER: a portal on 127.0.0.1 that accepts every
# connection, notes it as a line in FOLDER/portal-connections and never
# answers, as a stalled one would; its address in `portal`.
start_silent_portal() {
  python3 -c '
import socket, sys
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(8)
print(s.getsockname()[1], flush=True)
held = []
while True:
    c, _ = s.accept()
    held.append(c)
    open(sys.argv[1], "a").write("connected\n")
' "$1/portal-connections" >"$1/portal-port" 2>"$1/portal.log" &
  started+=($!)
  wait_for 10 test -s "$1/portal-port" || fail "the silent portal did not start"
  portal="http://127.0.0.1:$(cat "$1/portal-port")"
}
