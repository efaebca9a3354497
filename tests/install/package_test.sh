#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# Checks the Debian packages scripts/package built for ARCH in PACKAGES:
# that debian/copyright names every third-party file of tests/data; each
# package's contents, control fields and dependencies, the copyright and
# changelog in each, the debug symbols, the hardening of every program and
# library (and that dpkg-buildflags reached every compile and link in BUILD),
# identical architecture-independent files across the architectures packaged
# so far (Multi-Arch: same); on the build machine's architecture it unpacks
# them into a scratch root and runs the outside consumer there, built with
# the packaged CMake package and with pkg-config.
# Usage: package_test.sh PACKAGES ARCH BUILD
set -eu
packages=$1 arch=$2 build=$(cd "$3" && pwd)
source=$(cd "$(dirname "$0")/../.." && pwd)
cmake=cmake cxx=c++
. "$source/tests/install/common.sh"
need dpkg-deb dpkg-parsechangelog dpkg-architecture hardening-check file pkg-config ldd ninja c++ cmake

scratch=$(mktemp -d "${TMPDIR:-/tmp}/gnsslink-package-XXXXXX")
trap 'stop_boxes; rm -rf "$scratch"' EXIT

deb_version=$(dpkg-parsechangelog -l "$source/debian/changelog" -S Version)
version=${deb_version%-*}
libdir=lib/$(dpkg-architecture -a"$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)

# Every third-party file of tests/data (a row of its folder's README that
# names a licence) is covered by a Files stanza of debian/copyright other
# than the project's own "*".
patterns=$(awk '/^Files:/ { sub(/^Files:/, ""); files = 1 } files && /^(Files:| )/ { print } !/^(Files:| )/ { files = 0 }' \
    "$source/debian/copyright" | tr ' ' '\n' | grep -v '^\*\?$' | grep -v '^$')
for readme in "$source"/tests/data/*/README.md; do
    folder=tests/data/$(basename "$(dirname "$readme")")
    for file in $(grep -E '^\| `[^`]+` \|.*\| *(BSD|MIT|Apache|GPL|LGPL|MPL|CC)[^|]* \|' "$readme" | sed 's/^| `\([^`]*\)`.*/\1/'); do
        covered=false
        for pattern in $patterns; do
            # shellcheck disable=SC2254
            case "$folder/$file" in $pattern) covered=true ;; esac
        done
        $covered || fail "debian/copyright has no Files stanza for $folder/$file (third-party, see $folder/README.md)"
    done
done

package() {
    name=$1
    deb="$packages/${name}_${deb_version}_$arch.deb"
    [ -f "$deb" ] || fail "no package $name for $arch: $(ls "$packages")"
    contents=$(dpkg-deb -c "$deb" | awk '{ print $6 }' | grep -v '/$')
    depends=$(dpkg-deb -f "$deb" Depends)
    echo "--- $name: $(dpkg-deb -f "$deb" Installed-Size) kB; Depends: $depends"
    [ "$(dpkg-deb -f "$deb" Version)" = "$deb_version" ] || fail "$name has not version $deb_version"
    [ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "$name is not for $arch"
    [ "$(dpkg-deb -f "$deb" Multi-Arch)" = "$2" ] || fail "$name is not Multi-Arch: $2"
    holds "share/doc/$name/copyright" "share/doc/$name/changelog.Debian.gz"
    dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/share/doc/$name/copyright" |
        grep -x "License: BSD-3-Clause" >/dev/null || fail "$name's copyright does not name the recordings' licence"
    [ -f "$packages/$name-dbgsym_${deb_version}_$arch.deb" ] || [ "$3" = no-debug ] ||
        fail "no debug symbols for $name ($name-dbgsym)"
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

package libgnsslink0 same
holds "$libdir/libgnsslink.so.$version" "$libdir/libgnsslink.so.0"
lacks "$libdir/libgnsslink\.so" "$libdir/gnsslink0/.*" "include/.*" "bin/.*" "share/man/.*"
depends_on libc6 libstdc\\+\\+6 libsodium23 libbluetooth3 libsystemd0
if echo "$depends" | grep -i qt; then fail "libgnsslink0 depends on Qt"; fi
[ "$(dpkg-deb -f "$deb" Recommends)" = libgnsslink0-qt ] || fail "libgnsslink0 does not recommend libgnsslink0-qt"
# shlibs without the Debian revision; ldconfig through the trigger, not a
# maintainer script; the symbols file ships.
dpkg-deb -I "$deb" shlibs | grep -x "libgnsslink 0 libgnsslink0 (>= $version)" >/dev/null ||
    fail "libgnsslink0 has no shlibs line for libgnsslink.so.0: $(dpkg-deb -I "$deb" shlibs)"
dpkg-deb -I "$deb" triggers | grep -x "activate-noawait ldconfig" >/dev/null || fail "libgnsslink0 has no ldconfig trigger"
if dpkg-deb -I "$deb" postinst 2>/dev/null | grep -F ldconfig; then fail "libgnsslink0 runs ldconfig from postinst"; fi
dpkg-deb -I "$deb" symbols | grep -x " _Z7DllLoadv@Base $version" >/dev/null || fail "libgnsslink0 has no symbols file"

package libgnsslink0-qt same
holds "$libdir/gnsslink0/libgnsslink-qt.so"
lacks "$libdir/libgnsslink\.so.*" "include/.*" "bin/.*"
depends_on "libgnsslink0 \\(= $deb_version\\)" libqt6widgets6

package libgnsslink-dev same no-debug
holds include/gnsslink/gnsslink.h "$libdir/libgnsslink.so" "$libdir/pkgconfig/gnsslink.pc" \
    "$libdir/cmake/gnsslink/gnsslinkConfig.cmake" "$libdir/cmake/gnsslink/gnsslinkConfigVersion.cmake" \
    "$libdir/cmake/gnsslink/gnsslinkTargets.cmake" share/man/man7/gnsslink.7.gz
lacks "$libdir/libgnsslink\.so\..*" "bin/.*" "share/man/man1/.*"
depends_on "libgnsslink0 \\(= $deb_version\\)"

package gnsslink-tools foreign
holds bin/gnssbox-sim bin/gnsslink-console bin/gnsslink-report bin/gnsslink-settings share/gnsslink/pygpsdata-RTCM3.rtcm3
lacks "lib/.*" "include/.*" "share/man/man7/.*"
depends_on "libgnsslink0 \\(= $deb_version\\)" libc6 libstdc\\+\\+6
# Every program has its page.
for program in $(echo "$contents" | sed -n 's|^\./usr/bin/||p'); do
    holds "share/man/man1/$program.1.gz"
done

echo "--- unpacked"
root=$scratch/root
for deb in "$packages"/*.deb; do dpkg-deb -x "$deb" "$root"; done
check_no_build_paths "$root"
grep -x "prefix=/usr" "$root/usr/$libdir/pkgconfig/gnsslink.pc" >/dev/null || fail "the packaged gnsslink.pc does not name /usr"

echo "--- hardening"
# dpkg-buildflags (hardening=+all) on every compile and link of the build.
flags=$(grep -E "^  FLAGS = " "$build/build.ninja") || fail "no compile in $build/build.ninja"
for flag in -D_FORTIFY_SOURCE=2 -fstack-protector-strong -Werror=format-security; do
    if echo "$flags" | grep -vF -e "$flag"; then fail "a compile in $build lacks $flag"; fi
done
links=$(grep -E "^  LINK_FLAGS = " "$build/build.ninja") || fail "no link in $build/build.ninja"
if echo "$links" | grep -vF -e "-Wl,-z,relro -Wl,-z,now"; then fail "a link in $build lacks RELRO and BIND_NOW"; fi
# Debian 12's dpkg-buildflags adds no -fcf-protection, so that check is off.
# The Qt view calls memcpy and memmove only through Qt's inline containers,
# on sizes the compiler cannot see, so no call takes the checked form although
# its compile has _FORTIFY_SOURCE (checked above): hardening-check cannot see
# fortification there.
for elf in $(find "$root/usr/bin" "$root/usr/lib" -type f \( -perm -u+x -o -name '*.so*' \) ! -path '*/debug/*'); do
    file -L "$elf" | grep -F ", stripped" >/dev/null || fail "not stripped: $elf"
    options=--nocfprotection
    case "$elf" in */libgnsslink-qt.so) options="$options --nofortify" ;; esac
    # shellcheck disable=SC2086
    hardening-check $options "$elf" >"$scratch/hardening" 2>&1 || fail "$(cat "$scratch/hardening")"
    id=$(file -L "$elf" | sed -n 's/.*BuildID\[sha1\]=\([0-9a-f]*\).*/\1/p')
    [ -f "$root/usr/lib/debug/.build-id/$(echo "$id" | cut -c1-2)/$(echo "$id" | cut -c3-).debug" ] ||
        fail "no debug symbols for $elf in the -dbgsym packages"
done

# Multi-Arch: same packages of every architecture hold the same files
# outside the multiarch folder (docs, header, man page), byte for byte.
for other in "$packages"/../*/; do
    other_arch=$(basename "$other")
    [ "$other_arch" = "$arch" ] && continue
    for name in libgnsslink0 libgnsslink0-qt libgnsslink-dev; do
        [ -f "$other/${name}_${deb_version}_$other_arch.deb" ] || continue
        for a in "$arch" "$other_arch"; do
            mkdir -p "$scratch/ma/$a"
            dpkg-deb -x "$packages/../$a/${name}_${deb_version}_$a.deb" "$scratch/ma/$a/$name"
            (cd "$scratch/ma/$a/$name" && find . -type f ! -path "./usr/lib/*" | sort | xargs md5sum) >"$scratch/ma/$a/$name.md5"
        done
        diff "$scratch/ma/$arch/$name.md5" "$scratch/ma/$other_arch/$name.md5" ||
            fail "$name differs between $arch and $other_arch outside the multiarch folder (both built from this tree?)"
        echo "$name: $arch and $other_arch share their other files"
    done
done

if [ "$arch" = "$(dpkg --print-architecture)" ]; then
    echo "--- the consumers on the unpacked packages"
    build_cmake_consumer "$root/usr" "$scratch/cmake-consumer"
    run_consumer "$scratch/cmake-consumer/consumer" "$root/usr/$libdir" "$root/usr/bin"
    build_pkgconfig_consumer "$root/usr/$libdir/pkgconfig" "$root" "$scratch/pkgconfig-consumer"
    run_consumer "$scratch/pkgconfig-consumer" "$root/usr/$libdir" "$root/usr/bin"
fi
echo "package test: $arch passed"
