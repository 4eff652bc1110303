#!/bin/sh
# A Linux .clap exports exactly clap_entry, as data.
set -eu
symbols=$(nm -D --defined-only "$1" | awk '{print $2 " " $3}' | tr '\n' ' ')
case "$symbols" in
  "D clap_entry " | "R clap_entry ") echo "exports: $symbols" ;;
  *) echo "exports: $symbols"; exit 1 ;;
esac
