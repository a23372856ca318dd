# For a cross toolchain file, after CMAKE_FIND_ROOT_PATH names the target's
# sysroot: libraries, headers and packages come from there only, programs
# (the build's own tools, the emulator) from the build machine.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
