# Fails if an arm64 binary holds a fused multiply-add: one rounding where the engine
# specifies two, so its bits would differ from every other build's.
#   cmake -DOBJDUMP=... -DBINARIES=a;b -P CheckNoFusedMultiplyAdd.cmake
foreach(binary IN LISTS BINARIES)
  execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${binary}
                  OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} could not read ${binary}")
  endif()
  string(REGEX MATCHALL "[ \t](fmadd|fmsub|fnmadd|fnmsub|fmla|fmls)[ \t][^\n]*" fused "${listing}")
  list(LENGTH fused count)
  if(count GREATER 0)
    list(GET fused 0 first)
    message(FATAL_ERROR "${binary}: ${count} fused multiply-add instructions, e.g.${first}")
  endif()
  message(STATUS "${binary}: no fused multiply-add")
endforeach()
