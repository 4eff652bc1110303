#!/usr/bin/env bash
# Runs a command where i386 Linux programs run, on machines whose kernel runs none:
# in a user and mount namespace of its own, whose private binfmt_misc hands i386 ELF
# files to qemu-i386. Nothing outside the namespace changes, so 64-bit Wine elsewhere
# on the machine still finds no 32-bit loader it could start.
#   bash scripts/with-i386-binfmt.sh COMMAND [ARGS...]
set -euo pipefail

if [[ "${MB2_I386_BINFMT:-}" != 1 ]]; then
  export MB2_I386_BINFMT=1
  exec unshare --user --map-root-user --mount bash "$0" "$@"
fi

dir=/proc/sys/fs/binfmt_misc
mount -t binfmt_misc binfmt_misc "$dir"
# ELF, 32-bit, little-endian, executable or shared object, machine 3 (i386).
# F: the emulator is opened now, so it serves wherever the program runs.
magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
printf ':qemu-i386:M::%s:%s:%s:F' "$magic" "$mask" "$(command -v qemu-i386)" >"$dir/register"
exec "$@"
