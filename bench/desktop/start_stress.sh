#!/usr/bin/env bash
# Starts the desktop program many times in a row on one private virtual
# display, each time as a first start (fresh HOME), the way the desktop
# benchmark does, and tells for each start whether and when its window was
# mapped. A start whose window does not show within the limit is looked at
# before it is ended: is the program still alive, what do its threads wait
# for, which windows does the display know. Run it by hand, under load:
#
#   bench/desktop/start_stress.sh BUILT_TANDREL STARTS [LIMIT_SECONDS] [REPORT_DIR]
#
# One line per start goes to REPORT_DIR/starts.txt ("N ms", "N ended STATUS"
# or "N missing"); the diagnosis of each missing window to REPORT_DIR/N/.
set -uo pipefail

tandrel=$(realpath "$1")
count=$2
limit=${3:-60}
report=$(realpath -m "${4:-stress-report}")
here=$(cd "$(dirname "$0")" && pwd)

source "$here/../../tests/gtk/virtual_desktop.sh"
open_scratch stress
mkdir -p "$report"
: >"$report/starts.txt"
fail() {
  echo "stress: $*" >&2
  exit 1
}

echo "stress: $count starts, about 2 s each (up to $limit s and the look at it for one whose window does not show)"
make_machine "$tmp"
start_display "$tmp"


diagnose() {
  local n=$1 pid=$2 home=$3 out="$report/$1"
  mkdir -p "$out"
  cp "$home/out.log" "$out/" 2>/dev/null
  xwininfo -root -tree >"$out/windows.txt" 2>&1
  xdotool search --name 'Tandrel' >"$out/named.txt" 2>&1
  if ended "$pid"; then
    echo ended >"$out/process.txt"
    return
  fi
  {
    cat "/proc/$pid/status"
    for task in /proc/"$pid"/task/*; do
      echo "$task $(cat "$task/comm") $(cat "$task/wchan" 2>/dev/null)"
    done
  } >"$out/process.txt" 2>&1
  timeout 60 gdb -p "$pid" -batch -ex 'thread apply all bt' >"$out/stacks.txt" 2>&1
}

for n in $(seq "$count"); do
  home="$tmp/run-$n"
  mkdir -p "$home/home" "$home/run"
  chmod 700 "$home/run"
  begin=$(date +%s%N)
  env -i DISPLAY="$DISPLAY" HOME="$home/home" XDG_RUNTIME_DIR="$home/run" \
    TANDREL_SYSROOT="$tmp/root" PATH="$tmp/fakes:/usr/bin:/bin" TANDREL_LOG=info \
    ASAN_OPTIONS=detect_leaks=0 "${software_rendering[@]}" "$tandrel" >"$home/out.log" 2>&1 &
  pid=$!
  started+=($pid)
  outcome=missing
  deadline=$((SECONDS + limit))
  while [ $SECONDS -lt "$deadline" ]; do
    if window_mapped; then
      outcome="$((($(date +%s%N) - begin) / 1000000)) ms"
      break
    fi
    if ended "$pid"; then
      wait "$pid"
      outcome="ended $?"
      break
    fi
    sleep 0.1
  done
  echo "$n $outcome" | tee -a "$report/starts.txt"
  case $outcome in
    missing | ended*) diagnose "$n" "$pid" "$home" ;;
  esac
  kill "$pid" 2>/dev/null
  wait_for 10 ended "$pid" || kill -9 "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  wait_for 10 bash -c '! xdotool search --onlyvisible --name "^Tandrel$"' ||
    echo "$n window still shown 10 s after the program ended" | tee -a "$report/starts.txt"
  rm -rf "$home"
done

shown=$(grep -c ' ms$' "$report/starts.txt")
slowest=$(grep ' ms$' "$report/starts.txt" | sort -k2 -n | tail -n1)
echo "starts: $count, window shown: $shown, slowest: ${slowest:-none}" | tee -a "$report/starts.txt"
