#!/bin/sh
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
expect fail src/extra/new_folder.cpp       '#include <cstring>'

if [ "$failures" -ne 0 ]; then
    echo "$failures case(s) of the layering check went wrong"
    exit 1
fi
echo "layering check: every case as expected"
