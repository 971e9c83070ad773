# What each target may include. Sources name headers from the top of the tree ("tables/value.h"),
# but the top itself is no include folder: a library exposes a folder of the build tree in which
# only its own headers resolve, so a file that includes a header of a library it does not link
# fails to build. A folder's subfolders are not exposed: platform/posix/*.h and platform/win32/*.h
# stay private to the back end, which includes them by their bare names (see platform/).
#
#   scaletest_expose_headers(<target> <PUBLIC|PRIVATE|INTERFACE> <folder> [WHOLE])
# exposes the headers at the top of <folder> (a path below the top of the tree) to <target>, and
# to whatever links it when PUBLIC. WHOLE exposes the folder with its subfolders (the tests' own
# helpers and fixtures).
function(scaletest_expose_headers target scope folder)
  cmake_parse_arguments(E "WHOLE" "" "" ${ARGN})
  # One folder per exposed folder, side by side: "tests" and "tests/support" must not nest.
  string(REPLACE "/" "_" flat ${folder})
  set(root ${CMAKE_BINARY_DIR}/include/${flat})
  get_property(made GLOBAL PROPERTY scaletest_exposed_${folder})
  if(NOT made)
    set_property(GLOBAL PROPERTY scaletest_exposed_${folder} TRUE)
    # Made again at every configuration, so that a header removed from the sources goes too.
    file(REMOVE_RECURSE ${root})
    get_filename_component(parent ${root}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    if(E_WHOLE)
      file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
    else()
      file(MAKE_DIRECTORY ${root}/${folder})
      # A header added later makes the build configure again (CONFIGURE_DEPENDS).
      file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.h)
      foreach(header ${headers})
        get_filename_component(name ${header} NAME)
        file(CREATE_LINK ${header} ${root}/${folder}/${name} SYMBOLIC)
      endforeach()
    endif()
  endif()
  # The build tree's folder only: an installed target finds the headers in the include tree
  # (cmake/Package.cmake).
  target_include_directories(${target} ${scope} $<BUILD_INTERFACE:${root}>)
endfunction()
