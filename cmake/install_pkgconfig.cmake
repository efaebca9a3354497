# SPDX-License-Identifier: BSD-2-Clause
# Install-time step: writes gnsslink.pc for the prefix being installed to
# (CMAKE_INSTALL_PREFIX of this run: --prefix, or the package's /usr), under
# DESTDIR when one is set. GNSSLINK_PC_TEMPLATE and GNSSLINK_PC_DESTINATION
# come from the install rules.
set(GNSSLINK_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
file(READ "${GNSSLINK_PC_TEMPLATE}" template)
set(folder "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${GNSSLINK_PC_DESTINATION}")
message(STATUS "Installing: ${folder}/gnsslink.pc")
file(MAKE_DIRECTORY "${folder}")
file(CONFIGURE OUTPUT "${folder}/gnsslink.pc" CONTENT "${template}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${folder}/gnsslink.pc")
