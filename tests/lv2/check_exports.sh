#!/bin/sh
# The LV2 binary exports lv2_descriptor and nothing else: hosts load many plug-ins
# into one process, and a stray engine symbol could bind to another plug-in's.
set -eu
symbols=$(nm -D --defined-only "$1" | awk '{print $3}' | sort | tr '\n' ' ')
[ "$symbols" = "lv2_descriptor " ] || { echo "exports: $symbols"; exit 1; }
echo "exports: $symbols"
