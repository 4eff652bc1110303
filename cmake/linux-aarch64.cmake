# Linux aarch64 (arm64): the same sources cross-built here, the tests run under the
# user-mode emulator qemu-aarch64 (qemu-user).
#
# The compiler is Debian's clang-22 aimed at aarch64, over Debian's arm64 cross
# libraries (libc6-dev-arm64-cross, libstdc++-12-dev-arm64-cross,
# libgcc-12-dev-arm64-cross) and binutils-aarch64-linux-gnu. Debian's cross g++
# (g++-aarch64-linux-gnu) can't be installed beside g++-multilib, which the i386
# build needs: the two packages conflict.
# The command-line host links Debian's arm64 multiarch libsndfile and libsoxr
# (libsndfile1-dev:arm64, libsoxr-dev:arm64); its arm64 C and C++ runtimes (libc6:arm64,
# libstdc++6:arm64) are what the programs run on under the emulator.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(MB2_TRIPLET aarch64-linux-gnu)
set(CMAKE_C_COMPILER clang-22)
set(CMAKE_CXX_COMPILER clang++-22)
set(CMAKE_C_COMPILER_TARGET ${MB2_TRIPLET})
set(CMAKE_CXX_COMPILER_TARGET ${MB2_TRIPLET})
set(CMAKE_AR ${MB2_TRIPLET}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${MB2_TRIPLET}-ranlib CACHE FILEPATH "")
set(CMAKE_STRIP ${MB2_TRIPLET}-strip CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${MB2_TRIPLET}-objdump CACHE FILEPATH "")
set(CMAKE_LIBRARY_ARCHITECTURE ${MB2_TRIPLET})

# Compilers for arm64 fuse a multiply and an add into one rounding unless told not
# to (GCC by default across statements, clang within one), which would change the
# engine's bits. cmake/ExactFloatingPoint.cmake turns that off for the project's
# targets; the initial flags carry it as well, so every compile CMake makes has it,
# its own checks and the GoogleTest build included.
set(CMAKE_C_FLAGS_INIT -ffp-contract=off)
set(CMAKE_CXX_FLAGS_INIT -ffp-contract=off)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
