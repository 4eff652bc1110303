# Windows 32-bit with MinGW-w64, SSE2 doubles (cmake/ExactFloatingPoint.cmake adds
# -msse2 -mfpmath=sse for every 32-bit target). Test programs run under 32-bit Wine,
# whose loader is called directly (/usr/bin/wine would choose by its own rules); the
# machine runs it through qemu-i386 (scripts/with-i386-binfmt.sh sets that up).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(MB2_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)

set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine)
