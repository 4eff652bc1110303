#!/usr/bin/env bash
# A new user's first run, rehearsed: a clean Debian 12 root (debootstrap, minbase), a
# clean clone of this repository's HEAD in it, and the README's test command run there
# to the end as root. A machine that already has the packages hides a missing install
# step; this one has only Debian's base system, git and the sources every Debian 12
# machine has.
#   bash scripts/rehearse.sh DIR [COMMAND]    as root; COMMAND defaults to `bash .ci/run`
#   MB2_REHEARSE_CPUS=0,1 bash scripts/rehearse.sh DIR    on two cores, as CI's machines have
# DIR/root is made once and reused only if it is still clean: remove DIR between rehearsals.
set -euo pipefail

dir=${1:?usage: rehearse.sh DIR [COMMAND]}
command=${2:-bash .ci/run}
repo=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)
((EUID == 0)) || { echo "rehearse: run as root (debootstrap and the new root need it)" >&2; exit 1; }

for tool in debootstrap bwrap; do
  command -v "$tool" >/dev/null || {
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends debootstrap bubblewrap
    break
  }
done

root="$dir/root"
if [[ -e "$root" ]]; then
  echo "rehearse: $root exists; remove $dir for a clean root" >&2
  exit 1
fi
mkdir -p "$dir"
start=$SECONDS
debootstrap --variant=minbase bookworm "$root" http://deb.debian.org/debian >"$dir/debootstrap.log"
cat >"$root/etc/apt/sources.list" <<'EOF'
deb http://deb.debian.org/debian bookworm main
deb http://deb.debian.org/debian bookworm-updates main
deb http://deb.debian.org/debian-security bookworm-security main
EOF
# The machine's own network setup comes along, as on any new machine of its kind: its
# resolver, and the certificate authorities it trusts (a network that inspects TLS,
# as this workplace's does for the npm registry, has one of its own), handed to node.
cp /etc/resolv.conf "$root/etc/resolv.conf"
host_ca=""
if [[ -f /etc/ssl/certs/ca-certificates.crt ]]; then
  host_ca=/usr/local/share/rehearse-host-ca.crt
  cp /etc/ssl/certs/ca-certificates.crt "$root$host_ca"
fi
# What is committed, nothing else: a clone, as CI makes one.
git clone --quiet --no-hardlinks "$repo" "$root/root/marrowbox2"
echo "rehearse: root and clone ready in $((SECONDS - start)) s"

# bwrap, not chroot: it pivots into the new root, so the user namespace that the
# 32-bit Windows tests open (scripts/with-i386-binfmt.sh) is allowed there. Root keeps
# every capability and device nodes work in the new root (a plain bind is nodev), as on
# a CI machine: the output tests make device nodes and write past file modes.
run=(bwrap --cap-add ALL --dev-bind "$root" / --proc /proc --dev-bind /dev /dev
  --setenv CI true --setenv HOME /root --setenv DEBIAN_FRONTEND noninteractive
  --setenv PATH /usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
  --chdir /root/marrowbox2)
[[ -n "$host_ca" ]] && run+=(--setenv NODE_EXTRA_CA_CERTS "$host_ca")
[[ -n "${MB2_REHEARSE_CPUS:-}" ]] && run=(taskset -c "$MB2_REHEARSE_CPUS" "${run[@]}")

t0=$SECONDS
"${run[@]}" bash -c 'apt-get update -qq && apt-get install -y -qq --no-install-recommends git >/dev/null'
t1=$SECONDS
status=0
"${run[@]}" bash -c "$command" </dev/null || status=$?
echo "rehearse: prerequisites $((t1 - t0)) s, '$command' $((SECONDS - t1)) s, exit $status"
exit "$status"
