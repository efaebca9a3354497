#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# The man pages render without a warning, and each program's man page
# describes every option (and gnssbox-sim's every box key) its --help lists.
# Usage: man_pages_test.sh MAN_FOLDER GNSSBOX_SIM GNSSLINK_CONSOLE GNSSLINK_REPORT GNSSLINK_SETTINGS
set -eu
man=$1 sim=$2 console=$3 report=$4 settings=$5
command -v groff >/dev/null 2>&1 || { echo "FAILED: groff is missing (scripts/install-deps installs it)" >&2; exit 1; }

for page in "$man/gnssbox-sim.1" "$man/gnsslink-console.1" "$man/gnsslink-report.1" "$man/gnsslink-settings.1" "$man/gnsslink.7"; do
    warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
    [ -z "$warnings" ] || { echo "FAILED: $page: $warnings" >&2; exit 1; }
done

# Options in the usage text and in the rendered page, e.g. "--time-scale",
# and the simulator's box keys, e.g. "drop_after=" (indented in the usage).
options() { grep -oE -- '--[a-z][a-z-]*' | sort -u; }
box_keys() { grep -oE '^  [a-z_]+=' | tr -d ' ' | sort -u; }
page_words() { groff -man -Tascii -P-cbou "$1" 2>/dev/null | grep -oE -- '--[a-z][a-z-]*|[a-z_]+=' | sort -u; }
# The words on standard input that the page ($1) lacks of its words ($2).
lacking() {
    status=0
    missing=$(grep -vxF -e "$2") || status=$?
    [ "$status" -le 1 ] || { echo "FAILED: grep" >&2; exit 1; }
    [ -z "$missing" ] || { echo "FAILED: $1 lacks $(echo $missing)" >&2; exit 1; }
}
"$sim" --help | options | lacking "$man/gnssbox-sim.1" "$(page_words "$man/gnssbox-sim.1")"
"$sim" --help | box_keys | lacking "$man/gnssbox-sim.1" "$(page_words "$man/gnssbox-sim.1")"
"$console" --help | options | lacking "$man/gnsslink-console.1" "$(page_words "$man/gnsslink-console.1")"
"$report" --help | options | lacking "$man/gnsslink-report.1" "$(page_words "$man/gnsslink-report.1")"
"$settings" --help | options | lacking "$man/gnsslink-settings.1" "$(page_words "$man/gnsslink-settings.1")"
echo "man pages: ok"
