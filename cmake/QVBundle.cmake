# qv_add_bundle(<target> INFO <Info.plist> [RESOURCES <files...>])
# Copies the info file and resources into "<output name>.bundle/" beside the target's output
# (Info.plist and Resources/), at build time, whenever a source file changes. For a program
# that is where Bundle::main() looks; a library finds its bundle beside itself by the target name.
function(qv_add_bundle target)
  cmake_parse_arguments(A "" "INFO" "RESOURCES" ${ARGN})
  if(NOT A_INFO)
    message(FATAL_ERROR "qv_add_bundle(${target}): INFO is required")
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    get_target_property(dir ${target} RUNTIME_OUTPUT_DIRECTORY)
  else()
    get_target_property(dir ${target} LIBRARY_OUTPUT_DIRECTORY)
  endif()
  if(NOT dir)
    set(dir ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  set(bundle ${dir}/${name}.bundle)

  get_filename_component(info ${A_INFO} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  set(outputs ${bundle}/Info.plist)
  add_custom_command(OUTPUT ${bundle}/Info.plist
    COMMAND ${CMAKE_COMMAND} -E make_directory ${bundle}/Resources
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${info} ${bundle}/Info.plist
    DEPENDS ${info}
    COMMENT "Bundle info for ${target}"
    VERBATIM)
  foreach(resource IN LISTS A_RESOURCES)
    get_filename_component(source ${resource} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    get_filename_component(file ${resource} NAME)
    add_custom_command(OUTPUT ${bundle}/Resources/${file}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${bundle}/Resources
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${source} ${bundle}/Resources/${file}
      DEPENDS ${source}
      VERBATIM)
    list(APPEND outputs ${bundle}/Resources/${file})
  endforeach()
  add_custom_target(${target}_bundle DEPENDS ${outputs})
  add_dependencies(${target} ${target}_bundle)
  set_property(TARGET ${target} PROPERTY QV_BUNDLE_PATH ${bundle})
endfunction()
