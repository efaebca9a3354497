#!/bin/sh
# Builds the Debian packages from the build tree as scripts/package does,
# checks each one's contents and dependencies with dpkg-deb, unpacks them
# into a scratch root and runs the outside consumer there again, built with
# the packaged CMake package and with pkg-config.
# Usage: package_test.sh BUILD SOURCE CMAKE CPACK CXX LIBDIR VERSION ARCH WITH_QT
set -eu
build=$1 source=$2 cmake=$3 cpack=$4 cxx=$5 libdir=$6 version=$7 arch=$8 with_qt=$9
. "$source/tests/install/common.sh"
need dpkg-deb dpkg-shlibdeps file pkg-config ldd ninja

scratch=$(mktemp -d "${TMPDIR:-/tmp}/gnsslink-package-XXXXXX")
trap 'stop_boxes; rm -rf "$scratch"' EXIT
"$cpack" --config "$build/CPackConfig.cmake" -B "$scratch/packages" >"$scratch/cpack.log" 2>&1 ||
    fail "cpack: $(cat "$scratch/cpack.log")"

deb_version=$version-1
package() {
    deb="$scratch/packages/${1}_${deb_version}_$arch.deb"
    [ -f "$deb" ] || fail "no package $1 for $arch: $(ls "$scratch/packages")"
    contents=$(dpkg-deb -c "$deb" | awk '{ print $6 }')
    depends=$(dpkg-deb -f "$deb" Depends)
    echo "--- $1: Depends: $depends"
    [ "$(dpkg-deb -f "$deb" Package)" = "$1" ] || fail "$deb is not $1"
    [ "$(dpkg-deb -f "$deb" Version)" = "$deb_version" ] || fail "$1 has not version $deb_version"
    [ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "$1 is not for $arch"
}
holds() {
    for file in "$@"; do
        echo "$contents" | grep -x "./usr/$file" >/dev/null || fail "$(basename "$deb") lacks /usr/$file"
    done
}
lacks() {
    for pattern in "$@"; do
        if echo "$contents" | grep -E "^\./usr/$pattern\$"; then fail "$(basename "$deb") holds /usr/$pattern"; fi
    done
}
# Each dependency by package name: what dpkg-shlibdeps found and what we ask.
depends_on() {
    for name in "$@"; do
        echo "$depends" | tr ',' '\n' | grep -E "^ *$name( |$)" >/dev/null || fail "$(basename "$deb") does not depend on $name"
    done
}

package libgnsslink0
holds "$libdir/libgnsslink.so.$version" "$libdir/libgnsslink.so.0"
lacks "$libdir/libgnsslink\.so" "include/.*" "bin/.*"
depends_on libc6 libstdc\\+\\+6 libsodium23 libbluetooth3 libsystemd0
if [ "$with_qt" = 1 ]; then
    holds "$libdir/gnsslink/libgnsslink-qt.so"
    depends_on libqt6widgets6
fi
dpkg-deb -I "$deb" shlibs | grep -x "libgnsslink 0 libgnsslink0 (>= $deb_version)" >/dev/null ||
    fail "libgnsslink0 has no shlibs line for libgnsslink.so.0: $(dpkg-deb -I "$deb" shlibs)"
dpkg-deb -I "$deb" postinst | grep -F ldconfig >/dev/null || fail "libgnsslink0 does not run ldconfig"

package libgnsslink-dev
holds include/gnsslink/gnsslink.h "$libdir/libgnsslink.so" "$libdir/pkgconfig/gnsslink.pc" \
    "$libdir/cmake/gnsslink/gnsslinkConfig.cmake" "$libdir/cmake/gnsslink/gnsslinkConfigVersion.cmake" \
    "$libdir/cmake/gnsslink/gnsslinkTargets.cmake"
lacks "$libdir/libgnsslink\.so\..*" "bin/.*"
depends_on "libgnsslink0 \\(= $deb_version\\)"

package gnsslink-tools
holds bin/gnssbox-sim bin/gnsslink-console bin/gnsslink-report share/man/man1/gnssbox-sim.1.gz \
    share/man/man1/gnsslink-console.1.gz share/man/man1/gnsslink-report.1.gz share/man/man7/gnsslink.7.gz \
    share/gnsslink/pygpsdata-RTCM3.rtcm3
lacks "lib/.*\.so.*" "include/.*"
depends_on "libgnsslink0 \\(= $deb_version\\)" libc6 libstdc\\+\\+6

echo "--- unpacked into a scratch root"
root=$scratch/root
for deb in "$scratch/packages"/*.deb; do dpkg-deb -x "$deb" "$root"; done
check_no_build_paths "$root"
for program in "$root/usr/bin/gnssbox-sim" "$root/usr/bin/gnsslink-console" "$root/usr/$libdir/libgnsslink.so.$version"; do
    file -L "$program" | grep -F ", stripped" >/dev/null || fail "not stripped: $program"
done
grep -x "prefix=/usr" "$root/usr/$libdir/pkgconfig/gnsslink.pc" >/dev/null || fail "the packaged gnsslink.pc does not name /usr"

build_cmake_consumer "$root/usr" "$scratch/cmake-consumer"
run_consumer "$scratch/cmake-consumer/consumer" "$root/usr/$libdir" "$root/usr/bin"
build_pkgconfig_consumer "$root/usr/$libdir/pkgconfig" "$root" "$scratch/pkgconfig-consumer"
run_consumer "$scratch/pkgconfig-consumer" "$root/usr/$libdir" "$root/usr/bin"
echo "package test: passed"
