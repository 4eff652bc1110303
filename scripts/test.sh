#!/usr/bin/env bash
# Builds every deliverable and runs every test: the Linux build, both Windows DLLs
# (64-bit tests under Wine), the i386 and arm64 builds under qemu, and the sanitizer and
# fuzzing builds. Installs what it needs first (for the presets named, only theirs).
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
  timed "configure + build: $1" bash -c 'cmake --preset "$1" -DMB2_WERROR=ON >/dev/null && cmake --build --preset "$1" -j "$2"' _ "$1" "$jobs"
}

run_tests() {  # preset
  step "tests: $1"
  # Under Wine a test program now and then fails to start at all when two start at
  # once; such a test gets one more run, and a real failure still fails twice.
  local retry=()
  [[ "$1" == windows-* ]] && retry=(--repeat until-pass:2)
  timed "tests: $1" ctest --preset "$1" "${retry[@]}"
}

# The Windows 64-bit tests run under Wine, in a throw-away prefix. Its server is
# started and the prefix booted here, with their output sent away: a server that
# CTest's first test started would keep CTest's output pipe open and hang it. The
# 64-bit loader is called directly (never /usr/bin/wine, which would pick a 32-bit
# loader if wine32 were installed); no display is needed.
wine_prefix=""
stop_wine() {
  [[ -n "$wine_prefix" ]] || return 0
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  [[ -n "${MB2_WINEPREFIX:-}" ]] || rm -rf "$wine_prefix"
  wine_prefix=""
}
start_wine() {
  export WINEDEBUG=-all
  export WINEARCH=win64
  # No Mono or Gecko: their installers would wait for a click.
  export WINEDLLOVERRIDES="mscoree,mshtml="
  wine_prefix="${MB2_WINEPREFIX:-$(mktemp -d /tmp/mb2-wine.XXXXXX)}"
  export WINEPREFIX="$wine_prefix"
  wineserver -p >/dev/null 2>&1 </dev/null
  /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1 </dev/null
}
trap 'status=$?; stop_wine; print_timings; exit $status' EXIT

run_preset() {  # preset
  build "$1"
  if [[ "$1" == windows-x64 ]]; then
    step "Wine: start server, boot prefix"
    timed "Wine: start server, boot prefix" start_wine
    run_tests "$1"
    stop_wine
  else
    run_tests "$1"
  fi
}

presets=("$@")
((${#presets[@]})) || presets=(default windows-x64 windows-x86 linux-i386 linux-aarch64 sanitize tsan rtsan fuzz)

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
