#!/usr/bin/env bash
# Checks the built Windows setup program: PE32+ for x86-64, GUI subsystem,
# imports only from DLLs that Windows always takes from System32 (KnownDLLs:
# any other DLL, WinHTTP and comctl32 among them, would first be looked for in
# the program's own folder, so the program loads those at run time) and no
# delay-loaded ones, no resources at all (no .rsrc section, empty resource
# directory), at most 256 KiB. Unsigned (the bytes a build gives): no
# certificate table. With --signed (the file that ships): an Authenticode
# signature in the certificate table at the end of the file, after every
# section. Prints the import list and the size; exits 1 with every finding
# when one of them does not hold.
#
#   tools/check-windows-executable.sh [--signed] EXE
set -euo pipefail

signed=0
if [ $# -ge 1 ] && [ "$1" = "--signed" ]; then
  signed=1
  shift
fi
if [ $# -ne 1 ] || [ ! -f "$1" ]; then
  echo "usage: $0 [--signed] EXE" >&2
  exit 2
fi
exe=$1
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
allowed=(KERNEL32.DLL USER32.DLL GDI32.DLL SHELL32.DLL MSVCRT.DLL ADVAPI32.DLL)
largest=$((256 * 1024))

headers=$("$objdump" -p "$exe")
file_header=$("$objdump" -f "$exe")
sections=$("$objdump" -h "$exe")
findings=()

grep -Eq '^Magic[[:space:]]+020b[[:space:]]+\(PE32\+\)' <<<"$headers" ||
  findings+=("not PE32+ (optional header magic is not 020b)")
grep -Eq '^architecture: i386:x86-64,' <<<"$file_header" ||
  findings+=("not built for x86-64: $(grep -E '^architecture:' <<<"$file_header" || echo 'no architecture')")

subsystem=$(sed -nE 's/^Subsystem[[:space:]]+([0-9a-fA-F]+).*/\1/p' <<<"$headers")
[ "$subsystem" = "00000002" ] ||
  findings+=("subsystem is ${subsystem:-missing}, not Windows GUI (00000002)")

mapfile -t imports < <(sed -nE 's/^[[:space:]]*DLL Name: (.*)$/\1/p' <<<"$headers")
# Every Windows program imports from at least one DLL: an empty list means
# objdump showed none, and the check below would pass on nothing.
[ ${#imports[@]} -gt 0 ] || findings+=("shows no imported DLL, so its imports cannot be checked")
for dll in "${imports[@]}"; do
  upper=${dll^^}
  ok=0
  for a in "${allowed[@]}"; do [ "$upper" = "$a" ] && ok=1; done
  [ $ok -eq 1 ] || findings+=("imports from $dll, which is not one of ${allowed[*]}")
done
# objdump lists delay-loaded DLLs under their own heading only; the data
# directory entry tells whether there are any.
delay=$(sed -nE 's/^Entry d ([0-9a-fA-F]+) ([0-9a-fA-F]+) Delay Import Directory.*/\1 \2/p' <<<"$headers")
if [ -n "$delay" ] && [ "$delay" != "0000000000000000 00000000" ]; then
  findings+=("has a delay-load import directory ($delay)")
fi

if grep -Eq '^[[:space:]]*[0-9]+[[:space:]]+\.rsrc[[:space:]]' <<<"$sections"; then
  findings+=("has a .rsrc section")
fi
resources=$(sed -nE 's/^Entry 2 ([0-9a-fA-F]+) ([0-9a-fA-F]+) Resource Directory.*/\1 \2/p' <<<"$headers")
if [ -n "$resources" ] && [ "$resources" != "0000000000000000 00000000" ]; then
  findings+=("has a resource directory ($resources)")
fi

size=$(stat -c %s "$exe")
[ "$size" -le "$largest" ] || findings+=("is $size bytes, more than $largest")

# The certificate table's entry holds a file offset, not an address.
read -r table_offset table_size < <(
  sed -nE 's/^Entry 4 ([0-9a-fA-F]+) ([0-9a-fA-F]+) Security Directory.*/\1 \2/p' <<<"$headers"
  echo "- -")
if [ "$table_offset" = "-" ]; then
  findings+=("no certificate table entry in the data directory")
elif [ $signed -eq 0 ]; then
  [ $((16#$table_offset)) -eq 0 ] && [ $((16#$table_size)) -eq 0 ] ||
    findings+=("has a certificate table (a signed file?): check it with --signed")
else
  table_start=$((16#$table_offset))
  table_end=$((table_start + 16#$table_size))
  # Where the last section's data in the file ends.
  sections_end=0
  while read -r index _name section_size _vma _lma section_offset _rest; do
    [[ $index =~ ^[0-9]+$ ]] || continue
    end=$((16#$section_offset + 16#$section_size))
    [ "$end" -le "$sections_end" ] || sections_end=$end
  done <<<"$sections"
  if [ "$table_start" -eq 0 ] || [ $((16#$table_size)) -eq 0 ]; then
    findings+=("has no certificate table: not signed")
  elif [ "$table_end" -ne "$size" ] || [ "$table_start" -lt "$sections_end" ]; then
    findings+=("the certificate table ($table_start to $table_end) is not between the end of \
the sections ($sections_end) and the end of the file ($size)")
  fi
fi

echo "$exe"
echo "  size: $size bytes (limit $largest)"
echo "  imports: ${imports[*]:-none}"
if [ ${#findings[@]} -gt 0 ]; then
  for f in "${findings[@]}"; do echo "  FAIL: $f"; done
  exit 1
fi
if [ $signed -eq 1 ]; then
  echo "  ok: PE32+ x86-64, Windows GUI, KnownDLLs only, no resources, signature in the" \
    "certificate table"
else
  echo "  ok: PE32+ x86-64, Windows GUI, KnownDLLs only, no resources, unsigned"
fi
