# The support library as a package for the suite's other programs: `cmake --install` puts the
# static libraries, their public headers and a CMake package (find_package(scaletest CONFIG),
# targets scaletest::platform, scaletest::tables ...) and a pkg-config file (scaletest.pc) under
# the prefix, all in the component "development". The headers keep the tree's names: a program
# writes #include "tables/tables.h" against <prefix>/include/scaletest. The back end's private
# headers (platform/posix, platform/win32) stay out, as they stay out of the build tree's folders.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# In the order a static link wants them: each before the libraries it uses.
set(scaletest_package_libraries seriallink config tables tables_text console platform)
set(scaletest_package_folders platform console tables config seriallink)
set(scaletest_package_include ${CMAKE_INSTALL_INCLUDEDIR}/scaletest)
set(scaletest_package_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/scaletest)

foreach(library ${scaletest_package_libraries})
  # Installed beside other software's libraries, a plain libconfig.a or libplatform.a would clash.
  set_target_properties(${library} PROPERTIES OUTPUT_NAME scaletest_${library} EXPORT_NAME ${library})
  target_include_directories(${library} INTERFACE $<INSTALL_INTERFACE:${scaletest_package_include}>)
  target_compile_features(${library} INTERFACE cxx_std_20)
endforeach()

install(TARGETS ${scaletest_package_libraries} EXPORT scaletestTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
foreach(folder ${scaletest_package_folders})
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.h)
  install(FILES ${headers} DESTINATION ${scaletest_package_include}/${folder} COMPONENT development)
endforeach()

install(EXPORT scaletestTargets NAMESPACE scaletest:: DESTINATION ${scaletest_package_cmake_dir}
  COMPONENT development)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/scaletestConfig.cmake.in
  ${CMAKE_BINARY_DIR}/package/scaletestConfig.cmake INSTALL_DESTINATION ${scaletest_package_cmake_dir})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/scaletestConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/scaletestConfig.cmake
  ${CMAKE_BINARY_DIR}/package/scaletestConfigVersion.cmake
  DESTINATION ${scaletest_package_cmake_dir} COMPONENT development)

# pkg-config: the prefix is found from where the file lies, so an install with --prefix or
# DESTDIR elsewhere than configured still gives the right folders.
file(RELATIVE_PATH scaletest_pc_to_prefix
  /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
set(scaletest_pc_libs "")
foreach(library ${scaletest_package_libraries})
  string(APPEND scaletest_pc_libs " -lscaletest_${library}")
endforeach()
configure_file(${CMAKE_SOURCE_DIR}/cmake/scaletest.pc.in ${CMAKE_BINARY_DIR}/package/scaletest.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/package/scaletest.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
