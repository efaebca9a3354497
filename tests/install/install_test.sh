#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# Installs the build tree into a scratch DESTDIR under another prefix, then
# checks the installed tree as an application developer meets it: the
# versioned library and its links, an outside consumer built with the CMake
# package and with pkg-config and run against the installed library and
# gnssbox-sim, the installed console's demo, the Qt view module found in the
# library's private folder, --version, and no path of the build tree in any
# installed file.
# Usage: install_test.sh BUILD SOURCE CMAKE CXX CC LIBDIR VERSION [QT_SMOKE_TEST]
set -eu
build=$1 source=$2 cmake=$3 cxx=$4 cc=$5 libdir=$6 version=$7 qt_smoke_test=${8:-}
. "$source/tests/install/common.sh"
need pkg-config ldd readelf ninja

scratch=$(mktemp -d "${TMPDIR:-/tmp}/gnsslink-install-XXXXXX")
trap 'stop_boxes; rm -rf "$scratch"' EXIT
destdir=$scratch/root
prefix=/opt/gnsslink
root=$destdir$prefix

DESTDIR=$destdir "$cmake" --install "$build" --prefix "$prefix" --strip >"$scratch/install.log" 2>&1 ||
    fail "cmake --install: $(cat "$scratch/install.log")"

echo "--- layout"
major=${version%%.*}
for file in \
    "$libdir/libgnsslink.so.$version" "$libdir/libgnsslink.so.$major" "$libdir/libgnsslink.so" \
    include/gnsslink/gnsslink.h "$libdir/pkgconfig/gnsslink.pc" \
    "$libdir/cmake/gnsslink/gnsslinkConfig.cmake" "$libdir/cmake/gnsslink/gnsslinkConfigVersion.cmake" \
    "$libdir/cmake/gnsslink/gnsslinkTargets.cmake" \
    bin/gnssbox-sim bin/gnsslink-console bin/gnsslink-report share/gnsslink/pygpsdata-RTCM3.rtcm3 \
    share/man/man1/gnssbox-sim.1.gz share/man/man1/gnsslink-console.1.gz share/man/man1/gnsslink-report.1.gz \
    share/man/man7/gnsslink.7.gz \
    share/doc/gnsslink/README.md; do
    [ -e "$root/$file" ] || fail "not installed: $file"
done
[ "$(readlink "$root/$libdir/libgnsslink.so")" = "libgnsslink.so.$major" ] || fail "libgnsslink.so is not a link to the SONAME"
[ "$(readlink "$root/$libdir/libgnsslink.so.$major")" = "libgnsslink.so.$version" ] || fail "libgnsslink.so.$major is not a link to the library"
readelf -d "$root/$libdir/libgnsslink.so.$version" | grep -F "Library soname: [libgnsslink.so.$major]" >/dev/null ||
    fail "the SONAME is not libgnsslink.so.$major"
if [ -n "$qt_smoke_test" ]; then
    [ -e "$root/$libdir/gnsslink$major/libgnsslink-qt.so" ] || fail "the Qt view module is not in $libdir/gnsslink$major/"
fi
grep -x "prefix=$prefix" "$root/$libdir/pkgconfig/gnsslink.pc" >/dev/null || fail "gnsslink.pc does not name the prefix $prefix"
check_no_build_paths "$destdir"

echo "--- the header: C++17 yes, C no"
echo '#include <gnsslink/gnsslink.h>' >"$scratch/header.c"
if "$cc" -fsyntax-only -I"$root/include" "$scratch/header.c" >"$scratch/c.log" 2>&1; then
    fail "a C compiler accepts gnsslink.h"
fi
grep -F "C++ header" "$scratch/c.log" >/dev/null || fail "a C compiler gets no clear error: $(cat "$scratch/c.log")"

echo "--- the CMake package and its version"
# One project asks for each version in turn (the multiarch folder that holds
# the package is searched only with a language enabled).
mkdir -p "$scratch/versions"
cat >"$scratch/versions/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.16)
project(versions LANGUAGES CXX)
foreach(wanted 0.2 0.1 0.3 1.0)
  find_package(gnsslink ${wanted} QUIET)
  message(STATUS "gnsslink ${wanted}: ${gnsslink_FOUND}")
  unset(gnsslink_FOUND)
endforeach()
CMAKE
"$cmake" -S "$scratch/versions" -B "$scratch/versions/build" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_PREFIX_PATH="$root" >"$scratch/versions.log" 2>&1 || fail "the version probe: $(cat "$scratch/versions.log")"
found=$(sed -n 's/^-- gnsslink \([0-9.]*\): \(.*\)$/\1 \2/p' "$scratch/versions.log" | tr '\n' ' ')
[ "$found" = "0.2 1 0.1 1 0.3 0 1.0 0 " ] || fail "find_package(gnsslink VERSION) found: $found"
[ "$(PKG_CONFIG_LIBDIR="$root/$libdir/pkgconfig" pkg-config --modversion gnsslink)" = "$version" ] ||
    fail "pkg-config gives another version"

echo "--- consumers built with the CMake package and with pkg-config, run on the installed tree"
build_cmake_consumer "$root" "$scratch/cmake-consumer"
run_consumer "$scratch/cmake-consumer/consumer" "$root/$libdir" "$root/bin"
build_pkgconfig_consumer "$root/$libdir/pkgconfig" "$destdir" "$scratch/pkgconfig-consumer"
run_consumer "$scratch/pkgconfig-consumer" "$root/$libdir" "$root/bin"

echo "--- the installed programs"
[ "$("$root/bin/gnssbox-sim" --version)" = "gnssbox-sim $version" ] || fail "gnssbox-sim --version"
[ "$("$root/bin/gnsslink-console" --version)" = "gnsslink-console $version" ] || fail "gnsslink-console --version"
[ "$("$root/bin/gnsslink-report" --version)" = "gnsslink-report $version" ] || fail "gnsslink-report --version"
# The console finds the library, the simulator and the recording from its own
# folder: nothing on the command line.
mkdir "$scratch/recording"
GNSSLINK_TIME_SCALE=0.25 "$root/bin/gnsslink-console" --demo --seconds 12 --record "$scratch/recording" </dev/null \
    >"$scratch/console.out" 2>"$scratch/console.err" || fail "the installed console: $(cat "$scratch/console.err")"
# The installed report draws what the installed console recorded.
"$root/bin/gnsslink-report" "$scratch/recording" -o "$scratch/report.html" >"$scratch/report.out" 2>&1 ||
    fail "the installed report: $(cat "$scratch/report.out")"
grep -c 'class="receiver"' "$scratch/report.html" | grep -x 2 >/dev/null || fail "the report does not show both receivers"
for expected in "Base   BtOnline     0 s ago          GPS" "Rover  CableOnline  0 s ago          GPS" "unloaded"; do
    grep -F "$expected" "$scratch/console.out" >/dev/null || fail "the installed console's demo shows no \"$expected\": $(cat "$scratch/console.out" "$scratch/console.err")"
done
if grep -F "no recording" "$scratch/console.err"; then fail "the installed console does not find its recording"; fi

if [ -n "$qt_smoke_test" ]; then
    echo "--- the Qt view module, found beside the installed library"
    mkdir -p "$scratch/shots" "$scratch/ld"
    # The loader's trace names each library it starts ("calling init: PATH").
    LD_DEBUG=libs LD_DEBUG_OUTPUT="$scratch/ld/trace" QT_QPA_PLATFORM=offscreen GNSSLINK_UI=qt \
        "$qt_smoke_test" "$scratch/shots" "$root/$libdir/libgnsslink.so.0" >"$scratch/qt.log" 2>&1 ||
        fail "the Qt smoke run on the installed library: $(tail -20 "$scratch/qt.log")"
    loaded=$(cat "$scratch/ld/trace"* | sed -n 's/.*calling init: \(.*libgnsslink.*\)$/\1/p' | sort -u)
    echo "$loaded"
    echo "$loaded" | grep -x "$root/$libdir/libgnsslink.so.0" >/dev/null || fail "the installed library was not loaded"
    echo "$loaded" | grep -x "$root/$libdir/gnsslink$major/libgnsslink-qt.so" >/dev/null ||
        fail "the Qt view was not loaded from $libdir/gnsslink$major/"
    # The smoke run also loads the library it was given through a symbolic
    # link in a folder of its own (gone by now), to show the view is found
    # beside the library's real file.
    if echo "$loaded" | grep -v -e "^$root/" -e "/gnsslink-qt-link-[^/]*/libgnsslink\.so\.0\$"; then
        fail "a library of the build tree was loaded"
    fi
fi
echo "install test: passed"
