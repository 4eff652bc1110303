#!/bin/sh
# The Linux plug-in exports exactly VSTPluginMain and main, at one address.
set -eu
symbols=$(nm -D --defined-only "$1" | awk '{print $3}' | sort | tr '\n' ' ')
[ "$symbols" = "VSTPluginMain main " ] || { echo "exports: $symbols"; exit 1; }
addresses=$(nm -D --defined-only "$1" | awk '{print $1}' | sort -u | wc -l)
[ "$addresses" -eq 1 ] || { echo "VSTPluginMain and main differ"; exit 1; }
echo "exports: $symbols"
