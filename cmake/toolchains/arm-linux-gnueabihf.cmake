# 32-bit ARM with hardware floating point (armhf): Debian's
# g++-arm-linux-gnueabihf, tests under qemu-arm.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(GNSSLINK_CROSS_TRIPLET arm-linux-gnueabihf)
set(GNSSLINK_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-multiarch.cmake)
