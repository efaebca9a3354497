# SPDX-License-Identifier: BSD-2-Clause
# Embeds resources/dialogs.rc and the bitmaps it names into the library: the
# generator writes one C++ source of tables at build time.
# Debian's interpreter first: a python3 earlier on PATH may be another one.
find_program(GNSSLINK_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(GNSSLINK_PYTHON3 python3 REQUIRED)

set(GNSSLINK_RC ${CMAKE_SOURCE_DIR}/resources/dialogs.rc)
set(GNSSLINK_RC_GENERATOR ${CMAKE_SOURCE_DIR}/resources/embed_resources.py)
set(GNSSLINK_RESOURCES_CPP ${CMAKE_BINARY_DIR}/generated/resources_data.cpp)
file(GLOB GNSSLINK_BITMAPS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/bitmaps/*.bmp)

add_custom_command(
  OUTPUT ${GNSSLINK_RESOURCES_CPP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND ${GNSSLINK_PYTHON3} ${GNSSLINK_RC_GENERATOR} ${GNSSLINK_RC} ${GNSSLINK_RESOURCES_CPP}
  DEPENDS ${GNSSLINK_RC} ${GNSSLINK_RC_GENERATOR} ${GNSSLINK_BITMAPS}
  COMMENT "Embedding dialog templates and bitmaps"
  VERBATIM)
target_sources(gnsslink_objects PRIVATE ${GNSSLINK_RESOURCES_CPP})
