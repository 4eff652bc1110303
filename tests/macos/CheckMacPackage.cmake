# The macOS archive as scripts/package.sh makes it, made into WORK: it must hold
# exactly the four bundles (each binary and Info.plist, PkgInfo, the VST 3 module
# information), README.txt and LICENSE, under one top folder.
#   cmake -DPACKAGER=<cmake/MacPackage.cmake> -DBUNDLES=... -DREADME=... -DLICENSE=...
#         -DTOP=... -DWORK=<scratch folder> -P CheckMacPackage.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(zip "${WORK}/${TOP}.zip")
execute_process(COMMAND ${CMAKE_COMMAND} -DBUNDLES=${BUNDLES} -DREADME=${README} -DLICENSE=${LICENSE}
                        -DTOP=${TOP} -DOUT=${zip} -P ${PACKAGER} COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf "${zip}" OUTPUT_VARIABLE listing
                COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "[^\n]+" entries "${listing}")
list(FILTER entries EXCLUDE REGEX "/$")  # folders
list(TRANSFORM entries REPLACE "^${TOP}/" "")
list(SORT entries)
set(expected README.txt LICENSE)
foreach(bundle Marrowbox2.component Marrowbox2.vst3 Marrowbox2.clap Marrowbox2.vst)
  list(APPEND expected ${bundle}/Contents/Info.plist ${bundle}/Contents/PkgInfo
       ${bundle}/Contents/MacOS/Marrowbox2)
endforeach()
list(APPEND expected Marrowbox2.vst3/Contents/Resources/moduleinfo.json)
list(SORT expected)
if(NOT entries STREQUAL expected)
  message(FATAL_ERROR "${zip} holds:\n${listing}\nexpected, under ${TOP}/: ${expected}")
endif()
# The README's placeholders are filled in.
file(READ "${README}" readme)
if(readme MATCHES "@[A-Z_]+@")
  message(FATAL_ERROR "${README} has an unfilled placeholder")
endif()
file(REMOVE_RECURSE "${WORK}")
