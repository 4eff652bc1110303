# Shared part of the two MinGW-w64 toolchain files; MB2_MINGW_TRIPLET names the target.
set(CMAKE_C_COMPILER ${MB2_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MB2_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${MB2_MINGW_TRIPLET}-windres)
set(CMAKE_OBJDUMP ${MB2_MINGW_TRIPLET}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${MB2_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libgcc, libstdc++ and winpthread go into every binary: a DLL that needed
# libstdc++-6.dll next to it would not load in a host.
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
  # The shipped DLLs carry no symbol table (half their size otherwise).
  set(CMAKE_${kind}_LINKER_FLAGS_RELEASE_INIT "-s")
endforeach()
