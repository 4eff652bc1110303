# One architecture's slices of the four macOS bundles (a build tree configured with
# cmake/macos.cmake). Each plug-in target links to a file named Marrowbox2 in a
# folder of its own (the ad-hoc signature's identifier is the file name), exports
# exactly its entry points (platform/macos/exports) and imports only what the text
# stubs of the system libraries list (platform/macos/stubs): a symbol missing from
# them is a link error.
set(mb2_macos_dir ${PROJECT_SOURCE_DIR}/platform/macos)
set(mb2_stub_libSystem ${mb2_macos_dir}/stubs/libSystem.tbd)
set(mb2_stub_libcxx ${mb2_macos_dir}/stubs/libc++.tbd)
set(mb2_stub_CoreFoundation ${mb2_macos_dir}/stubs/CoreFoundation.tbd)
set(mb2_stub_CoreServices ${mb2_macos_dir}/stubs/CoreServices.tbd)
set(mb2_stub_AudioToolbox ${mb2_macos_dir}/stubs/AudioToolbox.tbd)

# std::string's members are extern templates that libc++'s library would supply;
# instantiated here, they are part of each bundle and nothing of std::__1 is imported.
add_library(mb2_macos_libcxx STATIC ${mb2_macos_dir}/LibcxxInstantiations.cpp)
set_target_properties(mb2_macos_libcxx PROPERTIES CXX_VISIBILITY_PRESET hidden
                                                  VISIBILITY_INLINES_HIDDEN ON)

# target, bundle file name (Marrowbox2.vst3 ...), stubs...
function(mb2_macos_slice target bundle)
  set(exports ${mb2_macos_dir}/exports/${bundle}.txt)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME Marrowbox2 PREFIX "" SUFFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/slices/${bundle}
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(${target} PRIVATE mb2_macos_libcxx ${ARGN})
  target_link_options(${target} PRIVATE "LINKER:-exported_symbols_list,${exports}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${exports} ${ARGN})
endfunction()

set(mb2_stubs ${mb2_stub_libSystem} ${mb2_stub_libcxx})
mb2_macos_slice(Marrowbox2 Marrowbox2.vst ${mb2_stubs})
mb2_macos_slice(Marrowbox2VST3 Marrowbox2.vst3 ${mb2_stubs})
if(TARGET Marrowbox2CLAP)
  mb2_macos_slice(Marrowbox2CLAP Marrowbox2.clap ${mb2_stubs})
endif()
if(TARGET Marrowbox2AU)
  mb2_macos_slice(Marrowbox2AU Marrowbox2.component ${mb2_stubs} ${mb2_stub_CoreFoundation}
                  ${mb2_stub_CoreServices} ${mb2_stub_AudioToolbox})
endif()
