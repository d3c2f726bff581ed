#!/usr/bin/env bash
# The file index against plocate on one generated tree of ENTRIES entries
# (1,000,000 unless set): first scan against find, memory per entry, the
# queries of 1, 2, 3 and 8 characters, two words and a category through
# run_file_search against plocate's count plus first 200 paths, a created
# file found, the saved table's load. README.md has the targets.
#
#   BUILD_DIR=build-bench bash bench/filesearch/run.sh
# Exits non-zero when a target is missed.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${BUILD_DIR:-build-bench}
ENTRIES=${ENTRIES:-1000000}
bin="$BUILD_DIR/bench/filesearch/bench_fileindex_bench"
[ -x "$bin" ] || { echo "missing $bin: cmake --build $BUILD_DIR --target bench_fileindex_bench"; exit 1; }
command -v plocate >/dev/null || { echo "plocate is not installed (scripts/install-deps.sh)"; exit 1; }
updatedb=$(command -v updatedb.plocate || command -v updatedb)

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$bin" gen "$tmp/tree" "$ENTRIES"
"$updatedb" -U "$tmp/tree" -o "$tmp/plocate.db" -l 0
echo "load: $(uptime)"
"$bin" run "$tmp/tree" "$tmp/plocate.db" "$tmp/work"
