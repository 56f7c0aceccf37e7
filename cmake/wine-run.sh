#!/usr/bin/env bash
# Runs a Windows program under Wine in the prefix that belongs to the build tree of the program
# (<build>/wineprefix), creating that prefix on first use: headless, quiet, no Mono or Gecko prompts.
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

export WINEPREFIX=${WINEPREFIX:-$build/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export LANG=C.UTF-8 LC_ALL=C.UTF-8
export WINEARCH=win32

if [ ! -f "$WINEPREFIX/.wiretap-ready" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  exec 9>"$WINEPREFIX.lock"
  flock 9
  if [ ! -f "$WINEPREFIX/.wiretap-ready" ]; then
    wineboot -i >/dev/null 2>&1 || true
    wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
    wineserver -w
    touch "$WINEPREFIX/.wiretap-ready"
  fi
  flock -u 9
  exec 9>&-
fi

exec wine "$@"
