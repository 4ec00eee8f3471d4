#!/usr/bin/env bash
# export_table_test.sh PROGRAM: the program's export table lists the five
# ATRAC9 entry points, and no other function of the project's own. On Linux
# that is the dynamic symbol table; a Windows program (.exe) has its own table,
# read with MinGW-w64's objdump.
set -u
program=$1
case "$program" in
  *.exe)
    # Lines of the "[Ordinal/Name Pointer] Table" section: "[   0] Name".
    dump=$(x86_64-w64-mingw32-objdump -p "$program") || { echo "objdump failed on $program"; exit 1; }
    table=$(echo "$dump" | awk '/^\[Ordinal\/Name Pointer\] Table/ {on = 1; next}
                                 on && /^[ \t]*\[ *[0-9]+\]/ {print "0 T " $NF; next}
                                 on {on = 0}') ;;
  *) table=$(nm -D --defined-only "$program") || { echo "nm failed on $program"; exit 1; } ;;
esac
fail=0
for name in Atrac9GetHandle Atrac9ReleaseHandle Atrac9InitDecoder Atrac9Decode Atrac9GetCodecInfo; do
  echo "$table" | grep -qE " T $name\$" || { echo "missing from the export table: $name"; fail=1; }
done
own=$(echo "$table" | awk '$2 == "T" {print $3}' | grep -vE '^Atrac9(GetHandle|ReleaseHandle|InitDecoder|Decode|GetCodecInfo)$' | grep -E 'sound|anim|atrac9|kx' || true)
[ -z "$own" ] || { echo "also exported: $own"; fail=1; }
exit "$fail"
