#!/usr/bin/env bash
# Runs a command in a clean clone of this project's HEAD on a brand-new, minimal
# Debian 12 (a debootstrap "minbase" chroot): the machine of a newcomer who has
# installed nothing. CI runs the README's test command this way.
#   sudo scripts/fresh_debian.sh ./test.sh
#   sudo scripts/fresh_debian.sh 'timeout -s INT 900 ./run.sh'
# Needs root. The base system is made once (about a minute) and kept in
# /var/tmp/mirune-fresh-base.tar; every run unpacks a new copy and removes it
# afterwards. Downloaded .deb files and npm's cache are kept in
# /var/tmp/mirune-fresh-cache (everything is still installed afresh). The exit
# status is the command's.
set -euo pipefail
# Mounts live in a mount namespace of our own: nothing reaches the machine's /dev or /sys.
if [ -z "${MIRUNE_FRESH_NS:-}" ]; then
  exec unshare --mount --propagation private env MIRUNE_FRESH_NS=1 bash "$0" "$@"
fi
cmd=${1:?give the command to run}
src=$(cd "$(dirname "$0")/.." && git rev-parse --show-toplevel)
base=/var/tmp/mirune-fresh-base.tar
cache=/var/tmp/mirune-fresh-cache

# The machine's own Debian mirror, so the chroot fetches from where apt does here.
mirror=$(awk '/^URIs:/{print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
[ -n "$mirror" ] || mirror=$(awk '/^deb /{print $2; exit}' /etc/apt/sources.list 2>/dev/null || true)
[ -n "$mirror" ] || mirror=http://deb.debian.org/debian
if [ ! -f "$base" ]; then
  command -v debootstrap >/dev/null || {
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap
  }
  made=$(mktemp -d /var/tmp/mirune-fresh-base.XXXXXX)
  debootstrap --variant=minbase bookworm "$made" "$mirror" >/dev/null
  tar -C "$made" -cf "$base.part" . && mv "$base.part" "$base"
  rm -rf --one-file-system "$made"
fi

root=$(mktemp -d /var/tmp/mirune-fresh.XXXXXX)
cleanup() {
  for m in root/.npm var/cache/apt/archives dev/shm dev/pts dev sys proc; do
    umount -l "$root/$m" 2>/dev/null || true
  done
  rm -rf --one-file-system "$root"
}
trap cleanup EXIT
tar -C "$root" -xf "$base"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# Where the network is reached through a certificate authority of its own (this
# machine's NODE_EXTRA_CA_CERTS), a fresh machine there would have it too: carry
# it in for npm. It is no part of the project.
ca=""
host_ca=${NODE_EXTRA_CA_CERTS:-/etc/ssl/certs/ca-certificates.crt}
if [ -f "$host_ca" ]; then
  mkdir -p "$root/usr/local/share/mirune-fresh"
  cp "$host_ca" "$root/usr/local/share/mirune-fresh/ca.crt"
  ca=/usr/local/share/mirune-fresh/ca.crt
fi
git clone --quiet "$src" "$root/home/project"
mount -t proc proc "$root/proc"
mount --rbind /sys "$root/sys"
mount --bind /dev "$root/dev"
mount -t devpts devpts "$root/dev/pts" -o newinstance,ptmxmode=0666 2>/dev/null \
  || mount --bind /dev/pts "$root/dev/pts"
mount -t tmpfs tmpfs "$root/dev/shm"
mkdir -p "$cache/apt" "$cache/npm" "$root/root/.npm"
mount --bind "$cache/apt" "$root/var/cache/apt/archives"
mount --bind "$cache/npm" "$root/root/.npm"

echo "fresh Debian 12 (minimal), clean clone of $(git -C "$src" rev-parse --short HEAD): $cmd"
set +e
chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  LANG=C.UTF-8 CI=true TERM=dumb ${ca:+NODE_EXTRA_CA_CERTS=$ca} /bin/bash -c "cd /home/project && $cmd"
status=$?
set -e
echo "fresh Debian 12: \"$cmd\" exited with $status"
exit "$status"
