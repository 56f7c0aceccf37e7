# Sourced by the Wine runners: the environment of a build tree's own Wine prefix, and its creation on
# first use (headless, quiet, no Mono or Gecko prompts). Expects $build, the build tree.
export WINEPREFIX=${WINEPREFIX:-$build/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export LANG=C.UTF-8 LC_ALL=C.UTF-8
export WINEARCH=win32

wiretap_prefix_ready() {
  [ -f "$WINEPREFIX/.wiretap-ready" ] && return 0
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/.wiretap-ready" ]; then
      wineboot -i >/dev/null 2>&1 || true
      wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
      wineserver -w
      touch "$WINEPREFIX/.wiretap-ready"
    fi
  ) 9>"$WINEPREFIX.lock"
}
