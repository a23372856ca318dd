# GoogleTest for the C++ tests: the installed one, or one built here from its
# sources with this build's compiler when TAVLIN_GTEST_SOURCE_DIR names them
# (a cross build, which cannot link the host's libraries, points it at
# Debian's /usr/src/googletest). Sets TAVLIN_GTEST_FOUND.
set(TAVLIN_GTEST_SOURCE_DIR "" CACHE PATH "GoogleTest sources to build with this compiler (empty: find an installed GoogleTest)")
if(TAVLIN_GTEST_SOURCE_DIR)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  # The tests link the same C run-time library as the code they test.
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(${TAVLIN_GTEST_SOURCE_DIR} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  if(NOT TARGET GTest::gtest_main)
    add_library(GTest::gtest_main ALIAS gtest_main)
  endif()
  set(TAVLIN_GTEST_FOUND TRUE)
else()
  find_package(GTest QUIET)
  set(TAVLIN_GTEST_FOUND ${GTest_FOUND})
endif()

# A cross build runs its tests through an emulator, so they are listed when
# ctest runs rather than when they are linked.
if(CMAKE_CROSSCOMPILING)
  set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
endif()
