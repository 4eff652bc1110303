# Windows 32-bit with MinGW-w64, SSE2 doubles (cmake/ExactFloatingPoint.cmake adds
# -msse2 -mfpmath=sse for every 32-bit target). Nothing here can run the result:
# these machines execute no 32-bit Windows code, so no emulator is set and the
# tests of this build only inspect the DLL.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(MB2_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
