#!/usr/bin/env bash
# wine_run.sh DEFAULT_PREFIX PROGRAM.exe [ARGS...]
# Runs a Windows program under Wine without a window, a dialog or debug chatter,
# and gives its standard output with this machine's line ends (a Windows text
# stream ends lines with CR LF, which CTest's test discovery and the output
# checks would otherwise see). Exits with the program's status, with the two
# exceptions below.
# WINEPREFIX, when set, wins over DEFAULT_PREFIX (the build folder's own prefix).
#
# On a busy machine Wine now and then fails to start a program at all: it ends
# at once with a failure status and without a byte on either output. A
# GoogleTest program (run with --gtest_*) always prints before it tests
# anything, so such a silent failure of one is a start that did not happen: it
# is tried once more, with a line on standard error that says so. Other
# programs may fail silently on purpose and are never run twice.
set -u
export WINEPREFIX=${WINEPREFIX:-$1}
shift
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installer prompts; no display, so nothing can open a window.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
unset DISPLAY WAYLAND_DISPLAY
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64)

printed=$(mktemp) complained=$(mktemp)
trap 'rm -f "$printed" "$complained"' EXIT
run() {
  # Standard error is handed on once the program has ended.
  "$wine" "$@" 2>"$complained" | sed -u 's/\r$//' | tee "$printed"
  local status=${PIPESTATUS[0]}
  sed 's/\r$//' "$complained" >&2
  return "$status"
}

run "$@"
status=$?
gtest=0
for arg in "$@"; do
  case "$arg" in --gtest_*) gtest=1 ;; esac
done
if [ "$gtest" -eq 1 ] && [ "$status" -ne 0 ] && [ ! -s "$printed" ] && [ ! -s "$complained" ]; then
  echo "wine_run.sh: $1 ended with status $status before printing anything; starting it once more" >&2
  run "$@"
  status=$?
fi
# Wine's exit status for a program that died of an unhandled exception (a
# crash) is sometimes 0, so that a crashing test would pass; the report Wine
# writes on standard error at such a death is what tells.
if [ "$status" -eq 0 ] && grep -q '^wine: Unhandled' "$complained"; then
  echo "wine_run.sh: $1 died of an unhandled exception (see above) but ended with status 0; failing it" >&2
  status=1
fi
exit "$status"
