# cmake -DNM=<nm> -DMODULE=<so> [-DDRIVER_FILE=<path>] -P check_bundle_exports.cmake
# The bundle's module must export exactly the three VST 3 entry points and be the only file
# named as a shared object in the bundle, and the driver component must be in the bundle when
# one is built.
if(DRIVER_FILE AND NOT EXISTS "${DRIVER_FILE}")
  message(FATAL_ERROR "driver component missing from the bundle: ${DRIVER_FILE}")
endif()
get_filename_component(folder "${MODULE}" DIRECTORY)
get_filename_component(bundle "${folder}/../.." ABSOLUTE)
file(GLOB_RECURSE objects "${bundle}/*.so")
if(NOT objects STREQUAL "${MODULE}")
  message(FATAL_ERROR "shared objects in the bundle besides the module: ${objects}")
endif()
execute_process(COMMAND ${NM} -D --defined-only "${MODULE}"
  OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${MODULE}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${out}")
set(names "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^.* " "" name "${line}")
  list(APPEND names "${name}")
endforeach()
list(SORT names)
if(NOT names STREQUAL "GetPluginFactory;ModuleEntry;ModuleExit")
  message(FATAL_ERROR "unexpected exports: ${names}")
endif()
message(STATUS "exports: ${names}")
