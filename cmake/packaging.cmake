# Debian packages from the install components, by CPack's DEB generator
# (scripts/package runs it):
#   libgnsslink0     runtime      the library and its Qt view module
#   libgnsslink-dev  development  header, unversioned link, gnsslink.pc, CMake package
#   gnsslink-tools   tools        gnssbox-sim, gnsslink-console, gnsslink-report, man pages
# The dependencies on other libraries come from dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME gnsslink)
set(CPACK_PACKAGE_VENDOR "gnsslink")
set(CPACK_PACKAGE_CONTACT "gnsslink developers <gnsslink@example.org>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The packages install under /usr, whatever prefix the build tree has. The
# install runs under DESTDIR with that prefix, so that gnsslink.pc names
# /usr and not the staging folder.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development tools)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The shlibs file of libgnsslink0 lets packages that link libgnsslink.so.0
# depend on it (the view module, having no SONAME, gets no line).
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

# The package architecture is the target's, also in a cross build, where
# dpkg would otherwise name the build machine's.
if(CMAKE_LIBRARY_ARCHITECTURE)
  execute_process(COMMAND dpkg-architecture -t ${CMAKE_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH
    OUTPUT_VARIABLE GNSSLINK_DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
else()
  execute_process(COMMAND dpkg --print-architecture
    OUTPUT_VARIABLE GNSSLINK_DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(GNSSLINK_DEB_ARCH)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${GNSSLINK_DEB_ARCH})
endif()
# dpkg-shlibdeps reads the target's architecture from the environment.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/cpack_options.cmake)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libgnsslink0)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "GNSS receiver links for surveying applications - library
gnsslink keeps a GNSS base and rover receiver connected over Bluetooth
RFCOMM or the serial port, runs receiver commands, hands their output to
the application, shows the device assignment and NTRIP dialogs and brings
RTK corrections from an NTRIP caster to a receiver through the GSM modem
of its receiver box.
.
This package holds the shared library and its Qt dialog view.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libgnsslink-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime)
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "GNSS receiver links for surveying applications - development files
The header gnsslink/gnsslink.h (C++17 and later), the pkg-config file
gnsslink.pc and the CMake package gnsslink (imported target
gnsslink::gnsslink) for building applications against libgnsslink.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME gnsslink-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
# The console loads the library with dlopen, which dpkg-shlibdeps cannot see.
set(CPACK_COMPONENT_TOOLS_DEPENDS runtime)
# str2str serves the demo's NTRIP corrections.
set(CPACK_DEBIAN_TOOLS_PACKAGE_SUGGESTS rtklib)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "GNSS receiver links for surveying applications - simulator and console
gnssbox-sim simulates GNSS receiver boxes (receiver, status lines, GSM
modem) on a pseudo-terminal or as emulated Bluetooth devices.
gnsslink-console is a terminal host for libgnsslink that shows both links
live and sends receiver commands; with --demo it runs on the simulator.
gnsslink-report draws what the console recorded as an HTML page or SVG.")

include(CPack)
