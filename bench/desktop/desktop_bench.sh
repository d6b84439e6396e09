#!/usr/bin/env bash
# The desktop program beside a bare WebKitGTK window over the same page, in
# one run on one private virtual display (no window manager, software
# rendering):
#   start-up   launch to the window mapped (median of RUNS launches each; a
#              fresh HOME per tandrel launch, so every one is a first start)
#   memory     resident memory of the whole process tree (the program and
#              its web processes) after 10 s idle (both run side by side)
#   CPU        CPU time of the tree over the next 60 s idle, in percent of
#              one core (each process's own and its ended threads' time, in
#              clock ticks of 10 ms)
# Targets: each at most 1.2x the bare window of the same run. The bare window
# is the floor a WebKitGTK window over this page costs on this machine; an
# absolute CPU figure would judge the machine (its timers, the display's
# software rendering) rather than the program. An idle minute costs each
# only a few dozen ticks, and every process's figure is rounded down to a
# tick at both readings: a CPU figure within 3 ticks of 1.2x the bare
# window's is within the measurement's resolution and passes.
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

load() { cut -d' ' -f1-3 /proc/loadavg; }
echo "bench: $runs starts of each program, then both idle for 70 s: about a minute and a" \
  "half in all (load average $(load) on $(nproc) cores)"
make_machine "$tmp"
start_display "$tmp"

# The window of process PID (GTK names its windows' process): for the idle
# runs, where both programs show their windows side by side. The timed
# starts run alone and look for any such window, as a user would.
pid_window_mapped() { xdotool search --onlyvisible --pid "$1" --name '^Tandrel$' >/dev/null 2>&1; }
mapped() { if [ "$2" = idle ]; then pid_window_mapped "$1"; else window_mapped; fi; }
mapped_or_ended() { mapped "$1" "$2" || ended "$1"; }

# await_window WHICH N: waits up to 60 s for the window of the program
# started last. One that ends before showing it failed to start: that is
# said at once, with its output, instead of a missing window a minute later.
await_window() {
  wait_for 60 mapped_or_ended "$pid" "$2"
  mapped "$pid" "$2" && return 0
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
  wait_for 10 window_gone "$1"
}
window_gone() { ! pid_window_mapped "$1"; }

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
# utime and stime (fields 14 and 15; no process name here has a space):
# they include threads that have ended, which a sum over the live threads
# (schedstat) would lose between two readings.
cpu_ticks() { tree_sum "$1" stat '{print $14 + $15}'; }

median() { sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

declare -A startup memory cpu ticks
for which in bare tandrel; do
  : >"$tmp/$which.startup"
done
# The starts interleave, and each program goes first in every other round
# (bare, tandrel, tandrel, bare, …), so that a change in the rest of the
# machine's load weighs on both alike.
for n in $(seq "$runs"); do
  order="bare tandrel"
  [ $((n % 2)) = 1 ] || order="tandrel bare"
  for which in $order; do
    begin=$(date +%s%N)
    launch "$which" "$n"
    await_window "$which" "$n"
    echo $((($(date +%s%N) - begin) / 1000000)) >>"$tmp/$which.startup"
    stop "$pid"
  done
done
# Both idle side by side over the same minute, so that whatever else the
# machine does meanwhile weighs on both alike.
declare -A idle before
for which in bare tandrel; do
  startup[$which]=$(median <"$tmp/$which.startup")
  launch "$which" idle
  await_window "$which" idle
  idle[$which]=$pid
done
sleep 10
for which in bare tandrel; do
  memory[$which]=$(rss_kib "${idle[$which]}")
  before[$which]=$(cpu_ticks "${idle[$which]}")
done
sleep 60
for which in bare tandrel; do
  ticks[$which]=$(($(cpu_ticks "${idle[$which]}") - before[$which]))
  cpu[$which]=$(awk -v t="${ticks[$which]}" -v hz="$(getconf CLK_TCK)" \
    'BEGIN {printf "%.3f", t / hz / 60 * 100}')
done
for which in bare tandrel; do stop "${idle[$which]}"; done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (b == 0) print (a == 0 ? "1.00" : "inf"); else printf "%.2f", a / b}'; }
echo "bench: load average at the end $(load)"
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
if [ "${ticks[tandrel]}" -gt $((ticks[bare] * 12 / 10 + 3)) ]; then
  echo "bench: missed: idle CPU is $(ratio "${cpu[tandrel]}" "${cpu[bare]}")x the bare window" \
    "(${ticks[tandrel]} ticks against ${ticks[bare]}), the target is at most 1.20x (+3 ticks)"
  missed=1
fi
[ $missed = 0 ] && echo "bench: every figure is within its target"
exit $missed
