#!/usr/bin/env bash
# The notes' page commands beside the plain tools, in one run, on a tree of
# 10,000 notes in 500 folders (about 65 MB, bench/notes/make_tree.py) in a
# temporary folder, its files in the page cache:
#  - list_notebooks <= 1.2 x `fdfind -j1 -t f -e md -e markdown . ROOT`;
#  - search_notes with the index built <= 1.0 x `rg -j1 -F -i -l TERM ROOT`,
#    and the first search of a program <= 2.0 x the same rg, for an English
#    and a Chinese term;
#  - the index's heap <= 2.5 x the notes' bytes;
#  - save_asset of a 32 MiB picture, its payload text in memory, raising the
#    peak resident set by <= 0.5 x that text's size.
# The two sides of each comparison take turns sample by sample (bench_notes).
#
#   BUILD_DIR=build-bench bash bench/notes/run.sh
# Exits non-zero when a target is missed.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${BUILD_DIR:-build-bench}
bin="$BUILD_DIR/bench/notes/bench_notes"
[ -x "$bin" ] || { echo "missing $bin: cmake --build $BUILD_DIR --target bench_notes"; exit 1; }
command -v fdfind >/dev/null || { echo "fdfind is not installed (Debian package fd-find)"; exit 1; }
command -v rg >/dev/null || { echo "rg is not installed (Debian package ripgrep)"; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
corpus=$(/usr/bin/python3 bench/notes/make_tree.py "$tmp/root")
find "$tmp/root" -type f -exec cat {} + >/dev/null  # into the page cache
echo "tree: $(find "$tmp/root" -type f | wc -l) notes, $corpus bytes"
echo "load before: $(uptime)"
"$bin" "$tmp/root" --benchmark_out="$tmp/out.json" --benchmark_out_format=json
echo "load after: $(uptime)"

/usr/bin/python3 - "$tmp/out.json" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
# (name prefix, counter, bound, what)
targets = [
    ("BM_ListNotebooksVsFd", "ratio", 1.2, "list_notebooks / fdfind"),
    ("BM_SearchIndexedVsRg/quokka", "ratio", 1.0, "search_notes, index built / rg (quokka)"),
    ("BM_SearchIndexedVsRg/zh", "ratio", 1.0, "search_notes, index built / rg (袋鼠岛)"),
    ("BM_FirstSearchVsRg/quokka", "ratio", 2.0, "first search_notes / rg (quokka)"),
    ("BM_FirstSearchVsRg/zh", "ratio", 2.0, "first search_notes / rg (袋鼠岛)"),
    ("BM_FirstSearchVsRg/quokka", "index_per_corpus_byte", 2.5, "index heap / note bytes"),
    ("BM_SaveAsset32MiB", "peak_added_per_payload_byte", 0.5, "save_asset peak added / payload text"),
]
fail = 0
for prefix, counter, bound, what in targets:
    run = next((r for r in runs if r["name"].startswith(prefix + "/") or r["name"] == prefix), None)
    if run is None or run.get("error_occurred"):
        print(f"{what}: no result ({run.get('error_message') if run else 'not run'}) MISSED")
        fail = 1
        continue
    v = run[counter]
    extra = ""
    if counter == "ratio":
        extra = f" (ours {run['ours_ms']:.1f} ms, baseline {run['base_ms']:.1f} ms)"
    ok = v <= bound
    print(f"{what}: {v:.2f}{extra}, target <= {bound} {'ok' if ok else 'MISSED'}")
    fail |= not ok
sys.exit(fail)
PY
