# Makes the macOS archive: TOP/ with the four bundles, README.txt and LICENSE, zipped.
#   cmake -DBUNDLES=<dist/macos> -DREADME=<README.txt> -DLICENSE=<LICENSE> -DTOP=<folder name>
#         -DOUT=<archive.zip> -P MacPackage.cmake
cmake_minimum_required(VERSION 3.25)
get_filename_component(out_dir "${OUT}" DIRECTORY)
file(MAKE_DIRECTORY "${out_dir}")
set(stage "${out_dir}/.stage-${TOP}")
file(REMOVE_RECURSE "${stage}")
file(MAKE_DIRECTORY "${stage}/${TOP}")
foreach(bundle Marrowbox2.component Marrowbox2.vst3 Marrowbox2.clap Marrowbox2.vst)
  if(NOT IS_DIRECTORY "${BUNDLES}/${bundle}")
    message(FATAL_ERROR "no ${BUNDLES}/${bundle}: build the macos preset first")
  endif()
  file(COPY "${BUNDLES}/${bundle}" DESTINATION "${stage}/${TOP}")
endforeach()
file(COPY_FILE "${README}" "${stage}/${TOP}/README.txt")
file(COPY_FILE "${LICENSE}" "${stage}/${TOP}/LICENSE")
file(REMOVE "${OUT}")
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf "${OUT}" --format=zip "${TOP}"
                WORKING_DIRECTORY "${stage}" COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE_RECURSE "${stage}")
message(STATUS "Made ${OUT}")
