# Windows 32-bit with MinGW-w64, SSE2 doubles (cmake/ExactFloatingPoint.cmake adds
# -msse2 -mfpmath=sse for every 32-bit target). By default nothing runs the result and
# the tests of this build only inspect the DLL. With -DMB2_WINE32=ON (and
# -DMB2_TEST_AREAS="support;cross"), as scripts/test.sh configures it, the test
# programs run under 32-bit Wine, whose loader is called directly; its i386 code runs
# through qemu-i386, which scripts/with-i386-binfmt.sh sets up (docs/testing.md).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(MB2_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)

if(MB2_WINE32)
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine)
endif()
