# SPDX-License-Identifier: BSD-2-Clause
# 32-bit Windows (x86): Debian's g++-mingw-w64-i686-posix.
set(CMAKE_SYSTEM_PROCESSOR X86)
set(GNSSLINK_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
