#!/usr/bin/env bash
# Compares one vault unlock (key derivation + decryption of a fresh vault)
# with the argon2 command-line tool deriving a key with the same parameters
# (Argon2id, 65536 KiB, 3 passes, 4 lanes, 32-byte output).
# Target: unlock time at most 1.05 x the tool's time.
# Usage: bench/vault/unlock_vs_argon2.sh [build-dir]   (default build-vault)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-vault}
bin=$(find "$build" -name bench_vault_unlock -type f | head -n1)
[ -x "$bin" ] || { echo "bench_vault_unlock not built in $build"; exit 2; }
command -v argon2 >/dev/null || { echo "argon2 tool missing (Debian package argon2)"; exit 2; }

runs=10
start=$(date +%s%N)
for _ in $(seq $runs); do
  printf '%s' 'benchmark password' | argon2 saltsaltsaltsalt -id -t 3 -k 65536 -p 4 -l 32 -r >/dev/null
done
tool_ms=$(( ($(date +%s%N) - start) / runs / 1000000 ))

ours_ms=$("$bin" --benchmark_filter=BM_UnlockVault --benchmark_format=json 2>/dev/null |
  python3 -c 'import json,sys; b=json.load(sys.stdin)["benchmarks"][0]; print(round(b["real_time"]))')

ratio=$(python3 -c "print(f'{$ours_ms/$tool_ms:.3f}')")
echo "argon2 tool: ${tool_ms} ms   vault unlock: ${ours_ms} ms   ratio: ${ratio} (target <= 1.05)"
python3 -c "import sys; sys.exit(0 if $ours_ms <= 1.05*$tool_ms else 1)"
