# SPDX-License-Identifier: BSD-2-Clause
# Windows build with Debian's mingw-w64 compilers of the posix thread model
# (only that model has std::thread and std::mutex), for
# GNSSLINK_MINGW_TRIPLET. Included by the per-architecture toolchain files.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${GNSSLINK_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${GNSSLINK_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${GNSSLINK_MINGW_TRIPLET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${GNSSLINK_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Test programs run under Wine (cmake/windows.cmake sets the emulator: the
# build tree's own prefix).
