#!/usr/bin/env bash
# Builds WiretapHook and runs the profiling host's two demos under Wine.
# Usage: scripts/demo.sh [build-dir]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=${1:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
export WIRETAP_BUILD_DIR=$PWD/$build
# The sample signature database names the hooked calls in the dumps (Wine sees / as drive Z:).
database="Z:$(cd "$build/bin/sigbase" && pwd)"
cmake/wine-run.sh "$build/bin/wiretap-host.exe" --database "$database" --dump-on "demo-target: checkpoint" "$build/bin/demo-target.exe"
# Then the VCL-style memory manager's blocks: counters, leaks and a damaged guard.
echo
exec cmake/wine-run.sh "$build/bin/wiretap-host.exe" --database "$database" --no-extensions --memory-tracking on --guard-bytes on \
    "$build/bin/vcl-demo.exe" 4
