#!/usr/bin/env bash
# Builds only the plug-ins for Linux x86-64 (no tests, Wine, MinGW, clang or qemu)
# into dist/, after installing the few packages that needs (as root on Debian 12).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh --plugins
cmake --preset plugins >/dev/null
cmake --build --preset plugins -j "$(nproc)"
echo
find dist -type f | sort
