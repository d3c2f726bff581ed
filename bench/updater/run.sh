#!/usr/bin/env bash
# The installer download and its verification (the updater's own path:
# curl to disk, polled, then length, SHA-256 by OpenSSL and the kind) of a
# 200 MB installer from a loopback server, against `curl -o` followed by
# `sha256sum` on the same file. The sides take turns; medians of ROUNDS.
# Target: ours <= 1.2x. Usage: BUILD_DIR=build-bench bash bench/updater/run.sh
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD_DIR=${BUILD_DIR:-build-bench}
case "$BUILD_DIR" in /*) ;; *) BUILD_DIR="$ROOT/$BUILD_DIR" ;; esac
BIN="$BUILD_DIR/bench/updater/bench_updater_download"
MB=${MB:-200}
ROUNDS=${ROUNDS:-5}
[ -x "$BIN" ] || { echo "missing $BIN (cmake --build $BUILD_DIR --target bench_updater_download)" >&2; exit 2; }
TMP=$(mktemp -d /tmp/tavix-bench-updater.XXXXXX)
SERVER=""
trap '[ -n "$SERVER" ] && kill "$SERVER" 2>/dev/null; rm -rf "$TMP"' EXIT

# The site: the installer (a script header and MB megabytes) and the update
# answer as a static file (the query is not looked at).
mkdir -p "$TMP/site/api" "$TMP/ours" "$TMP/curl"
{ printf '#!/bin/sh\nexit 0\n'; head -c $((MB * 1024 * 1024)) /dev/urandom; } >"$TMP/site/setup"
SIZE=$(stat -c %s "$TMP/site/setup")
SHA=$(sha256sum "$TMP/site/setup" | cut -d' ' -f1)
PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
BASE="http://127.0.0.1:$PORT"
printf '{"update":{"version":"9.9.9","notes":"","url":"%s/setup","size":%s,"sha256":"%s","publishedAt":""},"latest":"9.9.9"}' \
  "$BASE" "$SIZE" "$SHA" >"$TMP/site/api/update"
python3 -m http.server "$PORT" --bind 127.0.0.1 --directory "$TMP/site" >"$TMP/server.log" 2>&1 &
SERVER=$!
for _ in $(seq 100); do curl -sf -o /dev/null "$BASE/api/update" && break; sleep 0.05; done

# One sample of each side; which goes first swaps round by round, so the
# page cache and the machine's load favour neither.
run_ours() {
  rm -rf "$TMP/ours/"*
  ours+=("$("$BIN" "$BASE" "$TMP/ours")")
}
run_theirs() {
  rm -f "$TMP/curl/setup"
  local t0 t1 got
  t0=$(date +%s.%N)
  curl -s -o "$TMP/curl/setup" "$BASE/setup"
  got=$(sha256sum "$TMP/curl/setup" | cut -d' ' -f1)
  t1=$(date +%s.%N)
  [ "$got" = "$SHA" ] || { echo "curl's copy does not match" >&2; exit 1; }
  theirs+=("$(python3 -c "print('%.3f' % ($t1 - $t0))")")
}
ours=() theirs=()
for r in $(seq "$ROUNDS"); do
  if [ $((r % 2)) -eq 1 ]; then run_ours; run_theirs; else run_theirs; run_ours; fi
  echo "round $r: ours ${ours[-1]} s, curl + sha256sum ${theirs[-1]} s"
done
python3 - "${ours[*]}" "${theirs[*]}" <<'PY'
import statistics, sys
o = statistics.median(map(float, sys.argv[1].split()))
t = statistics.median(map(float, sys.argv[2].split()))
ratio = o / t
print(f"median: ours {o:.3f} s, curl -o + sha256sum {t:.3f} s, {ratio:.2f}x (target <= 1.2x)")
sys.exit(0 if ratio <= 1.2 else 1)
PY
