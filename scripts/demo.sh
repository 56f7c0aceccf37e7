#!/usr/bin/env bash
# Builds WiretapHook and runs the profiling host's demo under Wine.
# Usage: scripts/demo.sh [build-dir]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=${1:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
export WIRETAP_BUILD_DIR=$PWD/$build
exec cmake/wine-run.sh "$build/bin/wiretap-host.exe" --dump-on "demo-target: checkpoint" "$build/bin/demo-target.exe"
