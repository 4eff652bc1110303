#!/usr/bin/env bash
# Builds every deliverable and runs every test: the Linux build, both Windows DLLs
# (under 64-bit and 32-bit Wine), the i386 and arm64 builds under qemu, the universal
# macOS bundles, the sanitizer and fuzzing builds, and the browser build (WebAssembly, in
# headless Chromium). Installs what it needs first (for the presets named, only theirs).
#   bash scripts/test.sh                     every preset, in CI order
#   bash scripts/test.sh windows-x64 ...     only the presets named
set -euo pipefail
cd "$(dirname "$0")/.."

# Only what the presets named need, or everything for the whole run.
if (($#)); then
  bash scripts/install-deps.sh --preset "$@"
else
  bash scripts/install-deps.sh
fi

jobs=$(nproc)
step() { printf '\n=== %s ===\n' "$*"; }

# Seconds per phase, printed at the end (and on failure, up to the phase that failed).
timings=()
timed() {  # label command...
  local label=$1 t0=$SECONDS
  shift
  "$@"
  timings+=("$(printf '%6d s  %s' $((SECONDS - t0)) "$label")")
}
print_timings() {
  ((${#timings[@]})) || return 0
  step "time per phase"
  printf '%s\n' "${timings[@]}"
}

build() {  # preset
  step "configure + build: $1"
  # The 32-bit DLL's cross tests too, to run under 32-bit Wine (MB2_WINE32=0: only
  # the static checks of its tables).
  local configure=() targets=()
  if [[ "$1" == windows-x86 && "${MB2_WINE32:-1}" != 0 ]]; then
    configure=(-DMB2_WINE32=ON "-DMB2_TEST_AREAS=support;cross")
    targets=(--target all)
  elif [[ "$1" == windows-x86 ]]; then
    configure=(-DMB2_WINE32=OFF "-DMB2_TEST_AREAS=")
  elif [[ ("$1" == default || "$1" == linux-aarch64) && " ${presets[*]} " == *" macos "* ]]; then
    # The macos preset ran first: its bundles must be there for the Mach-O loader's runs.
    configure=(-DMB2_REQUIRE_MACOS_BUNDLES=ON)
  fi
  timed "configure + build: $1" bash -c 'cmake --preset "$1" -DMB2_WERROR=ON ${3:+$3} ${4:+"$4"} >/dev/null && cmake --build --preset "$1" -j "$2" ${5:+$5 $6}' \
    _ "$1" "$jobs" "${configure[0]:-}" "${configure[1]:-}" "${targets[0]:-}" "${targets[1]:-}"
}

run_tests() {  # preset
  step "tests: $1"
  # Under Wine a test program now and then fails to start at all when two start at
  # once; such a test gets one more run, and a real failure still fails twice.
  local retry=()
  [[ "$1" == windows-* ]] && retry=(--repeat until-pass:2)
  timed "tests: $1" ctest --preset "$1" "${retry[@]}"
}

# The Windows tests run under Wine, in a throw-away prefix per preset. Its server is
# started and the prefix booted here, with their output sent away: a server that
# CTest's first test started would keep CTest's output pipe open and hang it. Each
# build calls its own loader directly (/usr/lib/wine/wine64 or /usr/lib/wine/wine);
# no display is needed.
wine_prefix=""
stop_wine() {
  [[ -n "$wine_prefix" ]] || return 0
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  [[ -n "${MB2_WINEPREFIX:-}" ]] || rm -rf "$wine_prefix"
  wine_prefix=""
}
start_wine() {  # win64 or win32
  export WINEDEBUG=-all
  # No Mono or Gecko: their installers would wait for a click.
  export WINEDLLOVERRIDES="mscoree,mshtml="
  wine_prefix="${MB2_WINEPREFIX:-$(mktemp -d /tmp/mb2-wine.XXXXXX)}"
  mkdir -p "$wine_prefix"
  export WINEPREFIX="$wine_prefix"
  # Both builds use a 64-bit prefix, booted by the native 64-bit Wine in seconds; a
  # 32-bit prefix would be booted by the 32-bit Wine, under the emulator, for minutes.
  export WINEARCH=win64
  # The address space in which 32-bit Wine starts in seconds under qemu-i386, as the
  # windows-x86 test preset sets it (docs/testing.md); the boot below starts a 32-bit
  # program too.
  if [[ $1 == win32 ]]; then
    export QEMU_RESERVED_VA=0x81000000
  fi
  wineserver -p >/dev/null 2>&1 </dev/null
  /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1 </dev/null
  if [[ $1 == win32 ]]; then
    # The boot left the 32-bit system folder empty (its 32-bit half found no 32-bit
    # kernel32 there and stopped): Wine's own 32-bit DLLs go there, as a boot by the
    # 32-bit Wine would have put them.
    cp -r /usr/lib/i386-linux-gnu/wine/i386-windows/. "$wine_prefix/drive_c/windows/syswow64/"
  fi
}
trap 'status=$?; stop_wine; print_timings; exit $status' EXIT

# The browser build: the wasm module (web/build.sh), the npm packages from the lock
# file, and the node tests, which drive headless Chromium and compare with the native
# programs of the default build (built here if this run has not built them).
run_web() {
  step "web: native programs to compare with"
  timed "web: native programs" bash -c 'cmake --preset default -DMB2_WERROR=ON >/dev/null &&
    cmake --build --preset default -j "$1" --target marrowbox2_web_reference marrowbox2_tool Marrowbox2' _ "$jobs"
  step "web: npm ci, build the module and the site"
  timed "web: npm ci" bash -c 'cd web && npm ci --no-audit --no-fund'
  timed "web: build" bash web/build.sh
  step "tests: web"
  timed "tests: web" node --test web/test/*.test.js
}

run_preset() {  # preset
  if [[ "$1" == web ]]; then
    run_web
    return
  fi
  # 32-bit Wine's loader is an i386 program: this preset runs again by itself where
  # qemu-i386 runs those (scripts/with-i386-binfmt.sh), and prints its own phases.
  if [[ "$1" == windows-x86 && "${MB2_WINE32:-1}" != 0 && "${MB2_I386_BINFMT:-}" != 1 ]]; then
    step "windows-x86, in a namespace where i386 programs run under qemu-i386"
    timed "windows-x86 (all its phases)" bash scripts/with-i386-binfmt.sh bash scripts/test.sh windows-x86
    return
  fi
  build "$1"
  if [[ "$1" == windows-x64 || ("$1" == windows-x86 && "${MB2_WINE32:-1}" != 0) ]]; then
    local arch=win64
    [[ "$1" == windows-x86 ]] && arch=win32
    step "Wine ($arch): start server, boot prefix"
    timed "Wine ($arch): start server, boot prefix" start_wine "$arch"
    run_tests "$1"
    stop_wine
  else
    run_tests "$1"
  fi
}

presets=("$@")
# macos first: the default and arm64 builds run its bundles' slices (tests/macho).
((${#presets[@]})) || presets=(macos default windows-x64 windows-x86 linux-i386 linux-aarch64 sanitize tsan rtsan fuzz web)

# The tree is formatted with the checked-in .clang-format; a change that is not fails here.
check_format() {
  local files
  mapfile -t files < <(git ls-files '*.cpp' '*.h')
  clang-format --dry-run -Werror "${files[@]}"
}

start=$SECONDS
if (($# == 0)) && git rev-parse --git-dir >/dev/null 2>&1; then
  step "format"
  timed "format" check_format
fi
for preset in "${presets[@]}"; do
  run_preset "$preset"
done

step "all builds and tests passed in $((SECONDS - start)) s"
echo "Deliverables:"
find dist -type f | sort
