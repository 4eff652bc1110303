#!/usr/bin/env bash
# Builds the engine as a standalone WebAssembly module (no imports, no JavaScript glue)
# from the same sources as every other build.
#   bash web/build.sh [OUT_DIR]     default: web/build
# Writes marrowbox2.wasm (the build the plug-in loads), marrowbox2-nosimd.wasm and
# marrowbox2-simd.wasm (both, for the speed comparison), and parameters.json (the
# parameter table, from the C++ table).
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-web/build}
mkdir -p "$out"

# The sources of the module, in one place: the engine's stereo paths, the plug-in
# core (bypass, changes inside a block, the state codec and the display text).
engine_sources=(engine/Engine.cpp engine/FastPath.cpp engine/FastBaseline.cpp
  engine/ExtendedPrecision.cpp)
core_sources=(effect/EffectProcessor.cpp effect/PluginParameters.cpp effect/StateCodec.cpp)
include_dirs=(engine effect common)
interface_sources=(web/src/WasmInterface.cpp)

flags=(-std=c++20 -O2 -ffp-contract=off -fno-fast-math
  -Wall -Wextra -Werror)
for d in "${include_dirs[@]}"; do flags+=(-I"$d"); done
# Memory is fixed (no growth), so a JavaScript view on it stays valid; each engine is
# an instance of the module of its own, and 2 MB hold a few.
link=(--no-entry -sSTANDALONE_WASM -sINITIAL_MEMORY=2097152 -sALLOW_MEMORY_GROWTH=0
  -sTOTAL_STACK=262144 -sFILESYSTEM=0 -sERROR_ON_UNDEFINED_SYMBOLS=1)
sources=("${engine_sources[@]}" "${core_sources[@]}" "${interface_sources[@]}")

build() {  # name extra-flags...
  local name=$1
  shift
  em++ "${flags[@]}" "$@" "${sources[@]}" "${link[@]}" -o "$out/$name.wasm"
}
build marrowbox2-nosimd
build marrowbox2-simd -msimd128
# The one the plug-in and the page load (bench/README.md says why this one).
cp "$out/marrowbox2-simd.wasm" "$out/marrowbox2.wasm"

# The site: the plug-in (descriptor.json, index.js and what it loads), the page, and
# the MIT-licensed parts of the WAM SDK they import (its MPL-licensed ring buffer is
# not among them: the plug-in has its own node and processor).
site="$out/site"
rm -rf "$site"
mkdir -p "$site/sdk"
cp web/descriptor.json web/index.js web/Marrowbox2Node.js web/processor.js web/engine.js \
  web/index.html web/page.js web/page.css web/fxp.js web/audio-files.js web/demo-signals.js "$site/"
cp "$out/marrowbox2.wasm" "$out/marrowbox2-nosimd.wasm" "$site/"
sdk=web/node_modules/@webaudiomodules/sdk
if [[ ! -d $sdk ]]; then
  echo "web/build.sh: $sdk missing: run (cd web && npm ci) first" >&2
  exit 1
fi
for f in WebAudioModule.js initializeWamHost.js WamEnv.js WamGroup.js addFunctionModule.js apiVersion.js; do
  cp "$sdk/src/$f" "$site/sdk/"
done
licence=$(node -p "require('./$sdk/package.json').license")
[[ $licence == MIT ]] || { echo "web/build.sh: the WAM SDK's licence is now $licence" >&2; exit 1; }
cat >"$site/sdk/NOTICE.txt" <<NOTICE
These files are unchanged copies from the npm package @webaudiomodules/sdk
$(node -p "require('./$sdk/package.json').version") (src/), by the WebAudioModules Working Group,
licensed under the MIT licence as its package.json states.
NOTICE
