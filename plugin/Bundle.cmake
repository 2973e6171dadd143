# The VST 3 bundle: <build>/<name>.vst3/Contents/x86_64-linux/<name>.so, exporting only
# GetPluginFactory, ModuleEntry and ModuleExit, the only shared object in that folder (hosts take
# every one there for a plug-in), and the driver component copied to
# Contents/Resources/Driver/HalvexUSBBulk.driver: a name without ".so", so that hosts scanning
# the whole bundle do not take it for a plug-in (platform/PlugIn.h looks for it there).

# Below Contents/; the tests look for the copy by these too.
set(ZELK_BUNDLE_DRIVER_FOLDER "Resources/Driver" CACHE INTERNAL "")
set(ZELK_BUNDLE_DRIVER_NAME "HalvexUSBBulk.driver" CACHE INTERNAL "")

set(ZELK_DRIVER_TARGET "" CACHE STRING
    "Target of the driver component copied into the bundle; found by its output name when empty")

# zelk_find_driver_target(<var>): the driver/ target whose output is HalvexUSBBulk, or empty.
function(zelk_find_driver_target var)
  set(_found "")
  if(ZELK_DRIVER_TARGET)
    set(_found ${ZELK_DRIVER_TARGET})
  elseif(EXISTS ${PROJECT_SOURCE_DIR}/driver/CMakeLists.txt)
    get_property(_targets DIRECTORY ${PROJECT_SOURCE_DIR}/driver PROPERTY BUILDSYSTEM_TARGETS)
    foreach(_t IN LISTS _targets)
      get_target_property(_type ${_t} TYPE)
      get_target_property(_out ${_t} OUTPUT_NAME)
      if(_type MATCHES "SHARED_LIBRARY|MODULE_LIBRARY"
         AND (_out STREQUAL "HalvexUSBBulk" OR (NOT _out AND _t STREQUAL "HalvexUSBBulk")))
        set(_found ${_t})
      endif()
    endforeach()
  endif()
  set(${var} ${_found} PARENT_SCOPE)
endfunction()

# zelk_add_vst3_bundle(<target> NAME <name> SOURCES ... [LIBS ...] [DRIVER <target>])
# The SOURCES define the entry points; LIBS are linked in whole-program (static libraries).
# Without DRIVER the driver component is looked up with zelk_find_driver_target.
function(zelk_add_vst3_bundle tgt)
  cmake_parse_arguments(B "" "NAME;DRIVER" "SOURCES;LIBS" ${ARGN})
  if(NOT B_NAME OR NOT B_SOURCES)
    message(FATAL_ERROR "zelk_add_vst3_bundle: NAME and SOURCES are required")
  endif()
  set(_bundle "${PROJECT_BINARY_DIR}/${B_NAME}.vst3")
  set(_dir "${_bundle}/Contents/x86_64-linux")
  set(_resources "${_bundle}/Contents/Resources")
  set(_driver_dir "${_bundle}/Contents/${ZELK_BUNDLE_DRIVER_FOLDER}")
  set(_map "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/bundle.map")

  add_library(${tgt} MODULE ${B_SOURCES})
  target_link_libraries(${tgt} PRIVATE ${B_LIBS})
  zelk_target_defaults(${tgt})
  set_target_properties(${tgt} PROPERTIES
    OUTPUT_NAME "${B_NAME}"
    PREFIX ""
    SUFFIX ".so"
    LIBRARY_OUTPUT_DIRECTORY "${_dir}"
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS "${_map}"
    ZELK_BUNDLE_DIR "${_bundle}")
  target_link_options(${tgt} PRIVATE
    "LINKER:--version-script=${_map}"
    "LINKER:--no-undefined"
    "LINKER:-z,nodelete")

  if(NOT B_DRIVER)
    zelk_find_driver_target(B_DRIVER)
  endif()
  if(B_DRIVER)
    add_dependencies(${tgt} ${B_DRIVER})
    add_custom_command(TARGET ${tgt} POST_BUILD
      # A tree built with an older layout has a copy beside the module or in Resources/.
      COMMAND ${CMAKE_COMMAND} -E rm -f "${_dir}/$<TARGET_FILE_NAME:${B_DRIVER}>"
        "${_resources}/$<TARGET_FILE_NAME:${B_DRIVER}>"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${_driver_dir}"
      COMMAND ${CMAKE_COMMAND} -E copy_if_different "$<TARGET_FILE:${B_DRIVER}>"
        "${_driver_dir}/${ZELK_BUNDLE_DRIVER_NAME}"
      VERBATIM)
  else()
    # TODO: the driver component (output HalvexUSBBulk.so) joins the bundle once driver/ builds it.
    message(STATUS "${B_NAME}.vst3: no driver component target yet; bundle built without it")
  endif()
endfunction()
