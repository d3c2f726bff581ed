#!/usr/bin/env bash
# The media web app's server beside its yardsticks, over loopback with wrk
# (16 connections, runs of DURATION seconds):
#   1. a 1 MiB range of /m/ against nginx (keep-alive off, LOOPS workers)
#      serving the same file with the same range, the two taking turns ROUNDS
#      times after one uncounted run each, the range's status, byte count and
#      bytes checked on both sides before anything is timed; target ours
#      >= 0.95 x nginx's requests/s (medians; parity within the rounds'
#      spread);
#   2. /api/items?limit=120 over a library of ENTRIES files (a warm cache, no
#      anchor): target p99 under 25 ms;
#   3. one login (its derivation; the failure pause is not involved) against
#      the argon2 tool with m 19456 KiB, t 2, p 1, in turn LOGINS times:
#      target <= 1.1 x (medians).
#
#   cmake --build build-bench --target bench_medialib_web_server
# The servers run on their own cores and wrk on the others (bench/http/cores.sh).
#
#   BUILD_DIR=build-bench bash bench/medialib-web/run.sh   (CORES=all SERVER_SHARE=CORES/8 DURATION=10 ENTRIES=200000 ROUNDS=5 LOGINS=15 LOOPS=2)
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${BUILD_DIR:-build-bench}
DURATION=${DURATION:-10}
ENTRIES=${ENTRIES:-200000}
ROUNDS=${ROUNDS:-5}
LOGINS=${LOGINS:-15}
# nginx gets as many workers as the program's server has loop threads (the
# http::ServerOptions default, 2), so both sides send files from as many
# threads and take the same share of a busy machine's CPU.
LOOPS=${LOOPS:-2}
source bench/http/cores.sh
srv="$BUILD_DIR/bench/medialib-web/bench_medialib_web_server"
[ -x "$srv" ] || { echo "missing $srv: cmake --build $BUILD_DIR --target bench_medialib_web_server"; exit 1; }
for t in wrk nginx argon2 curl; do command -v "$t" >/dev/null || { echo "$t is not installed"; exit 1; }; done

tmp=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
chmod 755 "$tmp"
mkdir -p "$tmp/www/lib" "$tmp/data"
head -c 4194304 /dev/urandom > "$tmp/www/big.jpg"
python3 - "$tmp/www/lib" "$ENTRIES" <<'PY'
import os, sys
folder, n = sys.argv[1], int(sys.argv[2])
per = 1000
for i in range(n):
    d = os.path.join(folder, "d%04d" % (i // per))
    if i % per == 0:
        os.makedirs(d, exist_ok=True)
    open(os.path.join(d, "p%07d.jpg" % i), "wb").close()
PY
mv "$tmp/www/big.jpg" "$tmp/www/lib/big.jpg"
# The tree just made on its disk before anything is measured, so its
# writeback does not run into the first rounds.
sync -f "$tmp/www/lib"

mkfifo "$tmp/in"
WRK_LOG="$tmp/wrk.log"
"${SERVER_RUN[@]}" "$srv" "$tmp/data" "$tmp/www/lib" < "$tmp/in" > "$tmp/ours.out" 2>"$tmp/ours.err" &
pids+=($!)
spid=$!
exec 9>"$tmp/in"
port=""
for _ in $(seq 300); do
  port=$(sed -n 's/^port \([0-9]*\)$/\1/p' "$tmp/ours.out" 2>/dev/null || true)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "our server did not start"; cat "$tmp/ours.err"; exit 1; }
origin="http://127.0.0.1:$port"
cookie=$(curl -s -o /dev/null -D - --data 'password=bench+pass' "$origin/login" | tr -d '\r' |
  sed -n 's/^Set-Cookie: \(tavix_media=[0-9a-f]*\);.*/\1/p')
[ -n "$cookie" ] || { echo "no session"; exit 1; }

nport=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$tmp/nginx/logs"
cat > "$tmp/nginx/nginx.conf" <<CONF
worker_processes $LOOPS;
pid $tmp/nginx/nginx.pid;
error_log $tmp/nginx/logs/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_timeout 0;
  client_body_temp_path $tmp/nginx/body;
  proxy_temp_path $tmp/nginx/proxy;
  fastcgi_temp_path $tmp/nginx/fastcgi;
  uwsgi_temp_path $tmp/nginx/uwsgi;
  scgi_temp_path $tmp/nginx/scgi;
  server { listen 127.0.0.1:$nport; root $tmp/www/lib; }
}
CONF
"${SERVER_RUN[@]}" nginx -p "$tmp/nginx" -c "$tmp/nginx/nginx.conf" -g 'daemon off;' >"$tmp/nginx/logs/start.log" 2>&1 &
pids+=($!)
npid=$!
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$nport/big.jpg" && break; sleep 0.1; done

range='Range: bytes=1048576-2097151'
# The same answer on both sides before anything is timed.
line=$(same_range 1048576-2097151 "$tmp" -H "Cookie: $cookie" "$origin/m/0/big.jpg" -- "http://127.0.0.1:$nport/big.jpg") ||
  { echo "$line"; exit 1; }
echo "a 1 MiB range: $line"
threads=$(wrk_threads 16)
rps() { local p=$1; shift; wrk_run "$p" -t"$threads" -c16 -d"${DURATION}s" "$@"; }
echo "servers on cores $SERVER_CORES ($LOOPS loops / nginx workers), wrk -t$threads on cores $CLIENT_CORES, real-time priority $RT_PRIO; load: $(cut -d' ' -f1-3 /proc/loadavg)"
# The two sides take turns, run by run, so a change in the machine's load
# falls on both; each side's median run is compared.
: > "$tmp/ours.rps"; : > "$tmp/nginx.rps"
# Which side goes first alternates too.
ours_run() { rps "$spid" -H "Cookie: $cookie" -H "$range" "$origin/m/0/big.jpg" || { echo "wrk failed (ours, round $i)" >&2; tail -5 "$tmp/wrk.log" >&2; return 1; }; }
nginx_run() { rps "$npid" -H "$range" "http://127.0.0.1:$nport/big.jpg" || { echo "wrk failed (nginx, round $i)" >&2; tail -5 "$tmp/wrk.log" >&2; return 1; }; }
# One run of each side first, not counted: the first run of the script
# came out 20 to 35 % slower per answer than the rounds after it, and it
# always fell to one side (bench/medialib-web/README.md).
i=0
ours_run > /dev/null || exit 1; nginx_run > /dev/null || exit 1
for i in $(seq "$ROUNDS"); do
  if [ $((i % 2)) = 1 ]; then
    o=$(ours_run) || exit 1; n=$(nginx_run) || exit 1
  else
    n=$(nginx_run) || exit 1; o=$(ours_run) || exit 1
  fi
  read -r o ous obusy osteal <<<"$o"; read -r n nus nbusy nsteal <<<"$n"
  echo "  round $i: ours $o req/s $ous µs CPU/req (wrk $obusy% busy, host took $osteal%), nginx $n req/s $nus µs CPU/req (wrk $nbusy% busy, host took $nsteal%)"
  echo "$o" >> "$tmp/ours.rps"; echo "$n" >> "$tmp/nginx.rps"
done
ours=$(median < "$tmp/ours.rps")
theirs=$(median < "$tmp/nginx.rps")
ratio=$(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }')
echo "1 MiB range: ours $ours req/s, nginx (keep-alive off) $theirs req/s (medians of $ROUNDS), ratio $ratio (target >= 0.95)"
awk -v a="$ours" -v b="$theirs" 'BEGIN { exit !(b > 0 && a / b >= 0.95) }' || missed+=("1 MiB range")
# A refused or failed answer is cheaper than a 1 MiB range: a run that had
# any is no measure.
grep -q 'Non-2xx' "$WRK_LOG" && missed+=("range answers not all 2xx")

# The listing has no yardstick to share cores with: the server gets every
# core of the run back, at ordinary priority, as wrk runs (its handler
# threads scan and build the pages, several at once).
taskset -a -p -c "$CORES" "$spid" > /dev/null
chrt -o -a -p 0 "$spid" 2>/dev/null || true
curl -s -o /dev/null -H "Cookie: $cookie" "$origin/api/state"  # fills the cache
p99=$(taskset -c "$CORES" wrk -t"$threads" -c16 -d"${DURATION}s" --latency -H "Cookie: $cookie" "$origin/api/items?limit=120" 2>&1 |
  tee -a "$tmp/wrk.log" | awk '$1 == "99%" {print $2}')
echo "/api/items?limit=120 over $ENTRIES entries: p99 $p99 (target under 25 ms)"
awk -v v="$p99" 'BEGIN { n = v + 0; if (v ~ /us$/) n /= 1000; else if (v ~ /s$/ && v !~ /ms$/) n *= 1000; exit !(n < 25) }' || missed+=("listing p99")

# Back on the server's cores at the run's priority, where the tool runs.
taskset -a -p -c "$SERVER_CORES" "$spid" > /dev/null
[ "$RT_PRIO" = 0 ] || chrt -f -a -p "$RT_PRIO" "$spid"
# One login, then one run of the tool, in turn; each a fresh process (curl,
# argon2) so both sides pay a start; the tool runs on the server's cores at
# its priority, as the server's derivation does. Medians in milliseconds.
: > "$tmp/ours.ms"; : > "$tmp/tool.ms"
for _ in $(seq "$LOGINS"); do
  t0=$(date +%s%N)
  "${CLIENT_RUN[@]}" curl -s -o /dev/null --data 'password=bench+pass' "$origin/login"
  t1=$(date +%s%N)
  printf 'bench pass' | "${SERVER_RUN[@]}" argon2 0123456789abcdef -id -t 2 -k 19456 -p 1 -l 32 -r >/dev/null
  t2=$(date +%s%N)
  echo $(( (t1 - t0) / 1000 )) >> "$tmp/ours.ms"; echo $(( (t2 - t1) / 1000 )) >> "$tmp/tool.ms"
done
ours_ms=$(median < "$tmp/ours.ms" | awk '{ printf "%.1f", $1 / 1000 }')
tool_ms=$(median < "$tmp/tool.ms" | awk '{ printf "%.1f", $1 / 1000 }')
echo "login: ours $ours_ms ms, argon2 tool $tool_ms ms (medians of $LOGINS, target <= 1.1 x)"
awk -v a="$ours_ms" -v b="$tool_ms" 'BEGIN { exit !(a <= 1.1 * b) }' || missed+=("login")
wrk_errors
finish_targets
