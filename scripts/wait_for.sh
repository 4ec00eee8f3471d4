# Sourced by the scripts that start private sound servers.
#
# wait_for SECONDS CHECK ARGS...: runs CHECK every 50 ms until it succeeds
# (0) or SECONDS of wall time have passed (1); a busy machine only makes the
# wait longer, never shorter.
wait_for() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.05
  done
}
process_gone() { ! kill -0 "$1" 2>/dev/null; }
