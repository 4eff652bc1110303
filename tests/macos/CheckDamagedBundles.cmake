# A damaged copy of a good bundle must fail CheckMacBundle.cmake, and say why. Each
# case copies one bundle (and its import list) into WORK, damages it, and expects the
# check to fail with a message matching its pattern.
cmake_minimum_required(VERSION 3.25)

# case name | bundle | damage | expected message (regular expression)
set(cases
  "truncated|Marrowbox2.vst|truncate|slice runs past the end of the file"
  "unsigned_page|Marrowbox2.clap|flip|does not match its signature hash"
  "unlisted_import|Marrowbox2.vst3|unlist|imported, not listed:[ \n]*/usr/lib/libSystem.B.dylib _memcpy"
  "foreign_import|Marrowbox2.vst|relist|listed, not imported:[ \n]*/usr/lib/libSystem.B.dylib _strdup"
  "inexact_maths|Marrowbox2.clap|sin|imports the maths function sin, which is not exact"
  "broken_plist|Marrowbox2.component|cut-plist|Info.plist line [0-9]+: "
  "wrong_factory|Marrowbox2.component|factory|expected exactly[ \n]+.*_Marrowbox2Fabric"
  "no_upper_case|Marrowbox2.component|manufacturer|has no upper-case letter"
  "wrong_executable|Marrowbox2.clap|executable|names the executable 'Marrowbox3'")

foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 bundle)
  list(GET fields 2 damage)
  list(GET fields 3 expected)
  set(dir "${WORK}/${name}")
  file(REMOVE_RECURSE "${dir}")
  file(MAKE_DIRECTORY "${dir}")
  file(COPY "${BUNDLES}/${bundle}" DESTINATION "${dir}")
  set(copy "${dir}/${bundle}")
  set(imports "${dir}/imports.txt")
  file(COPY_FILE "${IMPORTS}/${bundle}.txt" "${imports}")
  set(binary "${copy}/Contents/MacOS/Marrowbox2")
  set(plist "${copy}/Contents/Info.plist")
  file(READ "${plist}" plist_text)

  if(damage STREQUAL "truncate")
    file(SIZE "${binary}" size)
    math(EXPR size "${size} - 4096")
    execute_process(COMMAND ${CHECK} truncate "${binary}" ${size} COMMAND_ERROR_IS_FATAL ANY)
  elseif(damage STREQUAL "flip")
    # One byte of code changed: the slice's page hashes no longer match.
    execute_process(COMMAND ${CHECK} flip "${binary}" 20000 COMMAND_ERROR_IS_FATAL ANY)
  elseif(damage STREQUAL "unlist")
    file(READ "${imports}" lines)
    string(REGEX REPLACE "[^\n]* _memcpy\n" "" lines "${lines}")
    file(WRITE "${imports}" "${lines}")
  elseif(damage STREQUAL "relist")
    file(APPEND "${imports}" "/usr/lib/libSystem.B.dylib _strdup\n")
  elseif(damage STREQUAL "sin")
    file(APPEND "${imports}" "/usr/lib/libSystem.B.dylib _sin\n")
  elseif(damage STREQUAL "cut-plist")
    string(REGEX REPLACE "</dict>\n</plist>\n$" "" plist_text "${plist_text}")
    file(WRITE "${plist}" "${plist_text}")
  elseif(damage STREQUAL "factory")
    string(REPLACE "<string>Marrowbox2Factory</string>" "<string>Marrowbox2Fabric</string>"
           plist_text "${plist_text}")
    file(WRITE "${plist}" "${plist_text}")
  elseif(damage STREQUAL "manufacturer")
    string(REGEX REPLACE "(<key>manufacturer</key>[\n\t ]*<string>)[^<]*" "\\1fnwr"
           plist_text "${plist_text}")
    file(WRITE "${plist}" "${plist_text}")
  elseif(damage STREQUAL "executable")
    string(REPLACE "<string>Marrowbox2</string>" "<string>Marrowbox3</string>"
           plist_text "${plist_text}")
    file(WRITE "${plist}" "${plist_text}")
  endif()

  execute_process(COMMAND ${CMAKE_COMMAND} -DBUNDLE=${copy} -DIMPORTS=${imports} -DCHECK=${CHECK}
                          -DOTOOL=${OTOOL} -DOBJDUMP=${OBJDUMP} -DMINOS=${MINOS} -DMATHS=${MATHS}
                          -P ${CHECKER}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(status EQUAL 0)
    message(FATAL_ERROR "${name}: the damaged copy passed the check:\n${out}")
  endif()
  # CMake folds long messages at spaces, wherever the paths put them.
  string(REGEX REPLACE "[ \t\r\n]+" " " unfolded "${out}")
  if(NOT unfolded MATCHES "${expected}")
    message(FATAL_ERROR "${name}: the check failed, but not with '${expected}':\n${out}")
  endif()
  message(STATUS "${name}: refused as expected")
endforeach()
file(REMOVE_RECURSE "${WORK}")
