#!/usr/bin/env bash
# Runs a Windows program under Wine in the prefix that belongs to the build tree of the program
# (<build>/wineprefix), creating that prefix on first use.
set -euo pipefail

exe=$1
dir=$(cd "$(dirname "$exe")" && pwd)
build=${WIRETAP_BUILD_DIR:-}
if [ -z "$build" ]; then
  # The build tree is the nearest folder above the program that holds CMakeCache.txt.
  build=$dir
  while [ "$build" != / ] && [ ! -f "$build/CMakeCache.txt" ]; do build=$(dirname "$build"); done
  [ "$build" != / ] || build=$dir
fi

. "$(dirname "$0")/wine-env.sh"
wiretap_prefix_ready
exec wine "$@"
