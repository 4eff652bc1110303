#!/usr/bin/env bash
# The main job on a fresh Debian 12 machine, x86-64 or arm64 (as root, or as anyone once
# the packages are there): installs what the demo needs, builds the plug-in and the
# command-line host, and renders the demo into demo-output/.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh --demo
cmake --preset default >/dev/null
cmake --build --preset default --target marrowbox2_tool -j "$(nproc)"
echo
# The build says where it put the program: dist/linux-x86_64, dist/linux-aarch64, ...
cache=build/default/CMakeCache.txt
dist=$(sed -n 's/^MB2_DIST_DIR:PATH=//p' "$cache")
subdir=$(sed -n 's/^MB2_VST_DIST_SUBDIR:STRING=//p' "$cache")
# demo-output/ is the demo's own folder: a second run replaces what the first wrote.
"$dist/$subdir/marrowbox2" demo demo-output --force
