#!/usr/bin/env bash
# run_probe.sh EXPECTED_OUTPUT_FILE EXPECTED_STATUS PROGRAM [ARGS...]
# Runs a check program and compares its whole standard output byte for byte,
# and its exit status, with what is expected.
set -u
expected_file=$1 expected_status=$2
shift 2
actual=$(mktemp)
trap 'rm -f "$actual"' EXIT
"$@" >"$actual"
status=$?
ok=1
if ! cmp -s "$expected_file" "$actual"; then
  echo "standard output differs"
  echo "expected: $(od -c "$expected_file" | head -n 8)"
  echo "actual:   $(od -c "$actual" | head -n 8)"
  ok=0
fi
if [ "$status" -ne "$expected_status" ]; then
  echo "exit status: expected $expected_status, actual $status"
  ok=0
fi
[ "$ok" -eq 1 ]
