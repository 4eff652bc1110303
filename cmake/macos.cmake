# macOS, one architecture per build tree (MB2_MACOS_ARCH: x86_64 or arm64), built
# here without Apple's SDK: Debian's clang-22 aimed at Darwin, libc++ 22's headers
# over our own Darwin-shaped C headers (platform/macos/include), and Debian's
# ld64.lld-22 linking against our text stubs of the system libraries
# (platform/macos/stubs), which list exactly the symbols we may import. The macos
# preset's outer tree (cmake/MacUniversal.cmake) builds both architectures this way
# and joins them with llvm-lipo.
set(CMAKE_SYSTEM_NAME Darwin)
if(NOT MB2_MACOS_ARCH)
  set(MB2_MACOS_ARCH x86_64)
endif()
set(CMAKE_SYSTEM_PROCESSOR ${MB2_MACOS_ARCH})
# Passed to the per-architecture tree's compiler checks as well.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MB2_MACOS_ARCH)

# 11.0 on both: it is arm64's first release, and libc++ 22's headers call every
# older macOS unsupported (their availability tables start there).
set(MB2_MACOS_MIN 11.0)
set(CMAKE_OSX_DEPLOYMENT_TARGET ${MB2_MACOS_MIN} CACHE STRING "")
set(CMAKE_OSX_SYSROOT "" CACHE PATH "")
set(CMAKE_OSX_ARCHITECTURES "" CACHE STRING "")

set(CMAKE_C_COMPILER clang-22)
set(CMAKE_CXX_COMPILER clang++-22)
set(CMAKE_C_COMPILER_TARGET ${MB2_MACOS_ARCH}-apple-macos${MB2_MACOS_MIN})
set(CMAKE_CXX_COMPILER_TARGET ${MB2_MACOS_ARCH}-apple-macos${MB2_MACOS_MIN})
set(CMAKE_AR llvm-ar-22 CACHE FILEPATH "")
set(CMAKE_RANLIB llvm-ranlib-22 CACHE FILEPATH "")
set(CMAKE_STRIP llvm-strip-22 CACHE FILEPATH "")
set(CMAKE_OBJDUMP llvm-objdump-22 CACHE FILEPATH "")
set(CMAKE_INSTALL_NAME_TOOL llvm-install-name-tool-22 CACHE FILEPATH "")
# Nothing here can link a Mach-O program before the stubs are given to it.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(MB2_MACOS_PLATFORM ${CMAKE_CURRENT_LIST_DIR}/../platform/macos)
cmake_path(NORMAL_PATH MB2_MACOS_PLATFORM)
execute_process(COMMAND clang++-22 -print-resource-dir OUTPUT_VARIABLE mb2_clang_resources
                OUTPUT_STRIP_TRAILING_WHITESPACE)
# Only these headers, in this order: our __config_site before libc++'s, libc++'s,
# clang's own (stddef.h, stdint.h, intrinsics), then our C library. Without
# -nostdinc clang would search this Linux machine's /usr/include for Darwin.
# -ffp-contract=off: arm64 compilers fuse multiply-adds otherwise, and the engine's
# bits would change (cmake/ExactFloatingPoint.cmake says so for every target; the
# initial flags carry it for CMake's own checks too).
string(JOIN " " mb2_macos_cxx_flags
  -nostdinc -nostdinc++
  -isystem ${MB2_MACOS_PLATFORM}/config
  -isystem /usr/lib/llvm-22/include/c++/v1
  -isystem ${mb2_clang_resources}/include
  -isystem ${MB2_MACOS_PLATFORM}/include
  -ffp-contract=off)
set(CMAKE_C_FLAGS_INIT "-nostdinc -isystem ${mb2_clang_resources}/include -isystem ${MB2_MACOS_PLATFORM}/include -ffp-contract=off")
set(CMAKE_CXX_FLAGS_INIT "${mb2_macos_cxx_flags}")

# ld64.lld through the compiler driver, with no default libraries: each bundle
# names its stubs. Classic dyld information (lld's choice below macOS 13), dead
# code stripped, and an ad-hoc signature on both slices (lld signs arm64 by
# default; x86_64 only when asked).
foreach(kind SHARED MODULE EXE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT
      "-fuse-ld=lld --ld-path=ld64.lld-22 -nostdlib -Wl,-dead_strip -Wl,-adhoc_codesign")
endforeach()

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
