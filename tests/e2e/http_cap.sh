#!/usr/bin/env bash
# The connection cap over real loopback sockets: cap+1 half-open connections
# (from other peers, then all from one peer) must not lock a normal client
# out; it is served within 1 s.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${BUILD_DIR:-build}
srv="$BUILD_DIR/tests/http/tavix_http_testserver"
[ -x "$srv" ] || { echo "missing $srv (build the target tavix_http_testserver)"; exit 1; }

tmp=$(mktemp -d)
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

CAP=16
head -c 1000 /dev/urandom > "$tmp/k.bin"
"$srv" --root "$tmp" --max-conn "$CAP" > "$tmp/out" 2> "$tmp/err" &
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

# $1: "many" (one peer address each) or "one" (all from 127.0.0.2). Holds
# cap+1 half-open connections while curl asks for the file.
check() {
  python3 - "$port" "$((CAP + 1))" "$1" > "$tmp/py.out" 2>&1 <<'PY' &
import signal, socket, sys
port, n, mode = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
held = []
for i in range(n):
    s = socket.socket()
    s.bind(("127.0.0.%d" % (i + 2 if mode == "many" else 2), 0))
    s.connect(("127.0.0.1", port))
    s.sendall(b"GET /k.bin HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ")
    held.append(s)
print("held", flush=True)
signal.pause()  # held until the test ends this process
PY
  local py=$!
  for _ in $(seq 50); do grep -q held "$tmp/py.out" && break; sleep 0.1; done
  grep -q held "$tmp/py.out" || fail "half-open clients did not connect: $(cat "$tmp/py.out")"
  # The server has taken them all in once its listening socket's queue is empty.
  local i
  for i in $(seq 200); do
    [ "$(ss -Hltn "sport = :$port" | awk '{print $2}')" = 0 ] && break
    [ "$i" = 200 ] && fail "the server did not accept the half-open connections"
    sleep 0.05
  done
  local code
  code=$(curl -s --max-time 1 -o "$tmp/body" -w '%{http_code}' "http://127.0.0.1:$port/k.bin" || true)
  kill "$py" 2>/dev/null; wait "$py" 2>/dev/null || true
  [ "$code" = 200 ] || fail "normal client got '$code' within 1 s beside $((CAP + 1)) half-open connections ($1 peers)"
  cmp -s "$tmp/body" "$tmp/k.bin" || fail "body differs"
  echo "ok: served within 1 s beside $((CAP + 1)) half-open connections from $1 peer address(es)"
}
check many
check one
echo "PASS http_cap"
