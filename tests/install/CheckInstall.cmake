# Installs and packages the build as users do, into a folder of its own:
#   the default install puts the VST .so into $HOME/.vst, the LV2 bundle into
#   $HOME/.lv2, the VST 3 bundle into $HOME/.vst3, the .clap into $HOME/.clap and
#   marrowbox2 into $HOME/.local/bin (HOME pointed at the folder), the system component
#   into <prefix>/lib and <prefix>/bin. With ANALYZE, analyze's module goes along
#   (lib/marrowbox2 beside bin, or beside the program in the archive), where the installed
#   program finds it. cpack's archive holds the plug-ins, marrowbox2, the README and the
#   LICENSE, under a top folder with an entry of its own. Its binaries are stripped, both
#   plug-ins have one mode, and the README names the Debian package of every library
#   a binary links (by readelf -d, each library found by ldd and its package by dpkg).
#   cmake -DBUILD=<build folder> -DWORK=<scratch folder> [-DANALYZE=1] -P CheckInstall.cmake
cmake_minimum_required(VERSION 3.25)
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
execute_process(COMMAND tar -tzvf "${archive}" OUTPUT_VARIABLE listing)
get_filename_component(top "${archive}" NAME)
string(REGEX REPLACE "\\.tar\\.gz$" "" top "${top}")
set(archive_files "" Marrowbox2.so Marrowbox2.clap marrowbox2 README.txt LICENSE ${bundle_files}
    ${vst3_files})
if(ANALYZE)
  list(APPEND archive_files marrowbox2-analyze.so)
endif()
# A file's mode as "tar tv" shows it, or nothing when the archive lacks it.
function(archived path out)
  string(REGEX MATCH "(^|\n)([-dlrwxsStT]+) [^\n]* ${top}/${path}\n" line "${listing}")
  set(${out} "${CMAKE_MATCH_2}" PARENT_SCOPE)
endfunction()
foreach(f IN LISTS archive_files)
  archived("${f}" mode)
  if(mode STREQUAL "")
    message(FATAL_ERROR "${archive} lacks ${top}/${f}:\n${listing}")
  endif()
endforeach()
set(plugin_binaries Marrowbox2.so Marrowbox2.lv2/Marrowbox2.so Marrowbox2.clap
    Marrowbox2.vst3/Contents/${ARCH}-linux/Marrowbox2.so)
archived(Marrowbox2.so vst_mode)
foreach(f IN LISTS plugin_binaries)
  archived("${f}" mode)
  if(NOT mode STREQUAL vst_mode)
    message(FATAL_ERROR "the plug-ins' modes differ: Marrowbox2.so ${vst_mode}, ${f} ${mode}")
  endif()
endforeach()
set(binaries marrowbox2 ${plugin_binaries})
if(ANALYZE)
  list(APPEND binaries marrowbox2-analyze.so)
endif()

file(MAKE_DIRECTORY "${WORK}/unpacked")
run(tar -xzf "${archive}" -C "${WORK}/unpacked")
set(unpacked "${WORK}/unpacked/${top}")
file(READ "${unpacked}/README.txt" readme)
string(REGEX MATCHALL "[a-z0-9][a-z0-9.+-]+" readme_words "${readme}")

# Each binary's libraries by readelf -d, where ldd finds them, then the packages of
# all of them from one dpkg-query (each call takes most of a second).
set(needs "")
set(paths "")
foreach(binary IN LISTS binaries)
  execute_process(COMMAND readelf -S -W "${unpacked}/${binary}" OUTPUT_VARIABLE sections)
  if(sections MATCHES "\\.(symtab|debug_)")
    message(FATAL_ERROR "${binary} is not stripped:\n${sections}")
  endif()
  execute_process(COMMAND readelf -d -W "${unpacked}/${binary}" OUTPUT_VARIABLE dynamic)
  string(REGEX MATCHALL "\\(NEEDED\\)[^[]*\\[([^]]+)\\]" entries "${dynamic}")
  execute_process(COMMAND ldd "${unpacked}/${binary}" OUTPUT_VARIABLE resolved)
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE ".*\\[(.+)\\]" "\\1" soname "${entry}")
    # ldd shows "name => path (address)", or for the dynamic loader "path (address)".
    string(REGEX REPLACE "([][+.*?()^$|\\])" "\\\\\\1" pattern "${soname}")
    if(resolved MATCHES "\t${pattern} => (/[^ \n]+)")
      set(path "${CMAKE_MATCH_1}")
    elseif(resolved MATCHES "\t(/[^ \n]*/${pattern}) ")
      set(path "${CMAKE_MATCH_1}")
    else()
      message(FATAL_ERROR "${binary} needs ${soname}, which this machine does not have:\n${resolved}")
    endif()
    # Debian 12 registers a library under /lib or /usr/lib, whichever its package
    # names; the loader may report the other.
    string(REGEX REPLACE "^/usr/lib/" "/lib/" short "${path}")
    string(REGEX REPLACE "^/lib/" "/usr/lib/" long "${short}")
    list(APPEND paths "${short}" "${long}")
    list(APPEND needs "${soname}|${binary}|${short}|${long}")
  endforeach()
endforeach()
list(REMOVE_DUPLICATES paths)
execute_process(COMMAND dpkg-query -S ${paths} OUTPUT_VARIABLE owners ERROR_QUIET)

set(unnamed "")
foreach(need IN LISTS needs)
  string(REPLACE "|" ";" need "${need}")
  list(GET need 0 soname)
  list(GET need 1 binary)
  list(SUBLIST need 2 2 candidates)
  set(package "")
  foreach(path IN LISTS candidates)
    string(REGEX REPLACE "([][+.*?()^$|\\])" "\\\\\\1" pattern "${path}")
    if(owners MATCHES "(^|\n)([^:,\n]+)[^\n]*: ${pattern}\n")
      set(package "${CMAKE_MATCH_2}")
    endif()
  endforeach()
  if(package STREQUAL "")
    message(FATAL_ERROR "no Debian package owns ${soname}, needed by ${binary}:\n${owners}")
  endif()
  if(NOT package IN_LIST readme_words)
    list(APPEND unnamed "${package} (${soname}, needed by ${binary})")
  endif()
endforeach()
list(REMOVE_DUPLICATES unnamed)
if(unnamed)
  list(JOIN unnamed "\n  " unnamed)
  message(FATAL_ERROR "the archive's README does not name these packages:\n  ${unnamed}")
endif()

# The README's own copy commands, run as a user runs them from the unpacked archive: the
# plug-ins' and marrowbox2's, into a home of their own, where the program then finds the
# plug-in and its analyze module.
string(REGEX MATCH "Installing for your user:[^\n]*\n[^\n]*\n\n(([ ][^\n]*\n)+)" found "${readme}")
set(plugin_commands "${CMAKE_MATCH_1}")
string(REGEX MATCH "Installing marrowbox2 for your user:[^:]*:\n\n(([ ][^\n]*\n)+)" found "${readme}")
set(tool_commands "${CMAKE_MATCH_1}")
if(plugin_commands STREQUAL "" OR NOT tool_commands MATCHES "cp marrowbox2 ")
  message(FATAL_ERROR "the archive's README shows no copy commands for marrowbox2:\n${readme}")
endif()
if(ANALYZE AND NOT tool_commands MATCHES "cp marrowbox2-analyze.so ")
  message(FATAL_ERROR "the archive's README does not copy the analyze module:\n${tool_commands}")
endif()
file(MAKE_DIRECTORY "${WORK}/readme-home")
run(${CMAKE_COMMAND} -E env "HOME=${WORK}/readme-home" bash -ec
    "cd '${unpacked}'\n${plugin_commands}${tool_commands}")
execute_process(COMMAND ${CMAKE_COMMAND} -E env "HOME=${WORK}/readme-home"
                "${WORK}/readme-home/.local/bin/marrowbox2" info
                RESULT_VARIABLE status OUTPUT_VARIABLE info ERROR_VARIABLE info)
if(NOT status EQUAL 0 OR NOT info MATCHES "Plug-in +[^\n]*readme-home/.vst/Marrowbox2.so\n")
  message(FATAL_ERROR "marrowbox2, copied as the README says, does not find the plug-in:\n${info}")
endif()
if(ANALYZE)
  run(${CMAKE_COMMAND} -E env "HOME=${WORK}/readme-home" "${WORK}/readme-home/.local/bin/marrowbox2"
      analyze --csv --rate 8000)
endif()

file(REMOVE_RECURSE "${WORK}")
message(STATUS "installed into HOME and <prefix>/lib, packaged ${top}")
