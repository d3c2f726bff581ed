#!/usr/bin/env bash
# Throughput of the HTTP layer's file answers beside nginx, over loopback with
# wrk at 16 connections: a 1 MiB file and a small file, from the same folder.
# Every answer of our servers closes its connection, so nginx is measured the
# same way (keepalive_timeout 0) for the comparison, and with keep-alive for
# reference. The server under test runs on its own cores, wrk on the others
# (cores.sh); our server gets one loop per server core, nginx one worker per
# server core. Target: our requests per second >= 1.2 x nginx's.
#
#   BUILD_DIR=build bash bench/http/run.sh   (CORES=all SERVER_SHARE=CORES/8 DURATION=5 ROUNDS=3)
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${BUILD_DIR:-build}
DURATION=${DURATION:-5}
ROUNDS=${ROUNDS:-3}
CONNS=16
source bench/http/cores.sh
THREADS=${THREADS:-$(wrk_threads "$CONNS")}
LOOPS=${LOOPS:-$SERVER_COUNT}
srv="$BUILD_DIR/tests/http/tavix_http_testserver"
[ -x "$srv" ] || { echo "missing $srv: cmake --build $BUILD_DIR --target tavix_http_testserver"; exit 1; }
command -v wrk >/dev/null || { echo "wrk is not installed"; exit 1; }
command -v nginx >/dev/null || { echo "nginx is not installed"; exit 1; }

tmp=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
chmod 755 "$tmp"
mkdir -p "$tmp/www" "$tmp/nginx/logs"
head -c 1048576 /dev/urandom > "$tmp/www/big.bin"
head -c 1024 /dev/urandom > "$tmp/www/small.bin"
chmod -R a+rX "$tmp/www"

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

WRK_LOG="$tmp/wrk.log"
"${SERVER_RUN[@]}" "$srv" --root "$tmp/www" --max-conn 1024 --loops "$LOOPS" > "$tmp/ours.out" &
pids+=($!)
# The server writes its port once it listens; wait for that line (the file may
# not even hold it yet, and sed's answer must not end the script under set -e).
ours=""
for _ in $(seq 100); do
  if [ -s "$tmp/ours.out" ]; then
    ours=$(sed -n 's/^port \([0-9]*\)$/\1/p' "$tmp/ours.out" || true)
    [ -n "$ours" ] && break
  fi
  kill -0 "${pids[0]}" 2>/dev/null || break
  sleep 0.1
done
[ -n "$ours" ] || { echo "our server did not start"; exit 1; }

start_nginx() {  # $1 name, $2 keepalive_timeout; sets nginx_port and nginx_pid
  local dir="$tmp/nginx-$1" port
  port=$(free_port)
  mkdir -p "$dir/logs"
  cat > "$dir/nginx.conf" <<CONF
worker_processes $LOOPS;
pid $dir/nginx.pid;
error_log $dir/logs/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_timeout $2;
  client_body_temp_path $dir/body;
  proxy_temp_path $dir/proxy;
  fastcgi_temp_path $dir/fastcgi;
  uwsgi_temp_path $dir/uwsgi;
  scgi_temp_path $dir/scgi;
  default_type application/octet-stream;
  server { listen 127.0.0.1:$port; root $tmp/www; }
}
CONF
  "${SERVER_RUN[@]}" nginx -p "$dir" -c "$dir/nginx.conf" -g 'daemon off;' >"$dir/logs/start.log" 2>&1 &
  pids+=($!)
  nginx_pid=$!
  for _ in $(seq 50); do
    curl -s -o /dev/null "http://127.0.0.1:$port/small.bin" && break; sleep 0.1
  done
  nginx_port=$port
}
start_nginx close 0
ng_close=$nginx_port
ng_close_pid=$nginx_pid
start_nginx keep 65
ng_keep=$nginx_port
ng_keep_pid=$nginx_pid

run() {  # $1 pids, $2 url -> "req/s server-µs/request wrk-busy-% stolen-%"
  wrk_run "$1" -t"$THREADS" -c"$CONNS" -d"${DURATION}s" "$2"
}

# The machine may be busy with other work: ours and nginx take turns, ROUNDS
# times, and the medians are compared.
status=0
echo "server on cores $SERVER_CORES ($LOOPS loops / nginx workers), wrk -t$THREADS on cores $CLIENT_CORES, real-time priority $RT_PRIO; load: $(cut -d' ' -f1-3 /proc/loadavg)"
for f in big.bin small.bin; do
  : > "$tmp/a"; : > "$tmp/b"
  for i in $(seq "$ROUNDS"); do
    o=$(run "${pids[0]}" "http://127.0.0.1:$ours/$f") || { echo "wrk failed"; tail -5 "$tmp/wrk.log"; exit 1; }
    n=$(run "$ng_close_pid" "http://127.0.0.1:$ng_close/$f") || { echo "wrk failed"; tail -5 "$tmp/wrk.log"; exit 1; }
    read -r orps ous obusy osteal <<<"$o"; read -r nrps nus nbusy nsteal <<<"$n"
    printf '  %-9s round %s: ours %9s req/s %6s µs CPU/req (wrk %3s%% busy, host took %2s%%), nginx %9s req/s %6s µs CPU/req (wrk %3s%% busy, host took %2s%%)\n' \
      "$f" "$i" "$orps" "$ous" "$obusy" "$osteal" "$nrps" "$nus" "$nbusy" "$nsteal"
    echo "$orps" >> "$tmp/a"; echo "$nrps" >> "$tmp/b"
  done
  a=$(median < "$tmp/a")
  b=$(median < "$tmp/b")
  c=$(run "$ng_keep_pid" "http://127.0.0.1:$ng_keep/$f" | cut -d' ' -f1)
  ratio=$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
  printf '%-10s ours %s req/s, nginx %s (keep-alive off), nginx keep-alive %s (reference); ratio %s\n' "$f" "$a" "$b" "$c" "$ratio"
  awk -v a="$a" -v b="$b" 'BEGIN { exit !(b > 0 && a / b >= 1.2) }' || status=1
done
wrk_errors
if [ "$status" = 0 ]; then
  echo "target met: ours >= 1.2 x nginx (same one-request-per-connection protocol)"
else
  echo "target missed"
fi
exit "$status"
