# SPDX-License-Identifier: BSD-2-Clause
# gnsslink_program_launcher(TARGET OUT): sets OUT to the command that starts
# the program TARGET from a test or another program. Natively that is the
# program itself. In a cross build it is a small script that runs the program
# under the build's emulator (CMAKE_CROSSCOMPILING_EMULATOR), since a target
# program started with exec would not run on the build machine.
function(gnsslink_program_launcher target out)
  if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
    set(${out} "$<TARGET_FILE:${target}>" PARENT_SCOPE)
    return()
  endif()
  set(launcher ${CMAKE_BINARY_DIR}/launchers/${target})
  get_property(written GLOBAL PROPERTY GNSSLINK_LAUNCHER_${target})
  if(NOT written)
    # The emulator by its full path: tests start programs with a PATH of
    # their own (one without str2str, say).
    set(emulator ${CMAKE_CROSSCOMPILING_EMULATOR})
    list(POP_FRONT emulator emulator_program)
    find_program(GNSSLINK_EMULATOR_PROGRAM ${emulator_program} NO_CMAKE_FIND_ROOT_PATH)
    if(GNSSLINK_EMULATOR_PROGRAM)
      set(emulator_program ${GNSSLINK_EMULATOR_PROGRAM})
    endif()
    list(PREPEND emulator ${emulator_program})
    list(JOIN emulator " " emulator)
    file(GENERATE OUTPUT ${launcher}
      CONTENT "#!/bin/sh\nexec ${emulator} \"$<TARGET_FILE:${target}>\" \"$@\"\n"
      FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    set_property(GLOBAL PROPERTY GNSSLINK_LAUNCHER_${target} TRUE)
  endif()
  set(${out} ${launcher} PARENT_SCOPE)
endfunction()
