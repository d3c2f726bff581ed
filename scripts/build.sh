#!/usr/bin/env bash
# Configures and builds into a build folder: scripts/build.sh <dir> [cmake options...]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}; shift || true
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
else
  [ $# -eq 0 ] || cmake "$dir" "$@" >/dev/null
fi
jobs=$(nproc)
cmake --build "$dir" -j "$jobs"
