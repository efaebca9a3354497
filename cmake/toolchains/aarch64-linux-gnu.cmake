# SPDX-License-Identifier: BSD-2-Clause
# 64-bit ARM (arm64): Debian's g++-aarch64-linux-gnu, tests under qemu-aarch64.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(GNSSLINK_CROSS_TRIPLET aarch64-linux-gnu)
set(GNSSLINK_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-multiarch.cmake)
