#!/usr/bin/env bash
# The HTTP layer over real loopback sockets, through the small file server in
# tests/http/testserver: a byte range with curl, and many half-open
# connections (a slow-loris client) that must neither stop a normal client
# from being served nor outlive the request deadline. Stops by itself.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${BUILD_DIR:-build}
srv="$BUILD_DIR/tests/http/tavix_http_testserver"
if [ ! -x "$srv" ]; then
  echo "missing $srv (build the target tavix_http_testserver)"
  exit 1
fi

tmp=$(mktemp -d)
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

head -c 1000 /dev/urandom > "$tmp/k.bin"
LORIS=200
DEADLINE_MS=3000
"$srv" --root "$tmp" --max-conn 512 --deadline-ms "$DEADLINE_MS" > "$tmp/out" 2> "$tmp/err" &
pid=$!
# The file is made by the server's shell as it starts, maybe after this
# first look: a missing file is a port not known yet, not a failure.
port=""
for _ in $(seq 50); do
  port=$(sed -n 's/^port \([0-9]*\)$/\1/p' "$tmp/out" 2>/dev/null || true)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || fail "server did not start: $(cat "$tmp/err")"
url="http://127.0.0.1:$port/k.bin"

# 1. One byte range.
code=$(curl -s --max-time 5 -r 0-99 -D "$tmp/head" -o "$tmp/body" -w '%{http_code}' "$url")
[ "$code" = 206 ] || fail "range answered $code"
grep -qi '^Content-Range: bytes 0-99/1000' "$tmp/head" || fail "no Content-Range: $(cat "$tmp/head")"
cmp -s "$tmp/body" <(head -c 100 "$tmp/k.bin") || fail "range body differs"
echo "ok: curl -r 0-99 gave 206 with bytes 0-99/1000"

# 2. Half-open connections: each sends part of a head and then nothing.
fds=()
for _ in $(seq "$LORIS"); do
  exec {fd}<>"/dev/tcp/127.0.0.1/$port"
  printf 'GET /k.bin HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ' >&"$fd"
  fds+=("$fd")
done
start=$(date +%s%N)
code=$(curl -s --max-time 5 -o "$tmp/whole" -w '%{http_code}' "$url")
[ "$code" = 200 ] || fail "normal client got '$code' beside $LORIS slow ones"
cmp -s "$tmp/whole" "$tmp/k.bin" || fail "whole body differs"
echo "ok: normal client served in $(( ($(date +%s%N) - start) / 1000000 )) ms beside $LORIS half-open connections"

# 3. The deadline frees them: every slow connection is closed by the server
# (each read waits for the close, all of them within a generous bound).
limit=$(( $(date +%s) + DEADLINE_MS / 1000 + 20 ))
open=0
for fd in "${fds[@]}"; do
  rc=0
  left=$(( limit - $(date +%s) )); [ "$left" -ge 1 ] || left=1
  read -r -t "$left" -u "$fd" _ || rc=$?
  [ "$rc" -gt 128 ] && open=$((open + 1))  # timed out: still open
  exec {fd}>&-
done
[ "$open" = 0 ] || fail "$open slow connections outlived the request deadline"
echo "ok: all $LORIS slow connections closed by the deadline"

code=$(curl -s --max-time 5 -o /dev/null -w '%{http_code}' "$url")
[ "$code" = 200 ] || fail "server not serving after the slow clients: $code"
echo "PASS http_range"
