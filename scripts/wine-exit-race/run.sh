#!/usr/bin/env bash
# Shows a crash of Wine at process exit: builds ExitWhileAThreadStarts.exe, runs it many times with
# busy loops beside it, and counts the runs that did not end with exit code 0 (SIGSEGV: 139), once as
# it is and once waiting for its threads to have started. Not part of CI: the count depends on the load.
# Usage: scripts/wine-exit-race/run.sh [runs] [busy loops]   (default: 600 runs, 12 busy loops)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
runs=${1:-600}
loops=${2:-12}
work=$(mktemp -d)
cleanup() {
  [ -f "$work/busy" ] && while read -r pid; do kill "$pid" 2>/dev/null || true; done <"$work/busy"
  rm -rf "$work"
}
trap cleanup EXIT
i686-w64-mingw32-g++-posix -O1 -static -o "$work/race.exe" "$here/ExitWhileAThreadStarts.cpp"
build=$(cd "${WIRETAP_BUILD_DIR:-$here/../../build}" && pwd)
. "$here/../../cmake/wine-env.sh"
wiretap_prefix_ready
wineserver -p 2>/dev/null || true  # a server of this prefix may be running already
# Started from subshells: the loops are no jobs of this shell, so waiting for the runs does not wait
# for them.
for _ in $(seq "$loops"); do
  ( sh -c 'while :; do :; done' & echo $! >>"$work/busy" )
done
for mode in plain wait; do
  arg=$([ "$mode" = wait ] && echo wait || true)
  for i in $(seq "$runs"); do
    (
      rc=0
      wine "$work/race.exe" $arg >/dev/null 2>&1 || rc=$?
      [ "$rc" = 0 ] || echo "$rc" >>"$work/failed-$mode"
    ) &
    while [ "$(jobs -r | wc -l)" -ge 6 ]; do sleep 0.02; done
  done
  wait
  failed=0
  [ -f "$work/failed-$mode" ] && failed=$(wc -l <"$work/failed-$mode")
  echo "exit-while-a-thread-starts mode=$mode runs=$runs loops=$loops failed=$failed"
done
