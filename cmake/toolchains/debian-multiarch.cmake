# SPDX-License-Identifier: BSD-2-Clause
# Cross build with Debian's own cross compiler for GNSSLINK_CROSS_TRIPLET and
# the target's libraries from multiarch (dpkg --add-architecture; the -dev
# packages with the :arch suffix). Included by the per-target toolchain files.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${GNSSLINK_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${GNSSLINK_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${GNSSLINK_CROSS_TRIPLET})

# Only the target's pkg-config files, never the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${GNSSLINK_CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Target programs run under qemu-user, which finds the target's dynamic
# loader and libraries where multiarch puts them (/lib/<triplet>, with
# libstdc++6:<arch>). No -L /usr/<triplet>: that folder's loader is the cross
# toolchain's build of the C library, which does not match the multiarch
# libc.so.6 it would load, and the first new thread then hangs or crashes.
# ctest and test discovery prefix this; programs that tests start go through
# launchers (cmake/program_launcher.cmake).
set(CMAKE_CROSSCOMPILING_EMULATOR ${GNSSLINK_QEMU})
