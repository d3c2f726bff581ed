#!/usr/bin/env bash
# The agent API beside its baselines, in one run:
#  - GET /help against nginx serving the same bytes as a static file, with
#    keep-alive off on both sides (our server closes after every answer,
#    nginx has keepalive_timeout 0, and wrk asks with "Connection: close"),
#    each side a whole process (the program on a fake desktop; nginx with
#    LOOPS workers, as many as the API's loop threads) on the same server
#    cores (bench/http/cores.sh), wrk at 1 and at 16 connections on the
#    others; after one uncounted run each, the two take turns ROUNDS times,
#    which side goes first alternating; target: ours >= 1.2 x nginx's
#    requests per second (medians).
#  - POST /items into a 500-item dock against save_item of the same item
#    through the program's page-command dispatcher; target: median <= 1.3 x.
#
#   BUILD_DIR=build-bench bash bench/agent/run.sh   (CORES=all SERVER_SHARE=CORES/8 DURATION=5 ROUNDS=5 LOOPS=2)
# Exits non-zero when a target is missed.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${BUILD_DIR:-build-bench}
DURATION=${DURATION:-5}
ROUNDS=${ROUNDS:-5}
# The API's loop threads (http::ServerOptions' default): nginx gets as many
# workers, so both sides answer from as many threads on the same cores.
LOOPS=${LOOPS:-2}
source bench/http/cores.sh
bin="$BUILD_DIR/bench/agent/bench_agent_bench"
[ -x "$bin" ] || { echo "missing $bin: cmake --build $BUILD_DIR --target bench_agent_bench"; exit 1; }
command -v wrk >/dev/null || { echo "wrk is not installed"; exit 1; }
command -v nginx >/dev/null || { echo "nginx is not installed"; exit 1; }

tmp=$(mktemp -d)
pids=()
cleanup() {
  exec 7>&- 2>/dev/null || true
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
chmod 755 "$tmp"
mkdir -p "$tmp/www"

# Ours: runs until its standard input (fd 7's pipe) closes.
mkfifo "$tmp/in"
"${SERVER_RUN[@]}" "$bin" serve "$tmp/www/help.json" <"$tmp/in" >"$tmp/ours.out" 2>"$tmp/ours.err" &
pids+=($!)
spid=$!
exec 7>"$tmp/in"
ours="" token=""
for _ in $(seq 100); do
  if [ -s "$tmp/ours.out" ]; then
    read -r _ ours _ token <"$tmp/ours.out" || true
    [ -n "$token" ] && break
  fi
  kill -0 "${pids[0]}" 2>/dev/null || break
  sleep 0.1
done
[ -n "$token" ] || { echo "the agent API did not start"; cat "$tmp/ours.err"; exit 1; }
chmod -R a+rX "$tmp/www"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$tmp/nginx/logs"
cat >"$tmp/nginx/nginx.conf" <<CONF
worker_processes $LOOPS;
pid $tmp/nginx/nginx.pid;
error_log $tmp/nginx/logs/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_timeout 0;
  client_body_temp_path $tmp/nginx/body;
  proxy_temp_path $tmp/nginx/proxy;
  fastcgi_temp_path $tmp/nginx/fastcgi;
  uwsgi_temp_path $tmp/nginx/uwsgi;
  scgi_temp_path $tmp/nginx/scgi;
  default_type application/json;
  server { listen 127.0.0.1:$port; root $tmp/www; }
}
CONF
"${SERVER_RUN[@]}" nginx -p "$tmp/nginx" -c "$tmp/nginx/nginx.conf" -g 'daemon off;' >"$tmp/nginx/logs/start.log" 2>&1 &
pids+=($!)
npid=$!
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$port/help.json" && break; sleep 0.1; done
# The same answer on both sides before anything is timed: the status, the
# byte count and the bytes.
answer() { curl -s -o "$1" -w '%{http_code} %{size_download}' -H 'Connection: close' "${@:2}"; }
a=$(answer "$tmp/ours.body" -H "Authorization: Bearer $token" "http://127.0.0.1:$ours/help")
b=$(answer "$tmp/nginx.body" "http://127.0.0.1:$port/help.json")
[ "$a" = "$b" ] && [ "${a%% *}" = 200 ] && cmp -s "$tmp/ours.body" "$tmp/nginx.body" ||
  { echo "nginx and the API do not serve the same answer (ours: $a, nginx: $b)"; exit 1; }
echo "GET /help: $(cut -d' ' -f2 <<<"$a") bytes on both sides"

WRK_LOG="$tmp/wrk.log"
echo "servers on cores $SERVER_CORES ($LOOPS loops / nginx workers), wrk on cores $CLIENT_CORES, real-time priority $RT_PRIO; load: $(cut -d' ' -f1-3 /proc/loadavg)"
fail=0
for conns in 1 16; do
  threads=$(wrk_threads "$conns")
  ours_run() { wrk_run "$spid" -t"$threads" -c"$conns" -d"${DURATION}s" -H 'Connection: close' -H "Authorization: Bearer $token" "http://127.0.0.1:$ours/help"; }
  nginx_run() { wrk_run "$npid" -t"$threads" -c"$conns" -d"${DURATION}s" -H 'Connection: close' "http://127.0.0.1:$port/help.json"; }
  bad() { echo "wrk failed ($1, $conns connection(s), round $i)"; tail -5 "$tmp/wrk.log"; exit 1; }
  : >"$tmp/o"; : >"$tmp/n"
  # One run of each side first, not counted; then which side goes first
  # alternates, so neither always runs right after the other.
  i=0
  ours_run >/dev/null || bad ours; nginx_run >/dev/null || bad nginx
  for i in $(seq "$ROUNDS"); do
    if [ $((i % 2)) = 1 ]; then
      o=$(ours_run) || bad ours; n=$(nginx_run) || bad nginx
    else
      n=$(nginx_run) || bad nginx; o=$(ours_run) || bad ours
    fi
    read -r o ous obusy osteal <<<"$o"; read -r n nus nbusy nsteal <<<"$n"
    echo "  $conns conn. round $i: ours $o req/s $ous µs CPU/req (wrk $obusy% busy, host took $osteal%), nginx $n req/s $nus µs CPU/req (wrk $nbusy% busy, host took $nsteal%)"
    echo "$o" >>"$tmp/o"; echo "$n" >>"$tmp/n"
  done
  o=$(median <"$tmp/o"); n=$(median <"$tmp/n")
  ratio=$(awk -v o="$o" -v n="$n" 'BEGIN {printf "%.2f", (n > 0 ? o / n : 0)}')
  ok=$(awk -v o="$o" -v n="$n" 'BEGIN {print (n > 0 && o / n >= 1.2) ? "ok" : "MISSED"}')
  echo "GET /help, $conns connection(s): ours $o req/s, nginx $n req/s (medians of $ROUNDS), ${ratio}x (target >= 1.2x) $ok"
  [ "$ok" = ok ] || fail=1
done
# A refused or failed answer is cheaper than the real one: a run that had
# any is no measure.
wrk_errors
if grep -q 'Non-2xx' "$WRK_LOG"; then echo "some answers were not 2xx: no measure"; fail=1; fi

exec 7>&-
"$bin" --benchmark_repetitions="$(( ROUNDS < 3 ? 3 : ROUNDS ))" --benchmark_report_aggregates_only=true --benchmark_format=csv \
  --benchmark_min_time=2 2>/dev/null >"$tmp/items.csv"
post=$(awk -F, '/BM_AgentPostItem500\/.*_median/ {print $3}' "$tmp/items.csv")
bridge=$(awk -F, '/BM_BridgeSaveItem500\/.*_median/ {print $3}' "$tmp/items.csv")
[ -n "$post" ] && [ -n "$bridge" ] || { echo "the item benchmarks gave no medians"; cat "$tmp/items.csv"; exit 1; }
ratio=$(awk -v o="$post" -v n="$bridge" 'BEGIN {printf "%.2f", o / n}')
ok=$(awk -v r="$ratio" 'BEGIN {print (r <= 1.3) ? "ok" : "MISSED"}')
echo "POST /items, 500 items: median ${post} ms, save_item through the bridge ${bridge} ms, ${ratio}x (target <= 1.3x) $ok"
[ "$ok" = ok ] || fail=1
exit $fail
