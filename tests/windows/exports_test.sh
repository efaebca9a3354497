#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# The export table of gnsslink.dll holds exactly the names of the .def, in
# their MSVC-decorated form, and the DLL needs nothing but system DLLs.
#   exports_test.sh OBJDUMP DLL DEF
set -eu
objdump="$1" dll="$2" def="$3"
expected="$(sed -n 's/^ *\(?[^=]*\)=.*/\1/p' "$def" | sort)"
actual="$("$objdump" -p "$dll" | sed -n 's/^\s*\[ *[0-9]*\] \(?.*\)$/\1/p' | sort)"
if [ "$expected" != "$actual" ]; then
    echo "exports differ from $def:" >&2
    echo "$actual" | diff -u /dev/stdin - <<EXPECTED >&2 || true
$expected
EXPECTED
    exit 1
fi
[ "$(echo "$expected" | wc -l)" -eq 13 ] || { echo "the .def does not list 13 names" >&2; exit 1; }
imports="$("$objdump" -p "$dll" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)"
for name in $imports; do
    case "$name" in
        kernel32.dll | msvcrt.dll | ws2_32.dll | bcrypt.dll | ole32.dll | user32.dll | gdi32.dll | comctl32.dll) ;;
        *) echo "gnsslink.dll imports $name, which is not a Windows system DLL" >&2; exit 1 ;;
    esac
done
echo "13 decorated exports; imports: $(echo $imports)"
