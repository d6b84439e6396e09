#!/usr/bin/env bash
# scripts/run typed into an interactive shell on a terminal (a pseudo-
# terminal) and ended there as a user ends it. The terminal closing sends
# two hang-ups a few milliseconds apart (the kernel's to the foreground
# group, which holds the script's helpers too, and the shell's to its job):
# four closes, two while the script still waits for the window and two once
# it says the program runs; every time, within 20 s, nothing the script
# started is left and the program has closed its store as Quit does (no
# tandrel.db-wal). Ctrl+C typed twice, 0.2, 0.5 and 1.5 s apart, at both
# moments: the prompt comes back and nothing the script started is left but
# the shell.
#
#   tests/gtk/run_script_terminal_test.sh BUILT_TANDREL
# Exits 77 (skipped) when the display tools are missing.
set -uo pipefail

tandrel=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
source "$here/virtual_desktop.sh"
skip_without run_script_terminal Xvfb openbox trayer xdotool import python3 timeout

fail() { fail_with_logs run_script_terminal "$*"; }
pass() { echo "run_script_terminal: ok: $*"; }

open_marked_scratch run-script-terminal
make_machine "$tmp"
source "$here/run_script_clone.sh"
# A tray host that takes 2 s to end once asked, as one busy with its
# clients may: the script must still be there, ending it, however the
# terminal's signals reach it meanwhile.
cat >"$tmp/bin/trayer" <<EOF
#!/bin/sh
$(command -v trayer) "\$@" &
trap 'sleep 2; kill \$!; exit 0' TERM
wait
EOF
chmod +x "$tmp/bin/trayer"

# terminal_case MODE NAME READY: one run at a terminal, ended by MODE once
# READY (see terminal_session.py).
terminal_case() {
  local mode=$1 name=$2 ready=$3 command
  marks+=("$name")
  run_env "$name"
  printf -v command 'cd %q && scripts/run' "$clone"
  timeout 150 env -i "${run_env[@]}" TERM=dumb python3 "$here/terminal_session.py" \
    "$mode" "$ready" "$name" "$tmp/$name.log" "$command" ||
    fail "$name: the run at the terminal did not end as it should (above)"
}

store="home/.local/share/app.tandrel.desktop/tandrel.db"
runs="output:run: tandrel runs on virtual display"
for round in 1 2 3 4; do
  name="close-$round"
  if [ $((round % 2)) = 1 ]; then
    moment="while the script waits for the window"
    terminal_case close "$name" "store:$tmp/$name/$store"
  else
    moment="once the program runs"
    terminal_case close "$name" "$runs"
  fi
  [ ! -e "$tmp/$name/$store-wal" ] || fail "$name: the store was left open (tandrel.db-wal) after the terminal closed $moment"
  pass "$name: the terminal closed $moment: nothing left running, the store closed"
  rm -rf "${tmp:?}/$name"
done
# A quick double press (one request) and a second press a moment later
# (which may end the program at once), at both moments.
round=0
for gap in 0.2 0.5 1.5; do
  name="ctrl-c-$((++round))"
  if [ $((round % 2)) = 1 ]; then
    moment="while the script waits for the window"
    terminal_case "ctrl-c:$gap" "$name" "store:$tmp/$name/$store"
  else
    moment="once the program runs"
    terminal_case "ctrl-c:$gap" "$name" "$runs"
  fi
  pass "$name: Ctrl+C twice, $gap s apart, $moment: the prompt came back, nothing left running but the shell"
  rm -rf "${tmp:?}/$name"
done
echo "run_script_terminal: all cases passed"
