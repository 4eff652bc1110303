# Windows 64-bit with MinGW-w64. The -posix compilers: the -win32 ones lack the C++
# threading library. The C and C++ runtimes are linked in statically, so the DLL and
# the test programs import nothing but Windows system DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MB2_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)

# Test programs run under 64-bit Wine, called directly: /usr/bin/wine would choose
# a 32-bit loader if wine32 were ever installed.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
