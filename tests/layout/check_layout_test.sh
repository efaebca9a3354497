#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# The layering check catches what it is there for: each planted include or
# call below must make scripts/check-layout fail on a copy of the tree, and
# the allowed ones must leave it passing.
set -eu
repo="$1"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

# expect ok|fail FILE LINE: plants LINE at the top of FILE in a fresh copy.
expect() {
    want="$1" file="$2" line="$3"
    rm -rf "$scratch/tree"
    mkdir -p "$scratch/tree/scripts"
    cp -R "$repo/src" "$scratch/tree/src"
    cp "$repo/scripts/check-layout" "$scratch/tree/scripts/"
    mkdir -p "$(dirname "$scratch/tree/$file")"
    { echo "$line"; cat "$scratch/tree/$file" 2>/dev/null || true; } > "$scratch/tree/$file.new"
    mv "$scratch/tree/$file.new" "$scratch/tree/$file"
    if "$scratch/tree/scripts/check-layout" >/dev/null 2>&1; then got=ok; else got=fail; fi
    if [ "$got" != "$want" ]; then
        echo "FAILED: $file with '$line': expected $want, got $got"
        failures=$((failures + 1))
    fi
}

expect ok   src/links/link_io.cpp          '#include <cstring>'
expect ok   src/settings/settings_file.cpp '#include "ntrip/source_table.h"'
expect ok   src/library/library.cpp        '#include "settings/ntrip_settings.h"'
expect ok   src/platform/serial.cpp        '#include <termios.h>'
expect fail src/links/link_io.cpp          '#include "ntrip/source_table.h"'
expect fail src/links/link_io.cpp          '#include "library/library.h"'
expect fail src/gsm/modem_channel.cpp      '#include "ntrip/base64.h"'
expect fail src/receiver/data_read.cpp     '#include "devices/device_search.h"'
expect fail src/platform/clock.cpp         '#include "links/link_table.h"'
expect fail src/ntrip/base64.cpp           '#include "settings/ntrip_settings.h"'
expect fail src/receiver/data_read.cpp     '#include <thread>'
expect fail src/devices/device_search.cpp  '#include <fstream>'
expect fail src/settings/settings_file.cpp '#include <filesystem>'
expect fail src/gsm/modem_channel.cpp      '#include <unistd.h>'
expect fail src/gsm/modem_channel.cpp      'static void f() { std::printf("x"); }'
expect fail src/ntrip/base64.cpp           'static const char* v = getenv("HOME");'
expect fail src/links/link_io.cpp          '#include "platform/test_support.h"'
expect fail src/ntrip/correction_stream.cpp '#include "links/test_support.h"'
# Files, programs and the end of the process.
expect fail src/gsm/modem_channel.cpp      'static void f() { popen("ls", "r"); }'
expect fail src/gsm/modem_channel.cpp      'static void f() { fdopen(1, "w"); }'
expect fail src/gsm/modem_channel.cpp      'static void f() { dprintf(2, "x"); }'
expect fail src/settings/settings_file.cpp 'static void f() { std::remove("ntripcfg.txt"); }'
expect fail src/settings/settings_file.cpp 'static void f(const char* p) { remove(p); }'
expect fail src/settings/settings_file.cpp 'static void f() { std::rename("a", "b"); }'
expect fail src/library/library.cpp        'static void f() { std::exit(1); }'
expect fail src/library/library.cpp        'static void f() { std::abort(); }'
expect ok   src/links/link_io.cpp          'static void f(std::vector<int>& v) { v.erase(std::remove(v.begin(), v.end(), 0), v.end()); }'
# Include paths count as the compiler resolves them.
expect fail src/links/link_io.cpp          '#include "platform/../platform/test_support.h"'
expect fail src/links/link_io.cpp          '#include "./../platform/test_support.h"'
expect fail src/links/link_io.cpp          '#include "platform/../ntrip/base64.h"'
expect fail src/links/link_io.cpp          '#include "../ntrip/base64.h"'
expect fail src/links/link_io.cpp          '#include "../../include/gnsslink/gnsslink.h"'
expect ok   src/ntrip/base64.cpp           '#include "../links/link_table.h"'
expect ok   src/links/link_io.cpp          '#include "./link_table.h"'
# Comments and strings are no code; the code around them is.
q="'"
expect ok   src/gsm/modem_channel.cpp      '// printf("x") would write to standard output'
expect ok   src/gsm/modem_channel.cpp      '/* std::exit(1); */ static int x = 0;'
expect ok   src/gsm/modem_channel.cpp      'static const char* s = "std::abort() \" getenv(";'
expect ok   src/gsm/modem_channel.cpp      "static const char c = ${q}\"${q}; static const char* s = \"popen(\";"
expect ok   src/gsm/modem_channel.cpp      'static const char* r = R"x(printf("x"))x";'
expect ok   src/gsm/modem_channel.cpp      "static const long n = 1${q}000; static const char* s = \"exit(1)\";"
expect ok   src/gsm/modem_channel.cpp      '// #include <thread>'
expect fail src/gsm/modem_channel.cpp      '/* a note */ static void f() { std::abort(); }'
expect fail src/gsm/modem_channel.cpp      'static const char* s = "x"; static void f() { exit(0); }'
expect fail src/gsm/modem_channel.cpp      'static const char* r = R"(a)"; static void f() { puts(r); }'
expect fail src/extra/new_folder.cpp       '#include <cstring>'

if [ "$failures" -ne 0 ]; then
    echo "$failures case(s) of the layering check went wrong"
    exit 1
fi
echo "layering check: every case as expected"
