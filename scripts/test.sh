#!/usr/bin/env bash
# Builds WiretapHook, its companions, stand-ins and tests, then runs every test under Wine.
# Usage: scripts/test.sh [build-dir]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=${1:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)"
build=$(cd "$build" && pwd)

# One Wine server for the whole run: a server that shuts down between two test processes can drop the
# connection of the next one.
. cmake/wine-env.sh
wiretap_prefix_ready
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
# Wine's own background processes start with the first program and live as long as the server: start
# them now, detached from the output that ctest reads, or that output never ends.
wineboot >/dev/null 2>&1 </dev/null || true

cd "$build"
# Fails when a test fails or when no test ran.
ctest --output-on-failure --no-tests=error -j "$(nproc)"
