#!/usr/bin/env bash
# agent_status on the main thread, 50 PATH entries, no agent on disk: RUNS
# runs of bench_skill_status (500 calls each), each run's median and 95th
# percentile. Target: the 95th percentile under 5 ms (the median of the
# runs' figures). Nothing outside does the same work, so there is no other
# side to take turns with.
#
#   cmake --build build-bench --target bench_skill_status
#   BUILD_DIR=build-bench bash bench/skill/run.sh   (RUNS=3)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD_DIR=${BUILD_DIR:-build-bench}
case "$BUILD_DIR" in /*) ;; *) BUILD_DIR="$ROOT/$BUILD_DIR" ;; esac
RUNS=${RUNS:-3}
BIN="$BUILD_DIR/bench/skill/bench_skill_status"
[ -x "$BIN" ] || { echo "missing $BIN (cmake --build $BUILD_DIR --target bench_skill_status)" >&2; exit 2; }
TMP=$(mktemp -d /tmp/tavix-bench-skill.XXXXXX)
trap 'rm -rf "$TMP"' EXIT

: >"$TMP/p95"
for r in $(seq "$RUNS"); do
  "$BIN" --benchmark_format=json >"$TMP/out" 2>"$TMP/err" || { echo "run $r failed:" >&2; cat "$TMP/err" >&2; exit 1; }
  python3 - "$TMP/out" "$r" <<'PY' >>"$TMP/p95"
import json, sys
b = json.load(open(sys.argv[1]))["benchmarks"][0]
if b.get("error_occurred"):
    sys.exit(b.get("error_message", "error"))
print(f"run {sys.argv[2]}: p50 {b['p50_ms']:.3f} ms, p95 {b['p95_ms']:.3f} ms", file=sys.stderr)
print(b["p95_ms"])
PY
done
python3 - "$TMP/p95" <<'PY'
import statistics, sys
p95 = statistics.median(float(v) for v in open(sys.argv[1]))
print(f"agent_status p95: {p95:.3f} ms (median of the runs; target under 5 ms)")
sys.exit(0 if p95 < 5 else 1)
PY
