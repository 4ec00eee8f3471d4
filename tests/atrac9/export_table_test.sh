#!/usr/bin/env bash
# export_table_test.sh PROGRAM: the program's dynamic symbol table lists the
# five ATRAC9 entry points, and no other function of the project's own.
set -u
program=$1
table=$(nm -D --defined-only "$program") || { echo "nm failed on $program"; exit 1; }
fail=0
for name in Atrac9GetHandle Atrac9ReleaseHandle Atrac9InitDecoder Atrac9Decode Atrac9GetCodecInfo; do
  echo "$table" | grep -qE " T $name\$" || { echo "missing from the export table: $name"; fail=1; }
done
own=$(echo "$table" | awk '$2 == "T" {print $3}' | grep -vE '^Atrac9(GetHandle|ReleaseHandle|InitDecoder|Decode|GetCodecInfo)$' | grep -E 'sound|anim|atrac9|kx' || true)
[ -z "$own" ] || { echo "also exported: $own"; fail=1; }
exit "$fail"
