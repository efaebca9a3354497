# SPDX-License-Identifier: BSD-2-Clause
# 64-bit Windows (x64): Debian's g++-mingw-w64-x86-64-posix, tests under wine.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(GNSSLINK_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
