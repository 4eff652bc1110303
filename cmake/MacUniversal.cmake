# The macos preset's tree. It builds the plug-ins twice from the same sources, once
# per architecture (cmake/macos.cmake, in build trees of their own below this one),
# joins each pair of slices with llvm-lipo into one universal binary, lays the four
# bundles out in ${MB2_DIST_DIR}/macos, puts the VST 3 binary into the shared
# ${MB2_DIST_DIR}/Marrowbox2.vst3 as well, and checks their structure (tests/macos).
include(ExternalProject)

set(MB2_MACOS_ARCHS x86_64 arm64)
set(MB2_MACOS_MIN 11.0)
set(MB2_MACOS_BUNDLE_NAMES Marrowbox2.component Marrowbox2.vst3 Marrowbox2.clap Marrowbox2.vst)
set(mb2_macos_targets Marrowbox2AU Marrowbox2VST3 Marrowbox2CLAP Marrowbox2)
# Two trees build at once, so each gets half of the jobs asked for.
set(MB2_MACOS_JOBS 2 CACHE STRING "Parallel jobs of each architecture's build")
find_program(MB2_LIPO NAMES llvm-lipo-22 llvm-lipo REQUIRED)

set(mb2_slice_files "")
foreach(arch IN LISTS MB2_MACOS_ARCHS)
  set(tree ${CMAKE_BINARY_DIR}/${arch})
  set(byproducts "")
  foreach(bundle IN LISTS MB2_MACOS_BUNDLE_NAMES)
    list(APPEND byproducts ${tree}/slices/${bundle}/Marrowbox2)
  endforeach()
  set(build_args "")
  foreach(target IN LISTS mb2_macos_targets)
    list(APPEND build_args --target ${target})
  endforeach()
  ExternalProject_Add(mb2_macos_${arch}
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${tree}
    CMAKE_GENERATOR Ninja
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/macos.cmake
      -DMB2_MACOS_ARCH=${arch}
      -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
      -DMB2_WERROR=${MB2_WERROR}
      -DMB2_BUILD_TESTS=OFF -DMB2_BUILD_BENCH=OFF -DMB2_BUILD_TOOLS=OFF -DMB2_BUILD_LV2=OFF
      # Each tree's own copies stay inside it; only joined bundles reach dist/.
      -DMB2_DIST_DIR=${tree}/dist -DMB2_VST_DIST_SUBDIR=macos-${arch}
    BUILD_COMMAND ${CMAKE_COMMAND} --build ${tree} -j ${MB2_MACOS_JOBS} ${build_args}
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${byproducts}
    USES_TERMINAL_BUILD OFF)
endforeach()

set(x86_tree ${CMAKE_BINARY_DIR}/x86_64)
set(arm_tree ${CMAKE_BINARY_DIR}/arm64)
set(stage ${CMAKE_BINARY_DIR}/bundles)
set(MB2_MACOS_BUNDLE_DIR ${MB2_DIST_DIR}/macos)

# What goes beside each binary. The Audio Unit's Info.plist and the VST 3
# moduleinfo.json are the ones its own CMakeLists.txt writes (in the x86_64 tree),
# so their values have one source.
set(mb2_bundle_ids
  Marrowbox2.vst3 com.fenwright.vst3.Marrowbox2
  Marrowbox2.clap com.fenwright.clap.Marrowbox2
  Marrowbox2.vst com.fenwright.vst.Marrowbox2)
foreach(bundle Marrowbox2.vst3 Marrowbox2.clap Marrowbox2.vst)
  list(FIND mb2_bundle_ids ${bundle} at)
  math(EXPR at "${at} + 1")
  list(GET mb2_bundle_ids ${at} MB2_BUNDLE_ID)
  configure_file(${PROJECT_SOURCE_DIR}/platform/macos/bundle/Info.plist.in
                 ${CMAKE_BINARY_DIR}/plists/${bundle}/Info.plist @ONLY)
endforeach()

set(mb2_universal_files "")
foreach(bundle IN LISTS MB2_MACOS_BUNDLE_NAMES)
  set(out ${stage}/${bundle}/Contents/MacOS/Marrowbox2)
  if(bundle STREQUAL "Marrowbox2.component")
    set(plist ${x86_tree}/au/Marrowbox2.component/Contents/Info.plist)
  else()
    set(plist ${CMAKE_BINARY_DIR}/plists/${bundle}/Info.plist)
  endif()
  set(extra "")
  if(bundle STREQUAL "Marrowbox2.vst3")
    set(extra
      COMMAND ${CMAKE_COMMAND} -E copy_if_different
              ${x86_tree}/vst3/bundles/Marrowbox2.vst3/Contents/Resources/moduleinfo.json
              ${stage}/${bundle}/Contents/Resources/moduleinfo.json
      # The one VST 3 bundle of every platform.
      COMMAND ${CMAKE_COMMAND} -E make_directory ${MB2_DIST_DIR}/Marrowbox2.vst3/Contents/MacOS
      COMMAND ${CMAKE_COMMAND} -E copy ${out} ${MB2_DIST_DIR}/Marrowbox2.vst3/Contents/MacOS/
      # The same moduleinfo.json the Linux build puts there, so that the bundle is
      # whole whichever build runs first.
      COMMAND ${CMAKE_COMMAND} -E make_directory ${MB2_DIST_DIR}/Marrowbox2.vst3/Contents/Resources
      COMMAND ${CMAKE_COMMAND} -E copy_if_different
              ${x86_tree}/vst3/bundles/Marrowbox2.vst3/Contents/Resources/moduleinfo.json
              ${MB2_DIST_DIR}/Marrowbox2.vst3/Contents/Resources/
      COMMAND ${CMAKE_COMMAND} -E copy_if_different
              ${CMAKE_BINARY_DIR}/plists/${bundle}/Info.plist
              ${stage}/${bundle}/Contents/PkgInfo
              ${MB2_DIST_DIR}/Marrowbox2.vst3/Contents/)
  endif()
  # lipo copies each slice byte for byte, so the linker's signatures stay valid.
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage}/${bundle}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${stage}/${bundle}/Contents/MacOS
    COMMAND ${MB2_LIPO} -create ${x86_tree}/slices/${bundle}/Marrowbox2
            ${arm_tree}/slices/${bundle}/Marrowbox2 -output ${out}
    COMMAND ${CMAKE_COMMAND} -E copy ${plist} ${stage}/${bundle}/Contents/Info.plist
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/platform/macos/bundle/PkgInfo
            ${stage}/${bundle}/Contents/PkgInfo
    ${extra}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${MB2_MACOS_BUNDLE_DIR}/${bundle}
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${stage}/${bundle} ${MB2_MACOS_BUNDLE_DIR}/${bundle}
    DEPENDS ${x86_tree}/slices/${bundle}/Marrowbox2 ${arm_tree}/slices/${bundle}/Marrowbox2
            mb2_macos_x86_64 mb2_macos_arm64
            ${PROJECT_SOURCE_DIR}/platform/macos/bundle/PkgInfo
    COMMENT "Joining the slices of ${bundle} into ${MB2_MACOS_BUNDLE_DIR}"
    VERBATIM)
  list(APPEND mb2_universal_files ${out})
endforeach()
add_custom_target(mb2_macos_bundles ALL DEPENDS ${mb2_universal_files})

# The archive (scripts/package.sh macos): the bundles, README.txt and LICENSE.
set(MB2_VERSION ${PROJECT_VERSION})
set(MB2_MACOS_PACKAGE_TOP Marrowbox2-${PROJECT_VERSION}-macos)
set(MB2_MACOS_README ${CMAKE_BINARY_DIR}/package/README.txt)
configure_file(${PROJECT_SOURCE_DIR}/packaging/README-macos.txt ${MB2_MACOS_README} @ONLY)
set(mb2_macos_package_args
  -DBUNDLES=${MB2_MACOS_BUNDLE_DIR} -DREADME=${MB2_MACOS_README}
  -DLICENSE=${PROJECT_SOURCE_DIR}/LICENSE -DTOP=${MB2_MACOS_PACKAGE_TOP})
add_custom_target(mb2_macos_package
  COMMAND ${CMAKE_COMMAND} ${mb2_macos_package_args}
          -DOUT=${MB2_DIST_DIR}/packages/${MB2_MACOS_PACKAGE_TOP}.zip
          -P ${PROJECT_SOURCE_DIR}/cmake/MacPackage.cmake
  DEPENDS mb2_macos_bundles
  VERBATIM)

if(MB2_BUILD_TESTS)
  add_subdirectory(tests/macos)
endif()
