# Cross build for 64-bit Windows with Debian's g++-mingw-w64-x86-64-posix (the
# POSIX threads flavour, which has std::thread). Programs are linked with
# their runtime libraries inside (-static), so they need no DLL beside them,
# and the tests run under Wine (package wine64, whose loader Debian installs
# outside PATH), headless, in a Wine prefix of their own in the build folder.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/cross_search_paths.cmake)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
find_program(TAVLIN_WINE64 wine64 PATHS /usr/lib/wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR env WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
    WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix ${TAVLIN_WINE64})
