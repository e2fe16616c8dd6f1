#!/usr/bin/env bash
# Runs CI in a fresh Debian 12 chroot, so that a package installed by hand on this machine
# cannot hide a missing install step. Usage: scripts/check-fresh-machine.sh [chroot-dir]
# Needs root and debootstrap. The chroot is kept for the next check (apt state included);
# pass a new folder for a truly fresh one.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
root=${1:-/work/chroot}
mirror=$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
mirror=${mirror:-http://deb.debian.org/debian}

if [ ! -x "$root/bin/bash" ]; then
  debootstrap --variant=minbase bookworm "$root" "$mirror"
fi
cp /etc/apt/sources.list.d/*.sources "$root/etc/apt/sources.list.d/" 2>/dev/null || true
cp /etc/resolv.conf "$root/etc/resolv.conf"

mounted=()
cleanup() {
  for ((i=${#mounted[@]}-1; i>=0; i--)); do umount -l "${mounted[$i]}" 2>/dev/null || true; done
}
trap cleanup EXIT
bind() { mkdir -p "$root$1"; mount --bind "$1" "$root$1"; mounted+=("$root$1"); }
# Bound onto itself so that `ip netns add` works inside.
mount --bind "$root" "$root"; mounted+=("$root")
bind /proc; bind /sys; bind /dev; bind /dev/pts
mkdir -p "$root/run/netns"

chroot "$root" sh -c 'command -v git >/dev/null || (apt-get update -q && apt-get install -y -q git ca-certificates)'
# The machine's own trusted CAs (a network that inspects TLS adds one): a fresh machine of this
# kind has them, a bare chroot does not.
if [ -d /usr/local/share/ca-certificates ]; then
  mkdir -p "$root/usr/local/share/ca-certificates"
  cp -r /usr/local/share/ca-certificates/. "$root/usr/local/share/ca-certificates/"
  chroot "$root" update-ca-certificates >/dev/null
fi
rm -rf "$root/work/ci"
mkdir -p "$root/work"
git clone -q "$here" "$root/work/ci/main"
mkdir -p "$root/work/ci/shared" && cp -r "$here/../shared/." "$root/work/ci/shared/"
chroot "$root" sh -c 'cd /work/ci/main && CI=true bash .ci/run'
