# Read by cpack before it packages. dpkg-shlibdeps takes the architecture of
# the files it resolves from DEB_HOST_ARCH: the target's, also when cross
# building.
if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
  set(ENV{DEB_HOST_ARCH} "${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}")
endif()
