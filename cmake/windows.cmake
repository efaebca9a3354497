# SPDX-License-Identifier: BSD-2-Clause
# The Windows build: gnsslink.dll from the system's own code, the portable
# files of the platform layer and src/platform/win32/, with the thirteen
# exports under their MSVC-decorated names (src/platform/win32/*.def), the
# dialog templates of resources/dialogs.rc as real Windows resources, and the
# tests that run under Wine.

file(GLOB GNSSLINK_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/src/library/*.cpp
  ${CMAKE_SOURCE_DIR}/src/links/*.cpp
  ${CMAKE_SOURCE_DIR}/src/receiver/*.cpp
  ${CMAKE_SOURCE_DIR}/src/devices/*.cpp
  ${CMAKE_SOURCE_DIR}/src/gsm/*.cpp
  ${CMAKE_SOURCE_DIR}/src/ntrip/*.cpp
  ${CMAKE_SOURCE_DIR}/src/settings/*.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/win32/*.cpp)
# The files of the platform layer that call nothing of the operating system.
foreach(portable barrier bluez_util bt_inquiry card_paths clock conversation diagnostics_text rfcomm_sockets
    serial_ports standard_output text_conversions utf
    ui/dialog_model ui/headless_driver ui/resources ui/script ui/script_front_end)
  list(APPEND GNSSLINK_SOURCES ${CMAKE_SOURCE_DIR}/src/platform/${portable}.cpp)
endforeach()

add_library(gnsslink_objects OBJECT ${GNSSLINK_SOURCES})
target_include_directories(gnsslink_objects PUBLIC
  ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/src)
# Windows 7 and later (CancelIoEx, CNG, condition variables).
target_compile_definitions(gnsslink_objects PUBLIC GNSSLINK_BUILDING
  WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE _WIN32_WINNT=0x0601)
# The C and C++ run-times go into the DLL: it needs nothing but the system's
# DLLs.
target_link_libraries(gnsslink_objects PUBLIC ws2_32 bcrypt bthprops ole32 user32 gdi32 comctl32)
target_link_options(gnsslink_objects PUBLIC -static -static-libgcc -static-libstdc++)
include(${CMAKE_SOURCE_DIR}/resources/embed.cmake)

# x64 and x86 decorate pointer arguments differently: one .def each.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(GNSSLINK_DEF ${CMAKE_SOURCE_DIR}/src/platform/win32/gnsslink-x64.def)
else()
  set(GNSSLINK_DEF ${CMAKE_SOURCE_DIR}/src/platform/win32/gnsslink-x86.def)
endif()
# The dialog templates and bitmaps as real resources, for the dialog manager.
enable_language(RC)
set(GNSSLINK_WINDOWS_RC ${CMAKE_SOURCE_DIR}/src/platform/win32/gnsslink.rc)
set_source_files_properties(${GNSSLINK_WINDOWS_RC} PROPERTIES
  INCLUDE_DIRECTORIES ${CMAKE_SOURCE_DIR}/resources
  OBJECT_DEPENDS "${CMAKE_SOURCE_DIR}/resources/dialogs.rc;${GNSSLINK_BITMAPS}")
add_library(gnsslink SHARED $<TARGET_OBJECTS:gnsslink_objects> ${GNSSLINK_WINDOWS_RC} ${GNSSLINK_DEF})
target_link_libraries(gnsslink PRIVATE gnsslink_objects)
# gnsslink.dll, not libgnsslink.dll; no import library of GNU form.
set_target_properties(gnsslink PROPERTIES PREFIX "" IMPORT_PREFIX "")
target_link_options(gnsslink PRIVATE -Wl,--no-undefined)

if(GNSSLINK_BUILD_TESTS)
  # Windows programs of the tests run under Wine, in the build tree's prefix.
  configure_file(${CMAKE_SOURCE_DIR}/tests/windows/wine_run.sh.in ${CMAKE_BINARY_DIR}/wine-run
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE
    @ONLY)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)
  enable_testing()
  add_subdirectory(tests/windows)
endif()
