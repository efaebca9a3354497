# Install rules. Three components, one per Debian package:
#   runtime      libgnsslink.so.0 and its Qt view module
#   development  the header, the unversioned link, gnsslink.pc, the CMake package
#   tools        gnssbox-sim, gnsslink-console, gnsslink-report, the demo's recording, man pages
# Every destination is relative to the prefix, so `cmake --install --prefix`,
# DESTDIR and the packages all get the same layout.
include(CMakePackageConfigHelpers)

# Everything the install rules take, without the tests (scripts/package).
add_custom_target(shipped)
add_dependencies(shipped gnsslink gnssbox-sim gnsslink-console gnsslink-report gnsslink-man)
if(TARGET gnsslink-qt)
  add_dependencies(shipped gnsslink-qt)
endif()

install(TARGETS gnsslink EXPORT gnsslinkTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    COMPONENT runtime
    NAMELINK_COMPONENT development)
if(TARGET gnsslink-qt)
  install(TARGETS gnsslink-qt
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/${GNSSLINK_PRIVATE_FOLDER}
    COMPONENT runtime)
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
