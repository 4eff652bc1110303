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
if(NOT EXISTS "${mb2_licence}")
  set(mb2_licence "")
endif()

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

# The archive of each platform.
if(WIN32)
  # Both DLLs in one archive: this build's and the other width's from its own build
  # (scripts/package.sh builds windows-x86 first).
  if(MB2_VST_OUTPUT_NAME STREQUAL "Marrowbox264")
    set(mb2_other_dll "${MB2_DIST_DIR}/windows-x86/Marrowbox232.dll")
  else()
    set(mb2_other_dll "${MB2_DIST_DIR}/windows-x64/Marrowbox264.dll")
  endif()
  install(TARGETS Marrowbox2 DESTINATION . COMPONENT package EXCLUDE_FROM_ALL)
  install(FILES "${mb2_other_dll}" DESTINATION . COMPONENT package EXCLUDE_FROM_ALL)
  # The VST 3 bundle as collected in dist/ from both Windows builds, without the
  # Linux binaries that other builds may have put beside them.
  install(DIRECTORY "${MB2_DIST_DIR}/Marrowbox2.vst3" DESTINATION . COMPONENT package
          EXCLUDE_FROM_ALL PATTERN "*-linux" EXCLUDE)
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
    install(TARGETS Marrowbox2CLAP DESTINATION ${mb2_own_clap_dir} COMPONENT package EXCLUDE_FROM_ALL)
    install(FILES "${mb2_other_clap}" DESTINATION ${mb2_other_clap_dir} COMPONENT package
            EXCLUDE_FROM_ALL)
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/packaging/README-windows.txt ${CMAKE_BINARY_DIR}/package/README.txt @ONLY)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "Marrowbox2-${PROJECT_VERSION}-windows")
else()
  set(MB2_PACKAGE_ARCH ${CMAKE_SYSTEM_PROCESSOR})
  install(TARGETS Marrowbox2 LIBRARY DESTINATION . COMPONENT package EXCLUDE_FROM_ALL)
  if(TARGET Marrowbox2CLAP)
    install(TARGETS Marrowbox2CLAP LIBRARY DESTINATION . COMPONENT package EXCLUDE_FROM_ALL)
  endif()
  if(TARGET Marrowbox2LV2)
    install(DIRECTORY "${MB2_LV2_BUNDLE_DIR}" DESTINATION . USE_SOURCE_PERMISSIONS
            COMPONENT package EXCLUDE_FROM_ALL)
  endif()
  if(TARGET Marrowbox2VST3)
    install(DIRECTORY "${MB2_VST3_BUNDLE_DIR}" DESTINATION . USE_SOURCE_PERMISSIONS
            COMPONENT package EXCLUDE_FROM_ALL)
  endif()
  if(TARGET marrowbox2_tool)
    install(TARGETS marrowbox2_tool RUNTIME DESTINATION . COMPONENT package EXCLUDE_FROM_ALL)
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/packaging/README-linux.txt ${CMAKE_BINARY_DIR}/package/README.txt @ONLY)
  set(CPACK_GENERATOR TGZ)
  set(CPACK_PACKAGE_FILE_NAME "Marrowbox2-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR}")
endif()
install(FILES ${CMAKE_BINARY_DIR}/package/README.txt ${mb2_licence} DESTINATION .
        COMPONENT package EXCLUDE_FROM_ALL)

# The Audio Unit bundle has an archive of its own, made from the native Linux build:
#   cpack -G ZIP -D CPACK_COMPONENTS_ALL=audio-unit -D CPACK_PACKAGE_FILE_NAME=Marrowbox2-<version>-audio-unit
if(TARGET Marrowbox2AU AND NOT CMAKE_CROSSCOMPILING)
  install(DIRECTORY "${MB2_AU_BUNDLE_DIR}" DESTINATION . USE_SOURCE_PERMISSIONS
          COMPONENT audio-unit EXCLUDE_FROM_ALL)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/README-audio-unit.txt
                 ${CMAKE_BINARY_DIR}/package-audio-unit/README.txt @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/package-audio-unit/README.txt ${mb2_licence} DESTINATION .
          COMPONENT audio-unit EXCLUDE_FROM_ALL)
endif()

set(CPACK_PACKAGE_NAME Marrowbox2)
set(CPACK_PACKAGE_VENDOR fenwright)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_OUTPUT_FILE_PREFIX "${mb2_packages_dir}")
# Only the named components go into an archive, all of them in one file.
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL package)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_VERBATIM_VARIABLES ON)
include(CPack)
