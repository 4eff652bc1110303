#!/bin/sh
# The Linux VST 3 binary exports exactly GetPluginFactory, ModuleEntry and ModuleExit.
set -eu
symbols=$(nm -D --defined-only "$1" | awk '{print $3}' | sort | tr '\n' ' ')
[ "$symbols" = "GetPluginFactory ModuleEntry ModuleExit " ] || { echo "exports: $symbols"; exit 1; }
echo "exports: $symbols"
