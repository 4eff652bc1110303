#!/usr/bin/env bash
# Builds what the archives hold and makes one archive per platform in dist/packages/:
#   Marrowbox2-<version>-linux-x86_64.tar.gz   VST 2.4 .so, VST 3 and LV2 bundles, marrowbox2
#   Marrowbox2-<version>-linux-aarch64.tar.gz  the same for arm64
#   Marrowbox2-<version>-windows.zip           Marrowbox264.dll, Marrowbox232.dll and the VST 3
#                                              bundle with both Windows binaries
#   Marrowbox2-<version>-macos.zip             the four universal macOS bundles
#                                              (.component, .vst3, .clap, .vst)
# Each with a short README.txt (and LICENSE, once the repository has one).
#   bash scripts/package.sh                    all four
#   bash scripts/package.sh linux-x86_64 ...   only the ones named
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=2
build() {  # preset targets...
  local preset=$1
  shift
  cmake --preset "$preset" >/dev/null
  cmake --build "build/$preset" -j "$jobs" --target "$@"
}

package() {
  case "$1" in
    linux-x86_64)
      build default Marrowbox2 Marrowbox2VST3 Marrowbox2CLAP Marrowbox2LV2 marrowbox2_tool
      (cd build/default && cpack) ;;
    linux-aarch64)
      build linux-aarch64 Marrowbox2 Marrowbox2VST3 Marrowbox2CLAP Marrowbox2LV2 marrowbox2_tool
      (cd build/linux-aarch64 && cpack) ;;
    windows)
      # The 64-bit build's archive takes the 32-bit files from dist/windows-x86.
      build windows-x86 Marrowbox2 Marrowbox2VST3 Marrowbox2CLAP
      build windows-x64 Marrowbox2 Marrowbox2VST3 Marrowbox2CLAP
      (cd build/windows-x64 && cpack) ;;
    macos)
      cmake --preset macos >/dev/null
      cmake --build build/macos -j "$jobs" --target mb2_macos_package ;;
    *) echo "unknown package: $1 (linux-x86_64, linux-aarch64, windows, macos)" >&2; exit 2 ;;
  esac
}

targets=("$@")
((${#targets[@]})) || targets=(linux-x86_64 linux-aarch64 windows macos)
for t in "${targets[@]}"; do package "$t"; done
ls -l dist/packages
