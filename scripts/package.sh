#!/usr/bin/env bash
# Builds what the archives hold and makes one archive per platform in dist/packages/:
#   Marrowbox2-<version>-linux-x86_64.tar.gz   the VST 2.4 .so, the CLAP .clap, the VST 3 and
#                                              LV2 bundles, marrowbox2 and its analyze module
#   Marrowbox2-<version>-linux-aarch64.tar.gz  the same for arm64, without the analyze module
#                                              (its build has no FFTW and PLplot for arm64)
#   Marrowbox2-<version>-windows.zip           the VST 3 bundle with both Windows binaries, the
#                                              CLAP files for 64-bit and 32-bit hosts, and
#                                              Marrowbox264.dll and Marrowbox232.dll (VST 2.4);
#                                              no marrowbox2, which is for Linux only
#   Marrowbox2-<version>-macos.zip             the four universal macOS bundles
#                                              (.component, .vst3, .clap, .vst)
#   Marrowbox2-<version>-web.zip               the browser build: the WAM plug-in and the
#                                              demo page, static files (web/build/site)
# Each with a short README.txt (and LICENSE, once the repository has one).
#   bash scripts/package.sh                    all five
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
    web)
      (cd web && npm ci --no-audit --no-fund >/dev/null)
      bash web/build.sh
      local version stage
      version=$(sed -n 's/^project(Marrowbox2 VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
      stage=build/web-package/Marrowbox2-$version-web
      rm -rf build/web-package
      mkdir -p "$stage" dist/packages
      cp -r web/build/site/. "$stage/"
      cp packaging/README-web.txt "$stage/README.txt"
      cp LICENSE "$stage/"
      (cd build/web-package && cmake -E tar cf "../../dist/packages/Marrowbox2-$version-web.zip" --format=zip "Marrowbox2-$version-web") ;;
    *) echo "unknown package: $1 (linux-x86_64, linux-aarch64, windows, macos, web)" >&2; exit 2 ;;
  esac
}

targets=("$@")
((${#targets[@]})) || targets=(linux-x86_64 linux-aarch64 windows macos web)
for t in "${targets[@]}"; do package "$t"; done
ls -l dist/packages
