#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer + UBSan, and runs every
# test: unit tests (ctest), page tests (node --test in Chromium) and
# end-to-end tests of the real program under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)

bash scripts/install-deps.sh
bash scripts/build.sh build-ci -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVIX_SANITIZE=ON -DTAVIX_BENCH=ON

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
fail=0

echo "== unit tests"
(cd build-ci && ctest --output-on-failure -j "$(nproc)" --timeout 300) || fail=1

if ls tests/pages/*.test.mjs >/dev/null 2>&1; then
  echo "== page tests"
  node --test --test-concurrency=4 tests/pages/ || fail=1
fi

if ls tests/e2e/*.sh >/dev/null 2>&1; then
  echo "== end-to-end tests"
  for t in tests/e2e/*.sh; do
    echo "-- $t"
    BUILD_DIR=build-ci bash "$t" || { echo "FAILED: $t"; fail=1; }
  done
fi

echo "== finished in $(( $(date +%s) - start )) s"
exit $fail
