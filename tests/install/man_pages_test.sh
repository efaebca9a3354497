#!/bin/sh
# The man pages render without a warning, and each program's man page
# describes every option its --help lists.
# Usage: man_pages_test.sh MAN_FOLDER GNSSBOX_SIM GNSSLINK_CONSOLE
set -eu
man=$1 sim=$2 console=$3
command -v groff >/dev/null 2>&1 || { echo "FAILED: groff is missing (scripts/install-deps installs it)" >&2; exit 1; }

for page in "$man/gnssbox-sim.1" "$man/gnsslink-console.1" "$man/gnsslink.7"; do
    warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
    [ -z "$warnings" ] || { echo "FAILED: $page: $warnings" >&2; exit 1; }
done

# Options in the usage text and in the rendered page, e.g. "--time-scale".
options() { grep -oE -- '--[a-z][a-z-]*' | sort -u; }
for pair in "$sim:gnssbox-sim.1" "$console:gnsslink-console.1"; do
    program=${pair%:*} page=$man/${pair#*:}
    documented=$(groff -man -Tascii -P-cbou "$page" 2>/dev/null | options)
    missing=$("$program" --help | options | grep -vxF "$documented" || true)
    [ -z "$missing" ] || { echo "FAILED: $page lacks $(echo $missing)" >&2; exit 1; }
done
echo "man pages: ok"
