#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer + UBSan, and runs every
# test: unit tests (ctest), page tests (node --test in Chromium) and
# end-to-end tests of the real program under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)

bash scripts/install-deps.sh
# The compiler cache is kept between runs and found again from a clone in
# another folder: paths under the source folder are hashed relative to it.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}
# Benchmarks build in a configuration of their own (bench/*/README.md).
# -O1 with line tables only: the sanitizers' usual level, about half the
# compile time of -O2 -g on the test sources, and reports still name file and line.
ci_flags="-O1 -g1 -DNDEBUG"
bash scripts/build.sh build-ci -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVIX_SANITIZE=ON -DTAVIX_BENCH=OFF -DTAVIX_WERROR=ON \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$ci_flags" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$ci_flags" -DTAVIX_TEST_OPT=-O0

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1:suppressions=$PWD/tests/sanitizers/ubsan.supp}
fail=0
passed=0
failed=0

echo "== unit tests"
log=$(mktemp)
(cd build-ci && ctest --output-on-failure -j "$(nproc)" --timeout 300) 2>&1 | tee "$log" || true
if line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$log"); then
  bad=$(sed -E 's/.* ([0-9]+) tests failed.*/\1/' <<<"$line")
  [ "$bad" -eq 0 ] || fail=1
  # ctest runs a test program's suites one process each: the tests are
  # counted from each suite's own summary (a skipped test counts as passed,
  # as it did when ctest ran one test per process); a check that is no test
  # program counts as one, as does a suite that failed before its summary.
  read -r p f < <(awk '
    /^[0-9]+\/[0-9]+ Test: / { np = 0; nf = 0; ok = 0; next }
    /^\[  PASSED  \] [0-9]+ test/ || /^\[  SKIPPED \] [0-9]+ test/ { np += $4; next }
    /^\[  FAILED  \] [0-9]+ test/ { nf = $4; next }
    /^Test Passed\.$/ || /^Test Pass Reason:$/ { ok = 1; next }
    /^"[^"]*" end time: / { if (ok) p += (np ? np : 1); else { p += np; f += (nf ? nf : 1) } }
    END { print p + 0, f + 0 }' build-ci/Testing/Temporary/LastTest.log)
  passed=$((passed + p)); failed=$((failed + f))
  echo "unit tests: $p passed, $f failed"
else
  fail=1; failed=$((failed + 1))
fi

if ls tests/pages/*.test.mjs >/dev/null 2>&1; then
  echo "== page tests"
  BUILD_DIR=build-ci node --test --test-concurrency=4 tests/pages/ 2>&1 | tee "$log" || fail=1
  p=$(grep -E '^(#|ℹ) pass [0-9]+' "$log" | tail -1 | grep -oE '[0-9]+$' || echo 0)
  f=$(grep -E '^(#|ℹ) fail [0-9]+' "$log" | tail -1 | grep -oE '[0-9]+$' || echo 1)
  passed=$((passed + p)); failed=$((failed + f))
fi

if ls tests/webkit/*.test.mjs >/dev/null 2>&1; then
  # The editing cases again in WebKitGTK, the engine the program ships
  # (WebKitWebDriver driving MiniBrowser; each file starts its own Xvfb).
  echo "== WebKitGTK page tests"
  BUILD_DIR=build-ci node --test --test-concurrency=2 tests/webkit/ 2>&1 | tee "$log" || fail=1
  p=$(grep -E '^(#|ℹ) pass [0-9]+' "$log" | tail -1 | grep -oE '[0-9]+$' || echo 0)
  f=$(grep -E '^(#|ℹ) fail [0-9]+' "$log" | tail -1 | grep -oE '[0-9]+$' || echo 1)
  passed=$((passed + p)); failed=$((failed + f))
fi

if ls tests/indicators/*.test.mjs >/dev/null 2>&1; then
  echo "== indicator host script tests"
  node --test --test-concurrency=4 tests/indicators/ 2>&1 | tee "$log" || fail=1
  p=$(grep -E '^(#|ℹ) pass [0-9]+' "$log" | tail -1 | grep -oE '[0-9]+$' || echo 0)
  f=$(grep -E '^(#|ℹ) fail [0-9]+' "$log" | tail -1 | grep -oE '[0-9]+$' || echo 1)
  passed=$((passed + p)); failed=$((failed + f))
fi

if ls tests/e2e/*.sh >/dev/null 2>&1; then
  echo "== end-to-end tests"
  BUILD_DIR=build-ci bash scripts/e2e.sh 2>&1 | tee "$log" || fail=1
  if line=$(grep -E '^e2e: [0-9]+ passed, [0-9]+ failed$' "$log"); then
    read -r p f < <(sed -E 's/^e2e: ([0-9]+) passed, ([0-9]+) failed$/\1 \2/' <<<"$line")
    passed=$((passed + p)); failed=$((failed + f))
  else
    fail=1; failed=$((failed + 1))
  fi
fi
rm -f "$log"

echo "== finished in $(( $(date +%s) - start )) s"
echo "all: $passed passed, $failed failed"
exit $fail
