#!/usr/bin/env bash
# The main job on a fresh Debian 12 machine (as root): installs what the demo needs, builds
# the plug-in and the command-line host, and renders the demo into demo-output/.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh --demo
cmake --preset default >/dev/null
cmake --build --preset default --target marrowbox2_tool -j "$(nproc)"
echo
# demo-output/ is the demo's own folder: a second run replaces what the first wrote.
dist/linux-x86_64/marrowbox2 demo demo-output --force
