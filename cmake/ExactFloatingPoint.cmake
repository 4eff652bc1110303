# Every target is built so that double arithmetic happens exactly as written:
# no fused multiply-add, no fast-math reassociation, no flush-to-zero, and SSE2
# (not x87) doubles on 32-bit x86, so every build gives the same bits.
add_compile_options(
  -ffp-contract=off
  -fno-fast-math
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
)
# CI turns warnings into errors; a user's newer compiler should not stop a build.
option(MB2_WERROR "Treat warnings as errors" OFF)
if(MB2_WERROR)
  add_compile_options(-Werror)
endif()
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i[3-6]86|x86)$" OR CMAKE_SIZEOF_VOID_P EQUAL 4)
  add_compile_options(-msse2 -mfpmath=sse)
endif()

# Sanitizer builds (clang): MB2_SANITIZER is a -fsanitize= list.
set(MB2_SANITIZER "" CACHE STRING "Sanitizers to build with, e.g. address,undefined")
if(MB2_SANITIZER)
  add_compile_options(-fsanitize=${MB2_SANITIZER} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${MB2_SANITIZER})
endif()
option(MB2_BUILD_FUZZERS "Build the libFuzzer targets (clang)" OFF)
