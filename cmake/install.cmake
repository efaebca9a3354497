# SPDX-License-Identifier: BSD-2-Clause
# Install rules. Four components, one per Debian package (debian/*.install
# sorts the installed tree the same way):
#   runtime      libgnsslink.so.0                                libgnsslink0
#   qt           the Qt view module in the private folder        libgnsslink0-qt
#   development  the header, the unversioned link, gnsslink.pc,
#                the CMake package, gnsslink(7), the README       libgnsslink-dev
#   tools        the programs (gnssbox-sim, gnsslink-console,
#                gnsslink-report, gnsslink-settings), their man pages, the demo's
#                recording                                       gnsslink-tools
# Every destination is relative to the prefix, so `cmake --install --prefix`,
# DESTDIR and the packages all get the same layout.
include(CMakePackageConfigHelpers)

install(TARGETS gnsslink EXPORT gnsslinkTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    COMPONENT runtime
    NAMELINK_COMPONENT development)
if(TARGET gnsslink-qt)
  install(TARGETS gnsslink-qt
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/${GNSSLINK_PRIVATE_FOLDER}
    COMPONENT qt)
endif()

install(FILES ${CMAKE_SOURCE_DIR}/include/gnsslink/gnsslink.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/gnsslink COMPONENT development)
install(FILES ${CMAKE_SOURCE_DIR}/README.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT development)

# The CMake package: find_package(gnsslink 0.2) gives gnsslink::gnsslink.
set(GNSSLINK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/gnsslink)
install(EXPORT gnsslinkTargets NAMESPACE gnsslink::
  DESTINATION ${GNSSLINK_CMAKE_DIR} COMPONENT development)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/gnsslinkConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_SOURCE_DIR}/cmake/gnsslinkConfig.cmake
  ${CMAKE_BINARY_DIR}/gnsslinkConfigVersion.cmake
  DESTINATION ${GNSSLINK_CMAKE_DIR} COMPONENT development)

# gnsslink.pc names the prefix, which is known only when installing: the
# template gets everything else now and its prefix at install time.
set(GNSSLINK_PC_PREFIX "@GNSSLINK_PC_PREFIX@")
configure_file(${CMAKE_SOURCE_DIR}/cmake/gnsslink.pc.in ${CMAKE_BINARY_DIR}/gnsslink.pc.in @ONLY)
install(CODE "set(GNSSLINK_PC_TEMPLATE \"${CMAKE_BINARY_DIR}/gnsslink.pc.in\")
set(GNSSLINK_PC_DESTINATION \"${CMAKE_INSTALL_LIBDIR}/pkgconfig\")"
  COMPONENT development)
install(SCRIPT ${CMAKE_SOURCE_DIR}/cmake/install_pkgconfig.cmake COMPONENT development)
