#!/usr/bin/env bash
# wine_run.sh DEFAULT_PREFIX PROGRAM.exe [ARGS...]
# Runs a Windows program under Wine without a window, a dialog or debug chatter,
# and gives its standard output with this machine's line ends (a Windows text
# stream ends lines with CR LF, which CTest's test discovery and the output
# checks would otherwise see). Exits with the program's status.
# WINEPREFIX, when set, wins over DEFAULT_PREFIX (the build folder's own prefix).
set -u
export WINEPREFIX=${WINEPREFIX:-$1}
shift
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installer prompts; no display, so nothing can open a window.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
unset DISPLAY WAYLAND_DISPLAY
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64)
"$wine" "$@" | sed -u 's/\r$//'
exit "${PIPESTATUS[0]}"
