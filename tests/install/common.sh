# SPDX-License-Identifier: BSD-2-Clause
# Shared steps of the install and package tests (sourced by sh: POSIX and
# `local`). The caller sets `scratch` to an empty folder of its own, and
# `source`, `build`, `cmake` and `cxx`.

fail() {
    echo "FAILED: $*" >&2
    exit 1
}

# Runs the rest of the test only with the tools it needs.
need() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null 2>&1 || fail "$tool is missing (scripts/install-deps installs it)"
    done
}

# Starts gnssbox-sim from BINDIR with a base "GPS1" on emulated Bluetooth and
# a rover "GPS2" on a pty at 9600 baud, a storage card whose pairing file
# names them, and the platform settings pointing there; the boxes and the
# library run ten times faster than in the field. Every run gets fresh boxes
# in a folder of its own under $scratch.
start_boxes() {
    local bindir=$1
    boxes=$(mktemp -d "$scratch/boxes-XXXXXX")
    mkdir -p "$boxes/radio" "$boxes/card/Program Files/VarnelGPS"
    # The pairing record: base address, rover address, base and rover cable
    # flags, then the two names in 12 UTF-16 units each, little-endian.
    /usr/bin/python3 -c '
import struct, sys
name = lambda text: text.ljust(12, "\0").encode("utf-16-le")
sys.stdout.buffer.write(struct.pack("<QQii", 0x001122334455, 0, 0, 1) + name("GPS1") + name("GPS2"))
' >"$boxes/card/Program Files/VarnelGPS/btaddrs"
    export GNSSLINK_TIME_SCALE=0.1
    "$bindir/gnssbox-sim" \
        --box "name=base,transport=bt:$boxes/radio:001122334455,btname=GPS1" \
        --box "name=rover,transport=pty,baud=9600,link=$boxes/com1" \
        >"$boxes/sim.out" 2>"$boxes/sim.err" &
    sim_pid=$!
    for _ in $(seq 100); do
        grep -q "^all boxes ready" "$boxes/sim.out" 2>/dev/null && break
        kill -0 "$sim_pid" 2>/dev/null || break
        sleep 0.1
    done
    grep -q "^all boxes ready" "$boxes/sim.out" || fail "gnssbox-sim did not start: $(cat "$boxes/sim.err")"
    export GNSSLINK_STORAGE_CARD="$boxes/card"
    export GNSSLINK_BLUETOOTH="emulated:$boxes/radio"
    export GNSSLINK_COM1="$boxes/com1"
    export GNSSLINK_KEY_FILE="$boxes/credentials.key"
    export GNSSLINK_UI=headless
}

stop_boxes() {
    if [ -n "${sim_pid:-}" ]; then
        kill "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
        sim_pid=
    fi
}

# Runs a consumer binary against the library in LIBDIR and gnssbox-sim from
# BINDIR: both links online, GGA from both, a clean unload.
run_consumer() {
    local consumer=$1 libdir=$2 bindir=$3
    start_boxes "$bindir"
    if ! LD_LIBRARY_PATH="$libdir" "$consumer" 60 >"$boxes/consumer.out" 2>&1; then
        stop_boxes
        fail "$consumer: $(cat "$boxes/consumer.out")"
    fi
    stop_boxes
    cat "$boxes/consumer.out"
    # It must have run the library it was meant to.
    LD_LIBRARY_PATH="$libdir" ldd "$consumer" | grep -F "libgnsslink.so.0 => $libdir/libgnsslink.so.0" >/dev/null ||
        fail "$consumer does not load $libdir/libgnsslink.so.0: $(LD_LIBRARY_PATH="$libdir" ldd "$consumer")"
}

# Builds the consumer with the CMake package found under PREFIX, into DIR.
build_cmake_consumer() {
    local prefix=$1 dir=$2
    "$cmake" -S "$source/tests/install/consumer" -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
        -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >"$dir.log" 2>&1 ||
        fail "configuring the CMake consumer: $(cat "$dir.log")"
    "$cmake" --build "$dir" >>"$dir.log" 2>&1 || fail "building the CMake consumer: $(cat "$dir.log")"
}

# Builds the consumer with pkg-config, gnsslink.pc found in PCDIR; SYSROOT is
# the folder the prefix named in gnsslink.pc lies under (a DESTDIR).
build_pkgconfig_consumer() {
    local pcdir=$1 sysroot=$2 output=$3 flags
    flags=$(PKG_CONFIG_LIBDIR="$pcdir" PKG_CONFIG_SYSROOT_DIR="$sysroot" pkg-config --cflags --libs gnsslink) ||
        fail "pkg-config finds no gnsslink in $pcdir"
    # shellcheck disable=SC2086
    "$cxx" -std=c++17 -Wall -Wextra -Wpedantic -Werror "$source/tests/install/consumer/consumer.cpp" $flags \
        -o "$output" || fail "building the pkg-config consumer with: $flags"
}

# Fails when a file under ROOT names the source or the build tree.
check_no_build_paths() {
    local root=$1 hits
    hits=$(grep -rlF -e "$source" -e "$build" "$root" || true)
    [ -z "$hits" ] || fail "installed files name the build tree: $hits"
}
