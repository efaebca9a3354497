#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# Runs inside the clean Debian 12 root of scripts/clean-root-test, which puts
# the packages in /gnsslink-test/packages/<arch>/ and this folder in
# /gnsslink-test/tests/install/: installs the library alone (no Qt may come
# with it) and the tools, whose console's dialogs then close at once with one
# line in the diagnostics; then the Qt view and -dev; builds the outside consumer
# with the CMake package and with pkg-config and runs both against
# gnssbox-sim; drives the Qt view through the installed library (offscreen);
# installs the FOREIGN library and -dev beside the native ones, cross-builds
# the consumer against them (both ways) and runs it under qemu-user; purges
# everything and checks that nothing is left.
# Usage: clean_root_test.sh NATIVE FOREIGN   (two dpkg architectures)
set -eu
native=$1 foreign=$2
source=/gnsslink-test build=/gnsslink-test/nonexistent cmake=cmake cxx=c++
. "$source/tests/install/common.sh"
need apt-get dpkg-query cmake ninja c++ pkg-config file python3
scratch=$(mktemp -d)
trap 'stop_boxes; rm -rf "$scratch"' EXIT
packages=$source/packages
multiarch=$(c++ -print-multiarch)
apt="apt-get -y -q -o Dpkg::Use-Pty=0 --no-install-recommends"
export DEBIAN_FRONTEND=noninteractive

# apt-get install with the size apt reports, e.g. "3 newly installed, 1,918 kB".
install() {
    local what=$1 log=$scratch/apt.log
    shift
    $apt install "$@" >"$log" 2>&1 || fail "apt-get install $what: $(tail -20 "$log")"
    echo "$what: $(sed -n 's/.* \([0-9]*\) newly installed.*/\1 packages/p' "$log"), $(sed -n 's/^After this operation, \(.*\) of additional disk space will be used.*/\1/p' "$log")"
}
installed() {
    [ "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null)" = installed ]
}

echo "--- the library alone, without its recommendations"
install "libgnsslink0 alone" "$packages/$native/libgnsslink0_"*"_$native.deb"
if dpkg-query -W -f='${binary:Package} ${db:Status-Status}\n' 'libqt6*' 2>/dev/null | grep " installed$"; then
    fail "libgnsslink0 brought Qt"
fi

echo "--- the tools, still without Qt"
install "gnsslink-tools" "$packages/$native/gnsslink-tools_"*"_$native.deb"
if dpkg-query -W -f='${binary:Package} ${db:Status-Status}\n' 'libqt6*' 2>/dev/null | grep " installed$"; then
    fail "gnsslink-tools brought Qt"
fi
# Two device assignments asked of the Qt view, which is not installed: both
# close at once, and the diagnostics say once why.
start_boxes /usr/bin
(sleep 1; echo d; sleep 1; echo d; sleep 1; echo q) |
    GNSSLINK_UI=qt GNSSLINK_LOG="file:$boxes/log" gnsslink-console >"$boxes/console.out" 2>"$boxes/console.err" ||
    fail "gnsslink-console without the Qt view: $(cat "$boxes/console.err")"
stop_boxes
[ "$(grep -c "d: done: device assignment closed" "$boxes/console.out")" = 2 ] ||
    fail "the device assignments did not close: $(cat "$boxes/console.out")"
[ "$(grep -c "the Qt dialog view could not be loaded" "$boxes/log")" = 1 ] ||
    fail "the diagnostics do not say once that the Qt view is missing: $(cat "$boxes/log")"
echo "without the view: dialogs closed at once, the diagnostics say so once"

echo "--- the Qt view and -dev"
install "libgnsslink0-qt, libgnsslink-dev" "$packages/$native/libgnsslink0-qt_"*"_$native.deb" \
    "$packages/$native/libgnsslink-dev_"*"_$native.deb"
apt-get check >/dev/null || fail "apt-get check: $(apt-get check 2>&1)"
man_path=/usr/share/man/man7/gnsslink.7.gz
[ "$(dpkg-query -S "$man_path" | cut -d: -f1)" = libgnsslink-dev ] || fail "gnsslink(7) is not in libgnsslink-dev"

echo "--- the consumers, built against /usr"
build_cmake_consumer /usr "$scratch/cmake-consumer"
run_consumer "$scratch/cmake-consumer/consumer" "/usr/lib/$multiarch" /usr/bin
build_pkgconfig_consumer "/usr/lib/$multiarch/pkgconfig" / "$scratch/pkgconfig-consumer"
run_consumer "$scratch/pkgconfig-consumer" "/usr/lib/$multiarch" /usr/bin

if [ -x "$source/qt_smoke_test" ]; then
    echo "--- the Qt view, from the installed library's private folder"
    mkdir -p "$scratch/shots" "$scratch/ld"
    LD_DEBUG=libs LD_DEBUG_OUTPUT="$scratch/ld/trace" QT_QPA_PLATFORM=offscreen GNSSLINK_UI=qt \
        "$source/qt_smoke_test" "$scratch/shots" "/usr/lib/$multiarch/libgnsslink.so.0" >"$scratch/qt.log" 2>&1 ||
        fail "the Qt smoke run on the installed library: $(tail -20 "$scratch/qt.log")"
    cat "$scratch/ld/trace"* | grep -F "calling init: /usr/lib/$multiarch/gnsslink0/libgnsslink-qt.so" >/dev/null ||
        fail "the Qt view was not loaded from /usr/lib/$multiarch/gnsslink0/"
    echo "the Qt view ran from /usr/lib/$multiarch/gnsslink0/libgnsslink-qt.so"
fi

echo "--- $foreign beside $native"
install "libgnsslink0:$foreign and libgnsslink-dev:$foreign" \
    "$packages/$foreign/libgnsslink0_"*"_$foreign.deb" "$packages/$foreign/libgnsslink-dev_"*"_$foreign.deb"
for package in libgnsslink0 libgnsslink0-qt libgnsslink-dev; do
    installed "$package:$native" || fail "$package:$native was removed by the $foreign packages"
done
installed "libgnsslink0:$foreign" && installed "libgnsslink-dev:$foreign" || fail "the $foreign packages are not installed"
apt-get check >/dev/null || fail "apt-get check: $(apt-get check 2>&1)"
foreign_multiarch=$(dpkg-query -L "libgnsslink0:$foreign" | sed -n 's|^/usr/lib/\([^/]*\)/libgnsslink\.so\.0$|\1|p')
for folder in "/usr/lib/$multiarch" "/usr/lib/$foreign_multiarch"; do
    [ -e "$folder/libgnsslink.so" ] || fail "$folder/libgnsslink.so dangles"
done
cross_cxx=$foreign_multiarch-g++
"$cross_cxx" -std=c++17 -Wall -Wextra -Werror "$source/tests/install/consumer/consumer.cpp" \
    $(PKG_CONFIG_LIBDIR="/usr/lib/$foreign_multiarch/pkgconfig" pkg-config --cflags --libs gnsslink) \
    -o "$scratch/consumer-$foreign" || fail "cross-building the pkg-config consumer for $foreign"
cmake -S "$source/tests/install/consumer" -B "$scratch/cmake-$foreign" -G Ninja -DCMAKE_SYSTEM_NAME=Linux \
    -DCMAKE_SYSTEM_PROCESSOR="${foreign_multiarch%%-*}" -DCMAKE_CXX_COMPILER="$cross_cxx" \
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >"$scratch/cmake-$foreign.log" 2>&1 &&
    cmake --build "$scratch/cmake-$foreign" >>"$scratch/cmake-$foreign.log" 2>&1 ||
    fail "cross-building the CMake consumer for $foreign: $(tail -20 "$scratch/cmake-$foreign.log")"
for program in "$scratch/consumer-$foreign" "$scratch/cmake-$foreign/consumer"; do
    file "$program" | grep -F ", ARM" >/dev/null || fail "$program is not for $foreign: $(file "$program")"
    start_boxes /usr/bin
    if ! "qemu-${foreign_multiarch%%-*}" "$program" 60 >"$boxes/consumer.out" 2>&1; then
        stop_boxes
        fail "$program under qemu-user: $(cat "$boxes/consumer.out")"
    fi
    stop_boxes
    echo "$foreign: $(cat "$boxes/consumer.out")"
done

echo "--- purge"
$apt purge "libgnsslink0:$native" "libgnsslink0:$foreign" >"$scratch/purge.log" 2>&1 ||
    fail "apt-get purge: $(tail -20 "$scratch/purge.log")"
$apt autoremove --purge >>"$scratch/purge.log" 2>&1 || fail "apt-get autoremove: $(tail -20 "$scratch/purge.log")"
left=$(dpkg-query -W -f='${binary:Package} ${db:Status-Abbrev}\n' '*gnsslink*' 2>/dev/null | grep -v " un *$" || true)
[ -z "$left" ] || fail "still known to dpkg after the purge: $left"
files=$(find / -xdev \( -path /proc -o -path /gnsslink-test -o -path "$scratch" \) -prune -o -name '*gnsslink*' -print)
[ -z "$files" ] || fail "left after the purge: $files"
echo "clean root test: passed"
