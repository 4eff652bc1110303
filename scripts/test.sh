#!/usr/bin/env bash
# Builds every deliverable and runs every test: the Linux build, both Windows DLLs
# (64-bit tests under Wine), the i386 build under qemu-i386, and the sanitizer and
# fuzzing builds. Installs what it needs first.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
step() { printf '\n=== %s ===\n' "$*"; }

build() {  # preset
  step "configure + build: $1"
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j "$jobs"
}

run_tests() {  # preset
  step "tests: $1"
  ctest --preset "$1"
}

start=$SECONDS

build default
run_tests default

build windows-x64
# A Wine server started from inside CTest would keep CTest's pipe open, so the
# prefix is booted here, with its output sent away, and stopped afterwards.
export WINEDEBUG=-all
export WINEPREFIX="${MB2_WINEPREFIX:-$(mktemp -d /tmp/mb2-wine.XXXXXX)}"
wineserver -p >/dev/null 2>&1 </dev/null
/usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1 </dev/null || true
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
run_tests windows-x64
wineserver -k >/dev/null 2>&1 || true
trap - EXIT

build windows-x86
run_tests windows-x86

build linux-i386
run_tests linux-i386

for preset in sanitize tsan rtsan fuzz; do
  build "$preset"
  run_tests "$preset"
done

step "all builds and tests passed in $((SECONDS - start)) s"
echo "Deliverables:"
find dist -type f | sort
