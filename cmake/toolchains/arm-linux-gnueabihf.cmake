# SPDX-License-Identifier: BSD-2-Clause
# 32-bit ARM with hardware floating point (armhf): Debian's
# g++-arm-linux-gnueabihf, tests under qemu-arm.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(GNSSLINK_CROSS_TRIPLET arm-linux-gnueabihf)
set(GNSSLINK_QEMU qemu-arm)
# GCC notes every by-value passing of a 64-bit-aligned type that changed in
# GCC 7.1; everything here is built by one compiler, so that cannot matter.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)
include(${CMAKE_CURRENT_LIST_DIR}/debian-multiarch.cmake)
