#!/usr/bin/env bash
# The desktop program beside a bare WebKitGTK window over the same page, in
# one run on one private virtual display (no window manager, software
# rendering):
#   start-up   launch to the window mapped (median of RUNS launches each; a
#              fresh HOME per tandrel launch, so every one is a first start)
#   memory     resident memory of the whole process tree (the program and
#              its web processes) after 10 s idle
#   CPU        CPU time of the tree's threads over the next 60 s idle, in
#              percent of one core (read in nanoseconds, from schedstat)
# Targets: each at most 1.2x the bare window of the same run. The bare window
# is the floor a WebKitGTK window over this page costs on this machine; an
# absolute CPU figure would judge the machine (its timers, the display's
# software rendering) rather than the program.
# Each figure that misses its target is named after the table, and the run
# then exits 1.
#
#   bench/desktop/desktop_bench.sh [BUILT_TANDREL BUILT_BARE_WINDOW [RUNS]]
# Without arguments it takes both from the benchmark build, build/bench:
#   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTANDREL_BENCH=ON -DTANDREL_TESTS=OFF
#   cmake --build build/bench
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build="$(cd "$here/../.." && pwd)/build/bench"
tandrel=${1:-$build/tandrel}
bare=${2:-$build/bench/bench_bare_window}
runs=${3:-5}
for program in "$tandrel" "$bare"; do
  if [ ! -x "$program" ]; then
    echo "bench: $program is not built; build it with" >&2
    echo "  cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTANDREL_BENCH=ON -DTANDREL_TESTS=OFF" >&2
    echo "  cmake --build build/bench" >&2
    exit 1
  fi
done
tandrel=$(realpath "$tandrel")
bare=$(realpath "$bare")

source "$here/../../tests/gtk/virtual_desktop.sh"
open_scratch bench
fail() {
  echo "bench: $*" >&2
  exit 1
}

make_machine "$tmp"
start_display "$tmp"

mapped_or_ended() { window_mapped || ended "$1"; }

# await_window WHICH N: waits up to 60 s for the window of the program
# started last. One that ends before showing it failed to start: that is
# said at once, with its output, instead of a missing window a minute later.
await_window() {
  wait_for 60 mapped_or_ended "$pid"
  window_mapped && return 0
  if ended "$pid"; then
    wait "$pid"
    fail "$1: ended (status $?) before its window showed: $(tail -n 5 "$tmp/$1-$2/out.log")"
  fi
  fail "$1: no window within 60 s"
}

# launch WHICH N: starts the program (in the background) with the run's
# environment; sets `pid`.
launch() {
  local home="$tmp/$1-$2"
  mkdir -p "$home/home" "$home/run"
  chmod 700 "$home/run"
  local program=$bare
  [ "$1" = tandrel ] && program=$tandrel
  env -i DISPLAY="$DISPLAY" HOME="$home/home" XDG_RUNTIME_DIR="$home/run" \
    TANDREL_SYSROOT="$tmp/root" PATH="$tmp/fakes:/usr/bin:/bin" TANDREL_LOG=warn \
    "${software_rendering[@]}" "$program" >"$home/out.log" 2>&1 &
  pid=$!
  started+=($pid)
}

stop() {
  kill "$1" 2>/dev/null
  wait_for 10 ended "$1"
  wait_for 10 bash -c '! xdotool search --onlyvisible --name "^Tandrel$"'
}

# The pid and every descendant.
tree() {
  local all=" $1 " changed=1 pid ppid
  while [ $changed = 1 ]; do
    changed=0
    for stat in /proc/[0-9]*/stat; do
      { read -r pid _ _ ppid _ <"$stat"; } 2>/dev/null || continue
      if [[ $all == *" $ppid "* && $all != *" $pid "* ]]; then
        all+="$pid "
        changed=1
      fi
    done
  done
  echo $all
}
# tree_sum PID FILE PROGRAM: the sum over the tree of what the awk PROGRAM
# prints for /proc/<pid>/FILE.
tree_sum() {
  local total=0 pid value
  for pid in $(tree "$1"); do
    value=$(awk "$3" "/proc/$pid/$2" 2>/dev/null)
    total=$((total + ${value:-0}))
  done
  echo $total
}
rss_kib() { tree_sum "$1" status '/^VmRSS:/ {print $2}'; }
# Nanoseconds on a CPU, summed over every thread of the tree: the clock
# ticks of /proc/PID/stat (10 ms each) are too coarse for an idle program,
# whose minute costs a few dozen of them.
cpu_ns() {
  local total=0 pid task value
  for pid in $(tree "$1"); do
    for task in /proc/"$pid"/task/*/schedstat; do
      { read -r value _ <"$task"; } 2>/dev/null || continue
      total=$((total + value))
    done
  done
  echo $total
}

median() { sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

declare -A startup memory cpu
for which in bare tandrel; do
  : >"$tmp/$which.startup"
done
for n in $(seq "$runs"); do
  for which in bare tandrel; do
    begin=$(date +%s%N)
    launch "$which" "$n"
    await_window "$which" "$n"
    echo $((($(date +%s%N) - begin) / 1000000)) >>"$tmp/$which.startup"
    stop "$pid"
  done
done
for which in bare tandrel; do
  startup[$which]=$(median <"$tmp/$which.startup")
  launch "$which" idle
  await_window "$which" idle
  sleep 10
  memory[$which]=$(rss_kib "$pid")
  before=$(cpu_ns "$pid")
  sleep 60
  after=$(cpu_ns "$pid")
  cpu[$which]=$(awk -v t=$((after - before)) 'BEGIN {printf "%.3f", t / 1e9 / 60 * 100}')
  stop "$pid"
done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (b == 0) print (a == 0 ? "1.00" : "inf"); else printf "%.2f", a / b}'; }
printf '%-28s %12s %12s %8s\n' "" "bare window" "tandrel" "ratio"
printf '%-28s %9s ms %9s ms %8s\n' "start-up to window mapped" "${startup[bare]}" \
  "${startup[tandrel]}" "$(ratio "${startup[tandrel]}" "${startup[bare]}")"
printf '%-28s %8s MiB %8s MiB %8s\n' "resident memory, 10 s idle" \
  "$((memory[bare] / 1024))" "$((memory[tandrel] / 1024))" \
  "$(ratio "${memory[tandrel]}" "${memory[bare]}")"
printf '%-28s %10s %% %10s %% %8s\n' "CPU over 60 s idle" "${cpu[bare]}" "${cpu[tandrel]}" \
  "$(ratio "${cpu[tandrel]}" "${cpu[bare]}")"

# The targets: a figure that misses one is named, and the run fails.
missed=0
over() { awk -v value="$1" -v limit="$2" 'BEGIN {exit !(value > limit)}'; }
check() {  # WHAT VALUE LIMIT UNIT
  if over "$2" "$3"; then
    echo "bench: missed: $1 is $2$4, the target is at most $3$4"
    missed=1
  fi
}
check "start-up" "$(ratio "${startup[tandrel]}" "${startup[bare]}")" 1.20 "x the bare window"
check "resident memory" "$(ratio "${memory[tandrel]}" "${memory[bare]}")" 1.20 "x the bare window"
check "idle CPU" "$(ratio "${cpu[tandrel]}" "${cpu[bare]}")" 1.20 "x the bare window"
[ $missed = 0 ] && echo "bench: every figure is within its target"
exit $missed
