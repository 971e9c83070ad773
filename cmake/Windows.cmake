# The Windows tree (build-win): scaletest.exe, scalecfg.exe and the tests that run under Windows,
# through wine on Linux (the toolchain file sets it as CTest's emulator). GoogleTest is built from
# Debian's sources, since no Windows build of it is installed (it names its targets GTest::gtest and
# GTest::gtest_main itself).
if(NOT SCALETEST_TESTS)
  return()
endif()
enable_testing()
set(GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources for the Windows tests")
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
# GoogleTest's own code is not held to this project's warning flags.
add_subdirectory(${GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
target_compile_options(gtest PRIVATE -w)
target_compile_options(gtest_main PRIVATE -w)
include(cmake/Testing.cmake)
add_subdirectory(tests/windows)
