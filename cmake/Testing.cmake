# scaletest_add_test(NAME <name> LABEL <unit|integration|e2e> SOURCES ... [LIBS ...] [TIMEOUT s])
# Every test binary gets GoogleTest, the shared main (tests/support/test_main.cpp) and the test
# helpers, and is registered with CTest under its label.
function(scaletest_add_test)
  cmake_parse_arguments(T "" "NAME;LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest testmain testsupport)
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  set_tests_properties(${T_NAME} PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "SCALETEST_BUILD_DIR=${CMAKE_BINARY_DIR};SCALETEST_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()

# The programs that ship from this tree: the product_symbols test (tests/integration/product)
# checks each of them for test code.
if(WIN32)
  set(SCALETEST_PRODUCT_PROGRAMS scaletest scalecfg)
else()
  set(SCALETEST_PRODUCT_PROGRAMS scaletest scalecfg scalesim)
endif()
