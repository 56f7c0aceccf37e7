#!/usr/bin/env bash
# Builds WiretapHook, its companions, stand-ins and tests, then runs every test under Wine.
# Usage: scripts/test.sh [build-dir]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=${1:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)"
cd "$build"
# Fails when a test fails or when no test ran.
ctest --output-on-failure --no-tests=error -j "$(nproc)"
