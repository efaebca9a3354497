# SPDX-License-Identifier: BSD-2-Clause
# The CMake package of gnsslink: the imported target gnsslink::gnsslink,
# the shared library with the include folder of gnsslink/gnsslink.h.
# Applications need nothing else: the library's own dependencies stay inside it.
include("${CMAKE_CURRENT_LIST_DIR}/gnsslinkTargets.cmake")
