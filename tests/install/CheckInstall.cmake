# Installs and packages the build as users do, into a folder of its own:
#   the default install puts the VST .so into $HOME/.vst, the LV2 bundle into
#   $HOME/.lv2, the .clap into $HOME/.clap and marrowbox2 into $HOME/.local/bin (HOME
#   pointed at the folder), the system component into <prefix>/lib and <prefix>/bin, and
#   cpack's archive holds the plug-ins, marrowbox2 and the README. With ANALYZE, analyze's
#   module goes along (lib/marrowbox2 beside bin, or beside the program in the archive),
#   where the installed program finds it.
#   cmake -DBUILD=<build folder> -DWORK=<scratch folder> [-DANALYZE=1] -P CheckInstall.cmake
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/home")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed: ${ARGN}\n${out}")
  endif()
endfunction()

function(expect_files)
  foreach(path IN LISTS ARGN)
    if(NOT EXISTS "${path}")
      message(FATAL_ERROR "missing after install: ${path}")
    endif()
  endforeach()
endfunction()

set(bundle_files Marrowbox2.lv2/Marrowbox2.so Marrowbox2.lv2/manifest.ttl Marrowbox2.lv2/Marrowbox2.ttl)
set(vst3_files Marrowbox2.vst3/Contents/${ARCH}-linux/Marrowbox2.so
               Marrowbox2.vst3/Contents/Resources/moduleinfo.json)

run(${CMAKE_COMMAND} -E env "HOME=${WORK}/home" ${CMAKE_COMMAND} --install "${BUILD}")
set(user_files "${WORK}/home/.vst/Marrowbox2.so" "${WORK}/home/.clap/Marrowbox2.clap"
               "${WORK}/home/.local/bin/marrowbox2")
if(ANALYZE)
  list(APPEND user_files "${WORK}/home/.local/lib/marrowbox2/marrowbox2-analyze.so")
endif()
foreach(f IN LISTS bundle_files)
  list(APPEND user_files "${WORK}/home/.lv2/${f}")
endforeach()
foreach(f IN LISTS vst3_files)
  list(APPEND user_files "${WORK}/home/.vst3/${f}")
endforeach()
expect_files(${user_files})

run(${CMAKE_COMMAND} --install "${BUILD}" --component system --prefix "${WORK}/system")
set(system_files "${WORK}/system/lib/vst/Marrowbox2.so" "${WORK}/system/lib/clap/Marrowbox2.clap"
                 "${WORK}/system/bin/marrowbox2")
if(ANALYZE)
  list(APPEND system_files "${WORK}/system/lib/marrowbox2/marrowbox2-analyze.so")
endif()
foreach(f IN LISTS bundle_files)
  list(APPEND system_files "${WORK}/system/lib/lv2/${f}")
endforeach()
foreach(f IN LISTS vst3_files)
  list(APPEND system_files "${WORK}/system/lib/vst3/${f}")
endforeach()
expect_files(${system_files})
if(ANALYZE)
  run("${WORK}/system/bin/marrowbox2" analyze --csv --rate 8000
      --plugin "${WORK}/system/lib/vst/Marrowbox2.so")
endif()

run(${CMAKE_COMMAND} -E chdir "${BUILD}" cpack -B "${WORK}/packages" -D "CPACK_OUTPUT_FILE_PREFIX=${WORK}/packages")
file(GLOB archive "${WORK}/packages/*.tar.gz")
list(LENGTH archive count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one archive, found: ${archive}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf "${archive}" OUTPUT_VARIABLE listing)
get_filename_component(top "${archive}" NAME)
string(REGEX REPLACE "\\.tar\\.gz$" "" top "${top}")
set(archive_files Marrowbox2.so Marrowbox2.clap marrowbox2 README.txt ${bundle_files} ${vst3_files})
if(ANALYZE)
  list(APPEND archive_files marrowbox2-analyze.so)
endif()
foreach(f ${archive_files})
  string(FIND "${listing}" "${top}/${f}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${archive} lacks ${top}/${f}:\n${listing}")
  endif()
endforeach()

file(REMOVE_RECURSE "${WORK}")
message(STATUS "installed into HOME and <prefix>/lib, packaged ${top}")
