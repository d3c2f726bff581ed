#!/usr/bin/env bash
# The phone server's file route beside nginx serving the same 1 GiB file over
# loopback (keep-alive off on both sides: the phone server closes after each
# answer; nginx with LOOPS workers, as many as the server has loop threads):
#   1. random 8 MiB ranges of /phone/files/raw with wrk at 16 connections,
#      the two sides taking turns ROUNDS times after one uncounted run each,
#      the same range's status, byte count and bytes checked on both sides
#      before anything is timed: target ours >= 0.95 x nginx's throughput
#      (medians; parity within the rounds' spread);
#   2. the time to the first byte of a seek (one range request with curl at a
#      random offset), SEEKS times in turn: target ours <= 1.3 x nginx's
#      median;
#   3. the server's resident memory: its peak during the whole run less what
#      it held before: target under 32 MiB.
#
#   cmake --build build-bench --target tavix_phone_pages
# The servers run on their own cores and wrk and curl on the others
# (bench/http/cores.sh).
#
#   BUILD_DIR=build-bench bash bench/phone/run.sh   (CORES=all SERVER_SHARE=CORES/8 DURATION=10 ROUNDS=5 SEEKS=41 LOOPS=2)
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${BUILD_DIR:-build-bench}
DURATION=${DURATION:-10}
ROUNDS=${ROUNDS:-5}
SEEKS=${SEEKS:-41}
LOOPS=${LOOPS:-2}
source bench/http/cores.sh
# The phone server of a whole program on a fake desktop (the page tests' own).
srv="$BUILD_DIR/tests/phone/tavix_phone_pages"
[ -x "$srv" ] || { echo "missing $srv: cmake --build $BUILD_DIR --target tavix_phone_pages"; exit 1; }
for t in wrk nginx curl; do command -v "$t" >/dev/null || { echo "$t is not installed"; exit 1; }; done

tmp=$(mktemp -d)
pids=()
cleanup() {
  exec 9>&- 2>/dev/null || true
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
chmod 755 "$tmp"
mkdir -p "$tmp/www" "$tmp/data"
head -c 1073741824 /dev/urandom > "$tmp/www/big.mp4"
size=1073741824

# What our server said and whether it still runs, when a client fails on it.
server_state() {
  echo "our server:"; tail -5 "$tmp/ours.err"
  if kill -0 "$spid" 2>/dev/null; then echo "(still running)"; else wait "$spid"; echo "(ended with status $?)"; fi
}
mkfifo "$tmp/in"
WRK_LOG="$tmp/wrk.log"
"${SERVER_RUN[@]}" "$srv" "$tmp/data" < "$tmp/in" > "$tmp/ours.out" 2>"$tmp/ours.err" &
spid=$!
pids+=("$spid")
exec 9>"$tmp/in"
line=""
for _ in $(seq 300); do
  line=$(head -n 1 "$tmp/ours.out" 2>/dev/null || true)
  [ -n "$line" ] && break
  sleep 0.1
done
[ -n "$line" ] || { echo "our server did not start"; cat "$tmp/ours.err"; exit 1; }
port=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["port"])' "$line")
token=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["token"])' "$line")
ours_url="http://127.0.0.1:$port/phone/files/raw?path=$tmp/www/big.mp4"
rss_kb() { awk -v k="$2" '$1 == k":" {print $2}' "/proc/$1/status"; }
rss_before=$(rss_kb "$spid" VmRSS)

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
  server { listen 127.0.0.1:$nport; root $tmp/www; }
}
CONF
"${SERVER_RUN[@]}" nginx -p "$tmp/nginx" -c "$tmp/nginx/nginx.conf" -g 'daemon off;' >"$tmp/nginx/logs/start.log" 2>&1 &
pids+=($!)
npid=$!
nginx_url="http://127.0.0.1:$nport/big.mp4"
for _ in $(seq 50); do curl -s -o /dev/null "$nginx_url" -r 0-0 && break; sleep 0.1; done
# Both files in the page cache before either side is measured, and the
# gigabyte just written on its disk: its writeback otherwise runs into the
# first rounds and slows whichever side runs then.
cat "$tmp/www/big.mp4" > /dev/null
sync -f "$tmp/www/big.mp4"

# The same answer on both sides before anything is timed.
line=$(same_range 16777216-25165823 "$tmp" -H "Authorization: Bearer $token" "$ours_url" -- "$nginx_url") ||
  { echo "$line"; exit 1; }
echo "an 8 MiB range: $line"

# Random 8 MiB ranges over the whole file, the same sequence for both sides.
cat > "$tmp/ranges.lua" <<'LUA'
local window = 8388608
local count = 128
math.randomseed(7)
request = function()
  local s = math.random(0, count - 1) * window
  wrk.headers["Range"] = "bytes=" .. s .. "-" .. (s + window - 1)
  return wrk.format("GET")
end
LUA
# Requests per second of one run; every answer carries the same 8 MiB.
threads=$(wrk_threads 16)
rps() { local p=$1; shift; wrk_run "$p" -t"$threads" -c16 -d"${DURATION}s" -s "$tmp/ranges.lua" "$@"; }
echo "servers on cores $SERVER_CORES ($LOOPS loops / nginx workers), wrk -t$threads and curl on cores $CLIENT_CORES, real-time priority $RT_PRIO; load: $(cut -d' ' -f1-3 /proc/loadavg)"
: > "$tmp/ours.rps"; : > "$tmp/nginx.rps"
ours_run() { rps "$spid" -H "Authorization: Bearer $token" "$ours_url"; }
nginx_run() { rps "$npid" "$nginx_url"; }
failed() { echo "wrk failed ($1, round $i)"; tail -5 "$tmp/wrk.log"; [ "$1" != ours ] || server_state; exit 1; }
# One run of each side first, not counted: the first run of a script came
# out slower than the rounds after it (bench/medialib-web/README.md). Then
# which side goes first alternates, so neither always runs right after the
# other (the machine's state drifts within a run).
i=0
ours_run > /dev/null || failed ours; nginx_run > /dev/null || failed nginx
for i in $(seq "$ROUNDS"); do
  if [ $((i % 2)) = 1 ]; then
    o=$(ours_run) || failed ours; n=$(nginx_run) || failed nginx
  else
    n=$(nginx_run) || failed nginx; o=$(ours_run) || failed ours
  fi
  read -r o ous obusy osteal <<<"$o"; read -r n nus nbusy nsteal <<<"$n"
  echo "  round $i: ours $o req/s $ous µs CPU/req (wrk $obusy% busy, host took $osteal%), nginx $n req/s $nus µs CPU/req (wrk $nbusy% busy, host took $nsteal%) (8 MiB each)"
  echo "$o" >> "$tmp/ours.rps"; echo "$n" >> "$tmp/nginx.rps"
done
ours=$(median < "$tmp/ours.rps")
theirs=$(median < "$tmp/nginx.rps")
ratio=$(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }')
mib=$(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.0f / %.0f", a * 8, b * 8 }')
echo "8 MiB ranges at 16 connections: ours $ours req/s, nginx $theirs req/s ($mib MiB/s, medians of $ROUNDS), ratio $ratio (target >= 0.95)"
awk -v a="$ours" -v b="$theirs" 'BEGIN { exit !(b > 0 && a / b >= 0.95) }' || missed+=("8 MiB ranges")

# A seek: one range from a random offset, each side in turn; the time to the
# first byte in microseconds.
: > "$tmp/ours.ttfb"; : > "$tmp/nginx.ttfb"
for i in $(seq "$SEEKS"); do
  s=$(( (RANDOM * 32768 + RANDOM) % (size - 8388608) ))
  r="bytes=$s-$((s + 8388607))"
  # A failed seek is said, not left to end the script without a word.
  "${CLIENT_RUN[@]}" curl -sS -o /dev/null -H "Authorization: Bearer $token" -H "Range: $r" -w '%{time_starttransfer}\n' "$ours_url" \
    >> "$tmp/ours.ttfb" || { echo "curl failed (ours, seek $i, $r): exit $?"; server_state; exit 1; }
  "${CLIENT_RUN[@]}" curl -sS -o /dev/null -H "Range: $r" -w '%{time_starttransfer}\n' "$nginx_url" \
    >> "$tmp/nginx.ttfb" || { echo "curl failed (nginx, seek $i, $r): exit $?"; exit 1; }
done
ot=$(median < "$tmp/ours.ttfb")
nt=$(median < "$tmp/nginx.ttfb")
tratio=$(awk -v a="$ot" -v b="$nt" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
echo "time to first byte of a seek: ours $(awk -v v="$ot" 'BEGIN { printf "%.3f", v * 1000 }') ms, nginx $(awk -v v="$nt" 'BEGIN { printf "%.3f", v * 1000 }') ms (medians of $SEEKS), ratio $tratio (target <= 1.3)"
awk -v a="$ot" -v b="$nt" 'BEGIN { exit !(b > 0 && a / b <= 1.3) }' || missed+=("seek")

peak=$(rss_kb "$spid" VmHWM)
grow=$(( (peak - rss_before) / 1024 ))
echo "resident memory: $((rss_before / 1024)) MiB before, peak $((peak / 1024)) MiB, grew $grow MiB (target under 32)"
[ "$grow" -lt 32 ] || missed+=("memory")
wrk_errors
# A refused or failed answer is cheaper than an 8 MiB range: a run that had
# any is no measure.
grep -q 'Non-2xx' "$WRK_LOG" && missed+=("answers not all 2xx")
finish_targets
