# What every plug-in binary shares: hidden symbols and, on Linux, the export list
# in exports.map beside the calling CMakeLists.txt (not even what the static
# libraries bring along is exported). Outside sanitizer builds every symbol must
# resolve; a sanitizer's runtime comes from the loading program.
function(mb2_plugin_exports target)
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden
                                             VISIBILITY_INLINES_HIDDEN ON)
  if(WIN32 OR APPLE)
    return()
  endif()
  set(map "${CMAKE_CURRENT_SOURCE_DIR}/exports.map")
  target_link_options(${target} PRIVATE "LINKER:--version-script=${map}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${map}")
  if(NOT MB2_SANITIZER)
    target_link_options(${target} PRIVATE "LINKER:-z,defs")
  endif()
endfunction()
