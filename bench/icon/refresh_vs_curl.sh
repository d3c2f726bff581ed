#!/usr/bin/env bash
# A refresh of 50 fixture sites (each request delayed 100 ms by the server)
# against `xargs -P4 curl` making the same 100 requests (each site's page,
# then its icon), side by side; medians of three runs each.
#   bash bench/icon/refresh_vs_curl.sh [build-dir]   (default build-bench)
set -euo pipefail
cd "$(dirname "$0")/../.."
BIN=${1:-build-bench}/bench/icon/bench_icon_refresh
[ -x "$BIN" ] || { echo "build bench_icon_refresh first" >&2; exit 1; }
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
tmp=$(mktemp -d)
/usr/bin/python3 - >"$tmp/port" <<'PY' &
import http.server, time
PNG = b"\x89PNG\r\n\x1a\n" + b"x" * 2000
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *a): pass
    def do_GET(self):
        time.sleep(0.1)
        p = self.path
        if p.endswith("/i.png"):
            body, ctype = PNG + p.encode(), "image/png"
        else:
            body, ctype = b'<html><head><link rel="icon" href="i.png"></head><body>site</body></html>', "text/html"
        self.send_response(200)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
s = http.server.ThreadingHTTPServer(("127.0.0.1", 0), H)
print(s.server_address[1], flush=True)
s.serve_forever()
PY
server=$!
trap 'kill $server 2>/dev/null; rm -rf "$tmp"' EXIT
for _ in $(seq 50); do [ -s "$tmp/port" ] && break; sleep 0.1; done
port=$(cat "$tmp/port")
sites=() requests=()
for i in $(seq 1 50); do
  sites+=("http://127.0.0.1:$port/s$i/")
  requests+=("http://127.0.0.1:$port/s$i/" "http://127.0.0.1:$port/s$i/i.png")
done
median() { sort -n | sed -n 2p; }
refresh=() xargs_ms=()
for _ in 1 2 3; do
  read -r ms got < <("$BIN" "${sites[@]}")
  [ "$got" = 50 ] || { echo "the refresh cached $got of 50 sites" >&2; exit 1; }
  refresh+=("$ms")
  t0=$(date +%s%N)
  printf '%s\n' "${requests[@]}" | xargs -P4 -n1 /usr/bin/curl -q -s -o /dev/null
  xargs_ms+=("$(( ($(date +%s%N) - t0) / 1000000 ))")
done
r=$(printf '%s\n' "${refresh[@]}" | median)
x=$(printf '%s\n' "${xargs_ms[@]}" | median)
echo "refresh of 50 sites: ${refresh[*]} ms (median $r)"
echo "xargs -P4 curl, 100 requests: ${xargs_ms[*]} ms (median $x)"
awk -v r="$r" -v x="$x" 'BEGIN { printf "ratio %.2fx (target <= 1.15x)\n", r / x }'
