# Installing and packaging.
#
#   cmake --install build/default                       the plug-ins into ~/.vst, ~/.vst3,
#                                                       ~/.clap and ~/.lv2
#   cmake --install build/default --component system    into <prefix>/lib/vst, lib/vst3,
#                                                       lib/clap and lib/lv2 (prefix /usr/local)
#   cpack (in a build folder)                           that platform's archive in dist/packages
#
# Three install components: "user" (the default install), "system" and "package"
# (the archive's contents); the last two only when asked for by name.

set(mb2_packages_dir "${MB2_DIST_DIR}/packages")
set(MB2_VERSION ${PROJECT_VERSION})
set(mb2_licence "${PROJECT_SOURCE_DIR}/LICENSE")

if(TARGET Marrowbox2 AND NOT WIN32)
  # The user's folders are read when installing, not when configuring.
  set(mb2_user_code "
    if(\"\$ENV{HOME}\" STREQUAL \"\")
      message(FATAL_ERROR \"HOME is not set; for the system folders install with --component system\")
    endif()
    file(INSTALL \"$<TARGET_FILE:Marrowbox2>\" DESTINATION \"\$ENV{HOME}/.vst\")")
  install(TARGETS Marrowbox2 LIBRARY DESTINATION lib/vst COMPONENT system EXCLUDE_FROM_ALL)
  if(TARGET Marrowbox2VST3)
    # The build's bundle, holding this platform's binary.
    string(APPEND mb2_user_code "
    file(INSTALL \"${MB2_VST3_BUNDLE_DIR}\" DESTINATION \"\$ENV{HOME}/.vst3\" USE_SOURCE_PERMISSIONS)")
    install(DIRECTORY "${MB2_VST3_BUNDLE_DIR}" DESTINATION lib/vst3 USE_SOURCE_PERMISSIONS
            COMPONENT system EXCLUDE_FROM_ALL)
  endif()
  if(TARGET Marrowbox2LV2)
    string(APPEND mb2_user_code "
    file(INSTALL \"${MB2_LV2_BUNDLE_DIR}\" DESTINATION \"\$ENV{HOME}/.lv2\" USE_SOURCE_PERMISSIONS)")
    install(DIRECTORY "${MB2_LV2_BUNDLE_DIR}" DESTINATION lib/lv2 USE_SOURCE_PERMISSIONS
            COMPONENT system EXCLUDE_FROM_ALL)
  endif()
  if(TARGET Marrowbox2CLAP)
    string(APPEND mb2_user_code "
    file(INSTALL \"$<TARGET_FILE:Marrowbox2CLAP>\" DESTINATION \"\$ENV{HOME}/.clap\")")
    install(TARGETS Marrowbox2CLAP LIBRARY DESTINATION lib/clap COMPONENT system EXCLUDE_FROM_ALL)
  endif()
  install(CODE "${mb2_user_code}" COMPONENT user)
endif()

# The archive of each platform. Its files sit in a top folder named as the archive,
# which the install paths name so that the archive holds an entry for the folder too.
if(WIN32)
  set(CPACK_PACKAGE_FILE_NAME "Marrowbox2-${PROJECT_VERSION}-windows")
  # Both DLLs in one archive: this build's and the other width's from its own build
  # (scripts/package.sh builds windows-x86 first).
  if(MB2_VST_OUTPUT_NAME STREQUAL "Marrowbox264")
    set(mb2_other_dll "${MB2_DIST_DIR}/windows-x86/Marrowbox232.dll")
  else()
    set(mb2_other_dll "${MB2_DIST_DIR}/windows-x64/Marrowbox264.dll")
  endif()
  install(TARGETS Marrowbox2 DESTINATION ${CPACK_PACKAGE_FILE_NAME} COMPONENT package EXCLUDE_FROM_ALL)
  install(FILES "${mb2_other_dll}" DESTINATION ${CPACK_PACKAGE_FILE_NAME} COMPONENT package
          EXCLUDE_FROM_ALL)
  # The VST 3 bundle as collected in dist/ from both Windows builds, without the
  # Linux and Mac binaries (and the Mac bundle files) that other builds may have put
  # beside them.
  install(DIRECTORY "${MB2_DIST_DIR}/Marrowbox2.vst3" DESTINATION ${CPACK_PACKAGE_FILE_NAME}
          COMPONENT package EXCLUDE_FROM_ALL PATTERN "*-linux" EXCLUDE PATTERN "MacOS" EXCLUDE
          PATTERN "Info.plist" EXCLUDE PATTERN "PkgInfo" EXCLUDE)
  # Both widths' CLAP files share a name, so each has a folder.
  if(TARGET Marrowbox2CLAP)
    if(MB2_VST_OUTPUT_NAME STREQUAL "Marrowbox264")
      set(mb2_clap_dirs CLAP-64-bit CLAP-32-bit)
      set(mb2_other_clap "${MB2_DIST_DIR}/windows-x86/Marrowbox2.clap")
    else()
      set(mb2_clap_dirs CLAP-32-bit CLAP-64-bit)
      set(mb2_other_clap "${MB2_DIST_DIR}/windows-x64/Marrowbox2.clap")
    endif()
    list(GET mb2_clap_dirs 0 mb2_own_clap_dir)
    list(GET mb2_clap_dirs 1 mb2_other_clap_dir)
    install(TARGETS Marrowbox2CLAP DESTINATION ${CPACK_PACKAGE_FILE_NAME}/${mb2_own_clap_dir}
            COMPONENT package EXCLUDE_FROM_ALL)
    install(FILES "${mb2_other_clap}" DESTINATION ${CPACK_PACKAGE_FILE_NAME}/${mb2_other_clap_dir}
            COMPONENT package EXCLUDE_FROM_ALL)
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/packaging/README-windows.txt ${CMAKE_BINARY_DIR}/package/README.txt @ONLY)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_PACKAGE_FILE_NAME "Marrowbox2-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR}")
  set(mb2_top ${CPACK_PACKAGE_FILE_NAME})
  set(MB2_PACKAGE_ARCH ${CMAKE_SYSTEM_PROCESSOR})
  # Binaries go in as targets, so that cpack strips them and gives them one mode.
  install(TARGETS Marrowbox2 LIBRARY DESTINATION ${mb2_top} COMPONENT package EXCLUDE_FROM_ALL)
  if(TARGET Marrowbox2CLAP)
    install(TARGETS Marrowbox2CLAP LIBRARY DESTINATION ${mb2_top} COMPONENT package EXCLUDE_FROM_ALL)
  endif()
  if(TARGET marrowbox2_analyze)
    install(TARGETS marrowbox2_analyze LIBRARY DESTINATION ${mb2_top} COMPONENT package
            EXCLUDE_FROM_ALL)
  endif()
  if(TARGET Marrowbox2LV2)
    install(TARGETS Marrowbox2LV2 LIBRARY DESTINATION ${mb2_top}/Marrowbox2.lv2 COMPONENT package
            EXCLUDE_FROM_ALL)
    install(FILES "${MB2_LV2_BUNDLE_DIR}/manifest.ttl" "${MB2_LV2_BUNDLE_DIR}/Marrowbox2.ttl"
            DESTINATION ${mb2_top}/Marrowbox2.lv2 COMPONENT package EXCLUDE_FROM_ALL)
  endif()
  if(TARGET Marrowbox2VST3)
    set(mb2_vst3_top ${mb2_top}/Marrowbox2.vst3/Contents)
    install(TARGETS Marrowbox2VST3 LIBRARY DESTINATION ${mb2_vst3_top}/${CMAKE_SYSTEM_PROCESSOR}-linux
            COMPONENT package EXCLUDE_FROM_ALL)
    install(FILES "${MB2_VST3_BUNDLE_DIR}/Contents/Resources/moduleinfo.json"
            DESTINATION ${mb2_vst3_top}/Resources COMPONENT package EXCLUDE_FROM_ALL)
  endif()
  if(TARGET marrowbox2_tool)
    install(TARGETS marrowbox2_tool RUNTIME DESTINATION ${mb2_top} COMPONENT package EXCLUDE_FROM_ALL)
  endif()
  # The README names every Debian package the binaries need (tests/install checks it
  # against what they link).
  set(MB2_README_APT "libsndfile1 libsoxr0")
  if(MB2_BUILD_ANALYZE)
    set(MB2_README_ANALYZE "  marrowbox2 analyze:  libfftw3-double3 libplplot17 plplot-driver-cairo\n")
    string(APPEND MB2_README_APT " libfftw3-double3 libplplot17 plplot-driver-cairo")
  else()
    set(MB2_README_ANALYZE "  (marrowbox2 analyze is not in this build)\n")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/packaging/README-linux.txt ${CMAKE_BINARY_DIR}/package/README.txt @ONLY)
  set(CPACK_GENERATOR TGZ)
endif()
install(FILES ${CMAKE_BINARY_DIR}/package/README.txt ${mb2_licence} DESTINATION ${CPACK_PACKAGE_FILE_NAME}
        COMPONENT package EXCLUDE_FROM_ALL)

# The Linux build of the Audio Unit (au/) is a test vehicle and goes into no
# archive; the Mac bundles have theirs (cmake/MacPackage.cmake, the macos preset).

set(CPACK_PACKAGE_NAME Marrowbox2)
set(CPACK_PACKAGE_VENDOR fenwright)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_OUTPUT_FILE_PREFIX "${mb2_packages_dir}")
# Only the named components go into an archive, all of them in one file.
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL package)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)  # the install paths name the top folder
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
