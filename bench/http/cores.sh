# Core split for the HTTP benchmarks (sourced by bench/http, bench/agent, bench/medialib-web
# and bench/phone). The server under test (ours, or nginx) runs on
# SERVER_CORES and the client (wrk) on CLIENT_CORES, so the client's own CPU
# (it copies every answer out of its sockets) never takes the server's: with
# the two on the same cores the client set the pace for both sides.
#
#   CORES         the cores the run may use, a taskset list (default: every
#                 core of the machine), e.g. CORES=4-7
#   SERVER_SHARE  how many of them the server gets (default: an eighth,
#                 at least one); the client gets the rest
#   RT_PRIO       the real-time (SCHED_FIFO) priority both sides run at
#                 (default 10 where allowed, 0 = ordinary scheduling)
#
# Both sides run at one real-time priority, the same for ours and nginx: on
# a machine shared with niced builds, an ordinary woken server or client
# waited behind a build job's time slice on its core, and that wait, not
# either side's work, set the rate (a 1 MiB answer: 4,500 req/s for both
# servers with the cores a third idle, 7,300 at real-time priority).
#
# Sets CORE_COUNT, SERVER_CORES, SERVER_COUNT, CLIENT_CORES, CLIENT_COUNT, and
# defines cpu_ticks (user + system clock ticks of processes and their
# children's threads) for the CPU-per-request lines.

CORES=${CORES:-0-$(($(getconf _NPROCESSORS_ONLN) - 1))}
read -r CORE_COUNT SERVER_CORES SERVER_COUNT CLIENT_CORES CLIENT_COUNT < <(
  python3 - "$CORES" "${SERVER_SHARE:-}" <<'PY'
import sys
cores = []
for part in sys.argv[1].split(","):
    a, _, b = part.partition("-")
    cores += range(int(a), int(b or a) + 1)
if len(cores) < 2:
    sys.exit("CORES must name at least two cores")
# wrk spends four to five times a server's CPU on a large answer (it copies
# the body out of its socket 8 KiB at a time), so the client gets most cores.
n = int(sys.argv[2]) if sys.argv[2] else max(1, len(cores) // 8)
n = min(max(n, 1), len(cores) - 1)
server, client = cores[:n], cores[n:]
print(len(cores), ",".join(map(str, server)), len(server), ",".join(map(str, client)), len(client))
PY
)
[ -n "${CLIENT_COUNT:-}" ] || { echo "bad CORES: $CORES"; exit 1; }

RT_PRIO=${RT_PRIO:-10}
if [ "$RT_PRIO" != 0 ] && ! chrt -f "$RT_PRIO" true 2>/dev/null; then
  echo "(real-time priority not allowed here: ordinary scheduling)"
  RT_PRIO=0
fi
# Command prefixes that run a command on the server's or the client's cores
# at the run's priority (arrays, so a server started with "&" is $! itself).
SERVER_RUN=(taskset -c "$SERVER_CORES")
CLIENT_RUN=(taskset -c "$CLIENT_CORES")
if [ "$RT_PRIO" != 0 ]; then
  SERVER_RUN+=(chrt -f "$RT_PRIO")
  CLIENT_RUN+=(chrt -f "$RT_PRIO")
fi

# wrk's thread count: one per client core, at most the connection count.
wrk_threads() { local t=$CLIENT_COUNT; [ "$t" -le "$1" ] || t=$1; echo "$t"; }

# Clock ticks (user + system) used so far by the given processes and their
# direct children (nginx's workers), every thread counted.
cpu_ticks() {
  local p c total=0
  for p in "$@"; do
    for c in "$p" $(cat "/proc/$p/task/$p/children" 2>/dev/null); do
      [ -r "/proc/$c/stat" ] || continue
      total=$((total + $(awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$c/stat")))
    done
  done
  echo "$total"
}
TICKS_PER_SEC=$(getconf CLK_TCK)

# Clock ticks the virtual machine's host has taken from the server's cores
# so far (the "steal" column of /proc/stat: time they were ready to run and
# the host ran something else). On a shared host that swung a round's rate
# by a fifth with the server's CPU per request hardly changed, so each
# round says how much was taken.
steal_ticks() {
  awk -v list=",$SERVER_CORES," '$1 ~ /^cpu[0-9]+$/ && index(list, "," substr($1, 4) ",") { t += $9 } END { print t + 0 }' /proc/stat
}

# One wrk run on the client cores against a server whose processes are
# "$1" (a space-separated pid list); the rest are wrk's arguments after -t.
# Appends wrk's output to $WRK_LOG and prints "req/s server-µs-per-request
# wrk-busy-% stolen-%": the server's CPU per request over the run, wrk's CPU
# as a share of its cores (near 100: the client, not the server, set the
# pace), and the share of the server's cores the host took.
wrk_run() {
  local pids=$1 t0 t1 s0 s1 out req rps us busy stolen
  shift
  t0=$(cpu_ticks $pids)
  s0=$(steal_ticks)
  out=$("${CLIENT_RUN[@]}" /usr/bin/time -f 'wrk-cpu %e %U %S' wrk "$@" 2>&1)
  s1=$(steal_ticks)
  t1=$(cpu_ticks $pids)
  printf '%s\n' "$out" >> "$WRK_LOG"
  rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  req=$(awk '/ requests in / {print $1}' <<<"$out")
  us=$(awk -v d=$((t1 - t0)) -v hz="$TICKS_PER_SEC" -v n="${req:-0}" 'BEGIN { printf "%.1f", (n > 0 ? d / hz * 1e6 / n : 0) }')
  busy=$(awk -v c="$CLIENT_COUNT" '$1 == "wrk-cpu" { printf "%.0f", ($2 > 0 ? ($3 + $4) / ($2 * c) * 100 : 0) }' <<<"$out")
  stolen=$(awk -v d=$((s1 - s0)) -v hz="$TICKS_PER_SEC" -v c="$SERVER_COUNT" '$1 == "wrk-cpu" { printf "%.0f", ($2 > 0 ? d / hz / ($2 * c) * 100 : 0) }' <<<"$out")
  [ -n "$rps" ] || return 1
  echo "$rps $us $busy $stolen"
}

# The errors wrk reported in $WRK_LOG, if any, under a heading, each with
# the address of the run it came from, so a timeout or a failed answer names
# the server that gave it.
wrk_errors() {
  awk '$1 == "Running" { url = $NF }
       /Non-2xx|Socket errors/ { if (!n++) print "wrk reported errors:"; sub(/^ +/, ""); print "  " url ": " $0 }' "$WRK_LOG"
}

# The median of the numbers on standard input, one per line.
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

# same_range <first-last> <dir> <ours: curl arguments...> -- <nginx: curl arguments...>
# Both sides give the same answer to one range before anything is timed:
# 206, the same Content-Range, byte count and bytes. Prints the range's
# status line; says how they differ (and fails) otherwise.
same_range() {
  local range="Range: bytes=$1" dir=$2 first=${1%-*} last=${1#*-} ours=() a b
  shift 2
  while [ "$1" != -- ]; do ours+=("$1"); shift; done
  shift
  _range_answer() { curl -s -o "$1" -D "$1.head" -w '%{http_code} %{size_download}' -H "$range" "${@:2}"; }
  _content_range() { tr -d '\r' < "$1.head" | awk 'tolower($1) == "content-range:" {print $2, $3}'; }
  a=$(_range_answer "$dir/ours.range" "${ours[@]}")
  b=$(_range_answer "$dir/nginx.range" "$@")
  if ! { [ "$a" = "206 $((last - first + 1))" ] && [ "$b" = "$a" ] &&
         [ "$(_content_range "$dir/ours.range")" = "$(_content_range "$dir/nginx.range")" ] &&
         cmp -s "$dir/ours.range" "$dir/nginx.range"; }; then
    echo "the two sides do not give the same range (ours: $a $(_content_range "$dir/ours.range"), nginx: $b $(_content_range "$dir/nginx.range"))"
    return 1
  fi
  echo "206, $(_content_range "$dir/ours.range"), the same $(sed ':a; s/\B[0-9]\{3\}\>/,&/; ta' <<<"$((last - first + 1))") bytes on both sides"
  rm -f "$dir"/*.range "$dir"/*.range.head
}

# A script's targets: each one missed is recorded with missed+=("name"), and
# finish_targets ends the script saying which (a ratio printed as 1.000 can
# still be just under its target), exiting 1 when any was missed.
missed=()
finish_targets() {
  if [ "${#missed[@]}" -eq 0 ]; then echo "every target met"; exit 0; fi
  local list
  list=$(printf '%s, ' "${missed[@]}")
  echo "missed: ${list%, }"
  exit 1
}
