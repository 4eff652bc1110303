#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian 12 machine (as root).
# Only missing packages are installed; a machine that has them all is left alone.
set -euo pipefail

packages=(
  cmake ninja-build g++ libgtest-dev libbenchmark-dev clang-format
  libsndfile1-dev libsoxr-dev
  libfftw3-dev libplplot-dev plplot-driver-cairo fonts-dejavu-core
  pngquant
  lv2-dev lilv-utils lv2file
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
  binutils-mingw-w64-x86-64 binutils-mingw-w64-i686
  wine64 wine
  # g++-multilib conflicts with Debian's cross g++ for arm64, so the arm64 build uses
  # clang-22 over the arm64 cross libraries below (cmake/linux-aarch64.cmake).
  g++-multilib qemu-user
  binutils-aarch64-linux-gnu libc6-dev-arm64-cross libstdc++-12-dev-arm64-cross
  libgcc-12-dev-arm64-cross libc6:arm64 libstdc++6:arm64 libsndfile1-dev:arm64 libsoxr-dev:arm64
  clang-22 libclang-rt-22-dev
  dpf-plugins-vst
)
case "${1:-}" in
  --demo)
    packages=(cmake ninja-build g++ libgtest-dev libbenchmark-dev libsndfile1-dev libsoxr-dev lv2-dev
      libfftw3-dev libplplot-dev plplot-driver-cairo fonts-dejavu-core)
    ;;
  --plugins) packages=(cmake ninja-build g++ lv2-dev) ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # The arm64 cross build links the command-line host against Debian's arm64 libsndfile.
  if [[ " ${missing[*]} " == *":arm64 "* ]] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
    dpkg --add-architecture arm64
  fi
  apt-get update
  # wine32 is left out on purpose: it would make wine pick a 32-bit loader these machines can't run.
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
