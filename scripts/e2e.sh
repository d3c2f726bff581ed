#!/usr/bin/env bash
# Runs the end-to-end scripts (tests/e2e/*.sh, or those named) against the
# build in BUILD_DIR (default build-ci), in lanes side by side.
#
# Most of a script's time is waiting on the program and its pages, so one
# script at a time leaves a larger machine mostly idle. Each lane has an X
# server with openbox of its own, shared by the scripts it runs one after
# another (the scripts that need another server start their own); every
# script already has its own folders, session bus and ports. E2E_LANES sets the number of
# lanes (default: one per two cores, at least 2 and at most 4; 1 on one
# core): on two cores a script waits on timers and on the other programs
# much of its time, and two lanes there took 12 minutes where one took 19.
#
# Each script's output is printed whole when it ends. The last line is
# "e2e: P passed, F failed"; the exit status is 0 only if none failed.
set -euo pipefail
cd "$(dirname "$0")/.."
export BUILD_DIR=${BUILD_DIR:-build-ci}

if [ $# -gt 0 ]; then scripts=("$@"); else scripts=(tests/e2e/*.sh); fi
cores=$(nproc)
lanes=${E2E_LANES:-$(( cores >= 8 ? 4 : cores >= 4 ? cores / 2 : cores >= 2 ? 2 : 1 ))}
[ "$lanes" -le "${#scripts[@]}" ] || lanes=${#scripts[@]}

work=$(mktemp -d /tmp/tavix-e2e-lanes.XXXXXX)
lane_pids=()
source tests/e2e/lib/stop_wm.sh
trap 'kill "${lane_pids[@]}" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT

# The queues. tests/e2e/lib/long.txt names (a file name a line) the scripts
# known to take longest: they go first, so that no lane is left with one of
# them at the end. tests/e2e/lib/alone.txt names the scripts that drive
# another program through timing a busy machine upsets (a pointer on a
# nested server, a file manager over the accessibility bus): they run after
# the lanes, one at a time. The rest follow the long ones in name order.
listed() { grep -qxF "$(basename "$1")" "tests/e2e/lib/$2" 2>/dev/null; }
: >"$work/queue"
: >"$work/alone"
for t in "${scripts[@]}"; do
  if listed "$t" alone.txt; then echo "$t" >>"$work/alone"
  elif listed "$t" long.txt; then echo "$t" >>"$work/queue"; fi
done
for t in "${scripts[@]}"; do
  listed "$t" alone.txt || listed "$t" long.txt || echo "$t" >>"$work/queue"
done

# next_script <queue>: its first line, taken off it (empty when done).
next_script() {
  flock "$1.lock" bash -c 'head -n 1 "$1"; sed -i 1d "$1"' _ "$1"
}

# lane <n> <queue>: an X server with openbox, then scripts from the queue
# until it is empty. A lane whose server does not start runs its scripts
# without it (each then starts its own).
lane() {
  local n=$1 queue=$2 dir="$work/lane$1" xvfb_pid wm_pid="" display="" shared="" t name rc s0 secs
  mkdir -p "$dir"
  trap 'exit 143' TERM
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
  xvfb_pid=$!
  trap 'e2e_stop_wm $wm_pid; kill $xvfb_pid 2>/dev/null || true; wait 2>/dev/null || true' EXIT
  for _ in $(seq 300); do
    [ -s "$dir/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -s "$dir/display" ]; then
    display=":$(head -n 1 "$dir/display")"
    DISPLAY=$display openbox --sm-disable >"$dir/openbox.log" 2>&1 &
    wm_pid=$!
    for _ in $(seq 300); do
      if DISPLAY=$display xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; then
        shared=$display
        break
      fi
      sleep 0.1
    done
  fi
  [ -n "$shared" ] || echo "lane $n: no shared X server; its scripts start their own"
  while t=$(next_script "$queue") && [ -n "$t" ]; do
    name=$(basename "$t" .sh)
    rc=0
    s0=$(date +%s)
    E2E_SHARED_DISPLAY=$shared bash "$t" >"$dir/$name.out" 2>&1 </dev/null || rc=$?
    secs=$(( $(date +%s) - s0 ))
    echo "$rc" >"$work/$name.rc"
    {
      echo "-- $t (lane $n, $secs s)"
      cat "$dir/$name.out"
      [ "$rc" = 0 ] || echo "FAILED: $t (exit $rc)"
    } | flock "$work/print.lock" cat
  done
}

unset E2E_SHARED_DISPLAY
for n in $(seq "$lanes"); do
  lane "$n" "$work/queue" &
  lane_pids+=($!)
done
wait "${lane_pids[@]}" || true
lane_pids=()
if [ -s "$work/alone" ]; then
  lane alone "$work/alone" &
  lane_pids+=($!)
  wait "${lane_pids[@]}" || true
  lane_pids=()
fi

passed=0
failed=0
for t in "${scripts[@]}"; do
  name=$(basename "$t" .sh)
  if [ "$(cat "$work/$name.rc" 2>/dev/null)" = 0 ]; then
    passed=$((passed + 1))
  else
    [ -f "$work/$name.rc" ] || echo "FAILED: $t (never ran)"
    failed=$((failed + 1))
  fi
done
echo "e2e: $passed passed, $failed failed"
[ "$failed" = 0 ]
