#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian 12 machine (as root).
# Only missing packages are installed; a machine that has them all is left alone,
# so that anyone, root or not, can run it there.
set -euo pipefail

# What each preset needs beyond the common base (cmake, ninja, g++, GoogleTest and
# the LV2 headers every build compiles against): one array per preset, so that a
# list spread over several lines is read whole.
base=(cmake ninja-build g++ libgtest-dev lv2-dev)
tool=(libsndfile1-dev libsoxr-dev libfftw3-dev libplplot-dev plplot-driver-cairo fonts-dejavu-core)
clang=(clang-22 libclang-rt-22-dev)
# The fast-path test also runs on emulated processors (qemu-x86_64); the LV2 bundle
# is validated (sordi) and loaded by Debian's hosts; a packaged VST 2.4 plug-in.
# The Mach-O loader's tests build their small bundle with clang, ld64.lld and llvm-lipo.
macho=(clang-22 lld-22 llvm-22)
preset_default=(libbenchmark-dev "${tool[@]}" sordi lilv-utils lv2file qemu-user dpf-plugins-vst
  "${macho[@]}")
preset_plugins=()
preset_windows_x64=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64 wine)
# Its tests run under 32-bit Wine, whose i386 code runs under qemu-i386
# (scripts/with-i386-binfmt.sh); the 64-bit Wine boots the prefix.
preset_windows_x86=(g++-mingw-w64-i686-posix binutils-mingw-w64-i686 wine64 wine wine32:i386 qemu-user)
preset_linux_i386=(g++-multilib qemu-user)
# g++-multilib conflicts with Debian's cross g++ for arm64, so the arm64 build uses
# clang-22 over the arm64 cross libraries (cmake/linux-aarch64.cmake).
preset_linux_aarch64=("${clang[@]}" "${macho[@]}" qemu-user binutils-aarch64-linux-gnu libc6-dev-arm64-cross
  libstdc++-12-dev-arm64-cross libgcc-12-dev-arm64-cross libc6:arm64 libstdc++6:arm64
  libsndfile1-dev:arm64 libsoxr-dev:arm64)
# The macOS bundles: clang-22 aimed at Darwin over libc++ 22's headers (the package's
# libraries are not used), ld64.lld-22, and LLVM's lipo, otool, objdump and ar.
preset_macos=(clang-22 lld-22 llvm-22 libc++-22-dev)
preset_sanitize=("${clang[@]}" "${tool[@]}" dpf-plugins-vst)
preset_tsan=("${clang[@]}")
preset_rtsan=("${clang[@]}")
preset_fuzz=("${clang[@]}")
# The browser build: emscripten compiles the engine to WebAssembly; its tests drive
# Debian's Chromium from node (the npm packages come with npm ci, from web/'s lock
# file). npm is added below where no npm came with node.
preset_web=(emscripten chromium nodejs)
presets=(default plugins windows-x64 windows-x86 linux-i386 linux-aarch64 macos sanitize tsan rtsan fuzz web)

add_preset() {  # preset: appends its packages to packages[]
  local var="preset_${1//-/_}"
  [[ " ${presets[*]} " == *" $1 "* ]] || { echo "install-deps: unknown preset: $1" >&2; exit 2; }
  local -n list="$var"
  packages+=("${list[@]}")
}

#   install-deps.sh                  every preset's, the format check's and the pictures'
#   install-deps.sh --preset P...    only what the presets named need
#   install-deps.sh --demo           what scripts/demo.sh needs
#   install-deps.sh --plugins        what scripts/build.sh needs
packages=("${base[@]}")
case "${1:-}" in
  --preset)
    shift
    for p in "$@"; do add_preset "$p"; done
    ;;
  --demo) packages+=(libbenchmark-dev "${tool[@]}") ;;
  --plugins) packages=(cmake ninja-build g++ lv2-dev) ;;
  "")
    for p in "${presets[@]}"; do add_preset "$p"; done
    packages+=(clang-format pngquant)
    ;;
  *) echo "install-deps: unknown option: $1" >&2; exit 2 ;;
esac
# Debian's nodejs comes without npm; a node from elsewhere (NodeSource) brings its own,
# which Debian's npm package would conflict with.
if [[ " ${packages[*]} " == *" nodejs "* ]] && ! command -v npm >/dev/null; then packages+=(npm); fi
mapfile -t packages < <(printf '%s\n' "${packages[@]}" | sort -u)

not_installed() {  # prints each package of packages[] that dpkg does not have
  local p
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || echo "$p"
  done
}
mapfile -t missing < <(not_installed)
if ((${#missing[@]})) && ((EUID != 0)); then
  echo "install-deps: missing packages: ${missing[*]}" >&2
  echo "install-deps: install them as root (apt-get install ${missing[*]}), then run this again" >&2
  exit 1
fi
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # The arm64 cross build links the command-line host against Debian's arm64 libsndfile;
  # the 32-bit Windows tests need 32-bit Wine.
  for arch in arm64 i386; do
    if [[ " ${missing[*]} " == *":$arch "* ]] && ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
      dpkg --add-architecture "$arch"
    fi
  done
  apt-get update
  # Each Windows build calls its own Wine loader by its full name, so wine32 beside
  # wine64 changes nothing for the 64-bit tests.
  apt-get install -y --no-install-recommends "${missing[@]}"
  # apt-get can end well having installed less than asked (a package another one
  # replaced, an architecture it skipped); without this check that surfaces minutes
  # later as a linker error.
  mapfile -t still < <(not_installed)
  if ((${#still[@]})); then
    echo "install-deps: not installed after apt-get: ${still[*]}" >&2
    exit 1
  fi
fi
