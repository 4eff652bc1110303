#!/usr/bin/env bash
# Redraws the pictures of docs/controls.md with marrowbox2 analyze, so they always show what
# the code does: the effect at its defaults, then each control at 0, 0.5 and 1 with the
# others at their defaults. The control names come from the plug-in itself.
#
#   bash scripts/controls-pictures.sh            # after building marrowbox2_tool
#   MB2_TOOL=path/to/marrowbox2 bash scripts/controls-pictures.sh
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
tool=${MB2_TOOL:-$root/dist/linux-$(uname -m)/marrowbox2}
out=$root/docs/controls
if [[ ! -x "$tool" ]]; then
  echo "controls-pictures: $tool not found; build it first:" >&2
  echo "  cmake --preset default && cmake --build --preset default --target marrowbox2_tool" >&2
  exit 1
fi
command -v pngquant >/dev/null || {
  echo "controls-pictures: pngquant is needed to keep the pictures small (scripts/install-deps.sh)" >&2
  exit 1
}

mapfile -t controls < <("$tool" info --json |
  python3 -c 'import json, sys; print("\n".join(p["name"] for p in json.load(sys.stdin)["parameters"]))')

mkdir -p "$out"
rm -f "$out"/*.png
draw() {  # FILE [analyze arguments...]
  local file=$out/$1
  shift
  "$tool" analyze -o "$file" "$@"
  # A palette of up to 256 colours keeps each picture near a third of its size, unchanged to
  # the eye.
  pngquant --force --quality 70-95 --speed 1 --strip --output "$file" "$file"
  echo "$file"
}

draw defaults.png
for name in "${controls[@]}"; do
  slug=$(tr 'A-Z ' 'a-z-' <<<"$name")
  draw "$slug.png" --compare "$name=0,0.5,1"
done
