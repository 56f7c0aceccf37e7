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
wineserver -p || true # a server of this prefix that already runs serves the run as well
trap 'wineserver -k 2>/dev/null || true' EXIT
# Wine's own background processes start with the first program and live as long as the server: start
# them now, detached from the output that ctest reads, or that output never ends.
wineboot >/dev/null 2>&1 </dev/null || true

# Every test removes the files and folders it makes: what the user's temporary folder of the prefix
# holds after the run must be what it held before.
temp_listing() {
  local t
  for t in "$WINEPREFIX"/drive_c/users/*/Temp "$WINEPREFIX"/drive_c/users/*/AppData/Local/Temp; do
    if [ -d "$t" ]; then find "$t" -mindepth 1; fi
  done | sort
}
temp_before=$(temp_listing)

cd "$build"
# Fails when a test fails or when no test ran.
ctest --output-on-failure --no-tests=error -j "$(nproc)"

left=$(comm -13 <(echo "$temp_before") <(temp_listing))
if [ -n "$left" ]; then
  echo "The tests left these files in the temporary folder:" >&2
  echo "$left" >&2
  exit 1
fi
