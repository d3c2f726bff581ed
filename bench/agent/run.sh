#!/usr/bin/env bash
# The agent API beside its baselines, in one run:
#  - GET /help against nginx serving the same bytes as a static file, both
#    closing every connection (nginx with keepalive_timeout 0), wrk at 1 and
#    at 16 connections; target: ours >= 1.0 x nginx's requests per second.
#  - POST /items into a 500-item dock against save_item of the same item
#    through the program's page-command dispatcher; target: median <= 1.3 x.
#
#   BUILD_DIR=build-bench bash bench/agent/run.sh   (DURATION=5 ROUNDS=3)
# Exits non-zero when a target is missed.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${BUILD_DIR:-build-bench}
DURATION=${DURATION:-5}
ROUNDS=${ROUNDS:-3}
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
"$bin" serve "$tmp/www/help.json" <"$tmp/in" >"$tmp/ours.out" 2>"$tmp/ours.err" &
pids+=($!)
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
worker_processes auto;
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
nginx -p "$tmp/nginx" -c "$tmp/nginx/nginx.conf" -g 'daemon off;' >"$tmp/nginx/logs/start.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$port/help.json" && break; sleep 0.1; done
cmp -s <(curl -s "http://127.0.0.1:$port/help.json") <(curl -s -H "Authorization: Bearer $token" "http://127.0.0.1:$ours/help") ||
  { echo "nginx and the API do not serve the same bytes"; exit 1; }

rps() {  # rps <conns> <url> [header]
  local threads=$(( $1 < 4 ? $1 : 4 ))
  wrk -t"$threads" -c"$1" -d"${DURATION}s" ${3:+-H "$3"} "$2" 2>/dev/null | awk '/^Requests\/sec/ {print $2}'
}
median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

fail=0
for conns in 1 16; do
  : >"$tmp/o" ; : >"$tmp/n"
  for _ in $(seq "$ROUNDS"); do
    rps "$conns" "http://127.0.0.1:$ours/help" "Authorization: Bearer $token" >>"$tmp/o"
    rps "$conns" "http://127.0.0.1:$port/help.json" >>"$tmp/n"
  done
  o=$(median <"$tmp/o"); n=$(median <"$tmp/n")
  ratio=$(awk -v o="$o" -v n="$n" 'BEGIN {printf "%.2f", o / n}')
  ok=$(awk -v r="$ratio" 'BEGIN {print (r >= 1.0) ? "ok" : "MISSED"}')
  echo "GET /help, $conns connection(s): ours $o req/s, nginx $n req/s, ${ratio}x (target >= 1.0x) $ok"
  [ "$ok" = ok ] || fail=1
done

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
