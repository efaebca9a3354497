#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# The names of a .def are the MSVC decorations of gnsslink.h's functions:
# clang, compiling them for the MSVC target of the architecture with MSVC's
# rules, must make exactly those names.
#   msvc_mangling_test.sh CLANG NM TARGET INCLUDE_DIR SOURCE DEF
set -eu
clang="$1" nm="$2" target="$3" include="$4" source="$5" def="$6"
object="$(mktemp)"
trap 'rm -f "$object"' EXIT
"$clang" --target="$target" -fms-compatibility -std=c++17 -I"$include" -c "$source" -o "$object"
made="$("$nm" "$object" | awk '$2 == "T" && $3 ~ /^\?/ {print $3}' | sort)"
listed="$(sed -n 's/^ *\(?[^=]*\)=.*/\1/p' "$def" | sort)"
if [ "$made" != "$listed" ]; then
    echo "$def does not list the MSVC names of gnsslink.h for $target:" >&2
    printf '%s\n' "$listed" >"$object.listed"
    printf '%s\n' "$made" | diff -u "$object.listed" - >&2 || true
    rm -f "$object.listed"
    exit 1
fi
echo "$(printf '%s\n' "$made" | wc -l) names match the MSVC decoration for $target"
