# Installs and packages the build as users do, into a folder of its own:
#   the default install puts the VST .so into $HOME/.vst, the LV2 bundle into
#   $HOME/.lv2 and the .clap into $HOME/.clap (HOME pointed at the folder), the
#   system component into <prefix>/lib, and cpack's archive holds the three
#   plug-ins, marrowbox2 and the README.
#   cmake -DBUILD=<build folder> -DWORK=<scratch folder> -P CheckInstall.cmake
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
set(user_files "${WORK}/home/.vst/Marrowbox2.so" "${WORK}/home/.clap/Marrowbox2.clap")
foreach(f IN LISTS bundle_files)
  list(APPEND user_files "${WORK}/home/.lv2/${f}")
endforeach()
foreach(f IN LISTS vst3_files)
  list(APPEND user_files "${WORK}/home/.vst3/${f}")
endforeach()
expect_files(${user_files})

run(${CMAKE_COMMAND} --install "${BUILD}" --component system --prefix "${WORK}/system")
set(system_files "${WORK}/system/lib/vst/Marrowbox2.so" "${WORK}/system/lib/clap/Marrowbox2.clap")
foreach(f IN LISTS bundle_files)
  list(APPEND system_files "${WORK}/system/lib/lv2/${f}")
endforeach()
foreach(f IN LISTS vst3_files)
  list(APPEND system_files "${WORK}/system/lib/vst3/${f}")
endforeach()
expect_files(${system_files})

run(${CMAKE_COMMAND} -E chdir "${BUILD}" cpack -B "${WORK}/packages" -D "CPACK_OUTPUT_FILE_PREFIX=${WORK}/packages")
file(GLOB archive "${WORK}/packages/*.tar.gz")
list(LENGTH archive count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one archive, found: ${archive}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf "${archive}" OUTPUT_VARIABLE listing)
get_filename_component(top "${archive}" NAME)
string(REGEX REPLACE "\\.tar\\.gz$" "" top "${top}")
foreach(f Marrowbox2.so Marrowbox2.clap marrowbox2 README.txt ${bundle_files} ${vst3_files})
  string(FIND "${listing}" "${top}/${f}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${archive} lacks ${top}/${f}:\n${listing}")
  endif()
endforeach()

file(REMOVE_RECURSE "${WORK}")
message(STATUS "installed into HOME and <prefix>/lib, packaged ${top}")
