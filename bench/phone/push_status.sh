#!/usr/bin/env bash
# The push to eight phones and the pairing status, each against its bare
# counterpart, the two sides taking turns sample by sample (which side goes
# first swaps round by round), medians of ROUNDS samples:
#   1. BM_PushToEightPhones against BM_BareLoopToEightSockets: target ours
#      <= 1.5x;
#   2. BM_PhoneStatus against BM_BareQrencode: target ours <= 2x.
#
#   cmake --build build-bench --target bench_phone_push bench_phone_status
#   BUILD_DIR=build-bench bash bench/phone/push_status.sh   (ROUNDS=7)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD_DIR=${BUILD_DIR:-build-bench}
case "$BUILD_DIR" in /*) ;; *) BUILD_DIR="$ROOT/$BUILD_DIR" ;; esac
ROUNDS=${ROUNDS:-7}
PUSH="$BUILD_DIR/bench/phone/bench_phone_push"
STATUS="$BUILD_DIR/bench/phone/bench_phone_status"
for b in "$PUSH" "$STATUS"; do
  [ -x "$b" ] || { echo "missing $b (cmake --build $BUILD_DIR --target bench_phone_push bench_phone_status)" >&2; exit 2; }
done
TMP=$(mktemp -d /tmp/tavix-bench-phone.XXXXXX)
trap 'rm -rf "$TMP"' EXIT

# One sample: one benchmark of one program, its time per iteration in
# microseconds.
sample() {
  "$1" --benchmark_filter="^$2\$" --benchmark_format=json --benchmark_min_time=0.3 2>"$TMP/err" >"$TMP/out" ||
    { echo "$2 failed:" >&2; cat "$TMP/err" >&2; exit 1; }
  python3 - "$TMP/out" <<'PY'
import json, sys
b = json.load(open(sys.argv[1]))["benchmarks"][0]
if b.get("error_occurred"):
    sys.exit(b.get("error_message", "error"))
scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}[b["time_unit"]]
print("%.3f" % (b["real_time"] * scale))
PY
}

status=0
# compare <program> <ours> <bare> <target> <what>
compare() {
  local prog=$1 ours=$2 bare=$3 target=$4 what=$5 o t
  : >"$TMP/ours" && : >"$TMP/bare"
  for r in $(seq "$ROUNDS"); do
    if [ $((r % 2)) -eq 1 ]; then
      o=$(sample "$prog" "$ours"); t=$(sample "$prog" "$bare")
    else
      t=$(sample "$prog" "$bare"); o=$(sample "$prog" "$ours")
    fi
    echo "  round $r: $ours $o us, $bare $t us"
    echo "$o" >>"$TMP/ours"; echo "$t" >>"$TMP/bare"
  done
  python3 - "$TMP/ours" "$TMP/bare" "$target" "$what" <<'PY' || status=1
import statistics, sys
o = statistics.median(float(v) for v in open(sys.argv[1]))
t = statistics.median(float(v) for v in open(sys.argv[2]))
target = float(sys.argv[3])
ratio = o / t
print(f"{sys.argv[4]}: ours {o:.1f} us, bare {t:.1f} us (medians), {ratio:.2f}x (target <= {target:g}x)")
sys.exit(0 if ratio <= target else 1)
PY
}

compare "$PUSH" BM_PushToEightPhones/real_time BM_BareLoopToEightSockets/real_time 1.5 "a push to eight phones"
compare "$STATUS" BM_PhoneStatus BM_BareQrencode 2 "phone_status against libqrencode"
exit "$status"
