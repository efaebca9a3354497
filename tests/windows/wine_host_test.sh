#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# Runs the MSVC-ABI host under Wine against gnssbox-sim (a native program of
# the Linux build): the base on emulated Bluetooth over TCP, the rover on a
# pty mapped to a COM port of the Wine prefix.
#   wine_host_test.sh startup WINE_RUN HOST SIM
#       the link start-up: both links online, NMEA read, command strings run
#   wine_host_test.sh ntrip WINE_RUN HOST SIM RECORDING
#       the rover's whole NTRIP flow through the script front end, against
#       RTKLIB's str2str on loopback
set -eu
task="$1" wine_run="$2" host="$3" sim="$4" recording="${5:-}"

if [ ! -x "$sim" ]; then
    echo "no gnssbox-sim at $sim: build the dev preset first (scripts/test does)" >&2
    exit 1
fi
work="$(mktemp -d "${TMPDIR:-/tmp}/gnsslink-wine-XXXXXX")"
pids=""
cleanup() {
    for pid in $pids; do kill "$pid" 2>/dev/null || true; done
    for pid in $pids; do wait "$pid" 2>/dev/null || true; done
    rm -f "$com_link"
    rm -rf "$work"
}
com_link=""
trap cleanup EXIT INT TERM

card="$work/card"
mkdir -p "$card/Program Files/VarnelGPS" "$work/bt"
# The pairing record: base 00:11:22:33:44:55 on Bluetooth, rover on the cable.
python3 - "$card/Program Files/VarnelGPS/btaddrs" "$task" <<'PY'
import struct, sys
names = lambda text: text.encode("utf-16-le").ljust(24, b"\0")
base, base_cable = (0x001122334455, 0) if sys.argv[2] == "startup" else (0, 0)
record = struct.pack("<QQii", base, 0, base_cable, 1) + names("GPS1" if base else "") + names("GPS2")
open(sys.argv[1], "wb").write(record)
PY

export GNSSLINK_TIME_SCALE=0.2
"$sim" --time-scale "$GNSSLINK_TIME_SCALE" \
    --box "name=GPS1,transport=bt-tcp:$work/bt:001122334455,btname=GPS1" \
    --box "name=GPS2,transport=pty,baud=9600,link=$work/rover-tty" >"$work/sim.out" 2>"$work/sim.err" &
pids="$pids $!"
for _ in $(seq 100); do
    grep -q "all boxes ready" "$work/sim.out" && break
    sleep 0.1
done
grep -q "all boxes ready" "$work/sim.out" || { cat "$work/sim.err" >&2; echo "gnssbox-sim did not start" >&2; exit 1; }

# A COM port of the prefix for the rover's pty: dosdevices/comN is the
# device Wine opens for COMN. Each run takes a number of its own.
prefix="${GNSSLINK_WINEPREFIX:-$(dirname "$wine_run")/wineprefix}"
"$wine_run" cmd /c exit >/dev/null 2>&1 || true  # the prefix exists from here on
for n in $(seq 20 99); do
    if ln -s "$work/rover-tty" "$prefix/dosdevices/com$n" 2>/dev/null; then
        com_link="$prefix/dosdevices/com$n"
        break
    fi
done
[ -n "$com_link" ] || { echo "no free COM port in $prefix" >&2; exit 1; }

export GNSSLINK_STORAGE_CARD="Z:$card"
export GNSSLINK_BLUETOOTH="emulated-tcp:Z:$work/bt"
export GNSSLINK_COM1="COM${com_link##*com}"
export GNSSLINK_KEY_FILE="Z:$work/credentials.key"
export GNSSLINK_HOST_WAIT_S=60
export GNSSLINK_HOST_TASK="$task"

if [ "$task" = ntrip ]; then
    port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
    password="wine$(od -An -N4 -tx4 /dev/urandom | tr -d ' ')"
    # str2str serves the recording, fed at a steady pace on its input.
    (while cat "$recording"; do sleep 1; done) | \
        str2str -out "ntripc://surveyor:$password@:$port/DEMO:Demo;RTCM 3.2;1005(1),1077(1);2;GPS;DEMO;ESP;40.42;-3.70;0;0;str2str;none;B;N;0;" \
        >/dev/null 2>&1 &
    pids="$pids $!"
    printf '<config>\r\n<current>\r\n<operator>0</operator>\r\n<server>0</server>\r\n<auth value="yes">\r\n<user>surveyor</user>\r\n<password>%s</password>\r\n</auth>\r\n</current>\r\n<operators>\r\n<op num=0>\r\n<name>internet</name>\r\n<server>internet</server>\r\n<user></user>\r\n<password></password>\r\n</op>\r\n</operators>\r\n<servers>\r\n<sv num=0>\r\n<name>Demo caster</name>\r\n<ip>127.0.0.1</ip>\r\n<port>%s</port>\r\n</sv>\r\n</servers>\r\n</config>\r\n' \
        "$password" "$port" >"$card/Program Files/VarnelGPS/ntripcfg.txt"
    cat >"$work/script" <<'SCRIPT'
dialog 105
wait 1026 "Demo caster"
click 1001
dialog 106
select 1024 "DEMO"
click 1001
message "GSM configurado correctamente" ok
SCRIPT
    export GNSSLINK_UI="script:Z:$work/script"
    export GNSSLINK_UI_TRANSCRIPT="Z:$work/transcript"
    export GNSSLINK_HOST_ROVER=4
else
    export GNSSLINK_HOST_BASE=2 GNSSLINK_HOST_ROVER=4
fi

status=0
( cd "$(dirname "$host")" && "$wine_run" "$host" ) || status=$?
if [ -f "$work/transcript" ]; then
    echo "--- dialog transcript"
    cat "$work/transcript"
fi
if [ "$status" -ne 0 ]; then
    echo "--- gnssbox-sim" >&2
    tail -20 "$work/sim.err" >&2
fi
exit "$status"
