# nlohmann-json (Debian's nlohmann-json3-dev) writes the JSON records; it is header-only. A native
# build takes its CMake package. The Windows cross build finds no package for its target system
# and takes the build machine's header through a folder that holds it alone: the build machine's
# /usr/include itself must never come before the cross compiler's own headers.
#   include(cmake/Json.cmake)   defines nlohmann_json::nlohmann_json
if(TARGET nlohmann_json::nlohmann_json)
  return()
endif()
find_package(nlohmann_json 3.10 QUIET)
if(nlohmann_json_FOUND)
  return()
endif()
find_path(SCALETEST_JSON_INCLUDE nlohmann/json.hpp PATHS /usr/include NO_DEFAULT_PATH
  NO_CMAKE_FIND_ROOT_PATH)
if(NOT SCALETEST_JSON_INCLUDE)
  message(FATAL_ERROR "nlohmann/json.hpp is missing: apt-get install nlohmann-json3-dev")
endif()
set(SCALETEST_JSON_FOLDER ${CMAKE_BINARY_DIR}/include/nlohmann_json)
file(MAKE_DIRECTORY ${SCALETEST_JSON_FOLDER})
file(CREATE_LINK ${SCALETEST_JSON_INCLUDE}/nlohmann ${SCALETEST_JSON_FOLDER}/nlohmann SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${SCALETEST_JSON_FOLDER})
