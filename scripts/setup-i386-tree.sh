#!/usr/bin/env bash
# Makes the machine able to run the shipped 32-bit setup.exe: an i386 Debian tree with
# the 32-bit Wine in it (one per machine, outside any checkout), and qemu-i386 from
# bookworm-backports registered with binfmt_misc so that the tree's programs run on
# this kernel, which runs no 32-bit code itself. The host keeps its own 64-bit wine and
# gets no i386 architecture. Idempotent: a tree without its stamp is made again.
# usage: setup-i386-tree.sh [--check]   (--check: make nothing, exit 1 when not ready)
# ZU_WINE_TREE names the tree (default, also when empty: /var/lib/zusetup/i386).
set -eu
tree=${ZU_WINE_TREE:-/var/lib/zusetup/i386}
stamp=$tree.ready
# What the tree holds; a change here makes it again.
tree_version="bookworm i386 minbase; wine wine32 --no-install-recommends; v1"
mirror=http://deb.debian.org/debian
qemu=/usr/bin/qemu-i386
binfmt=/proc/sys/fs/binfmt_misc
entry=$binfmt/qemu-i386
# i386 ELF executables and shared objects (e_ident, e_type 2 or 3, e_machine 3).
magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'

log() { echo "setup-i386-tree: $*"; }

binfmt_ready() {
  [ -f "$entry" ] && grep -qx enabled "$entry" && grep -qx "interpreter $qemu" "$entry" &&
    grep -q '^flags: .*F' "$entry"
}

tree_ready() { [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$tree_version" ] && [ -x "$tree/usr/bin/wine" ]; }

if [ "${1:-}" = --check ]; then
  [ -x "$qemu" ] && binfmt_ready && tree_ready && exit 0
  exit 1
fi

install_host_packages() {
  local want=() p
  [ -x /usr/sbin/debootstrap ] || want+=(debootstrap)
  if [ ${#want[@]} -gt 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q && apt-get install -y -q "${want[@]}"
  fi
  # Bookworm's own qemu-user (7.2) is too slow for Wine; the backports one (10.x, static) is not.
  if [ -x "$qemu" ] && "$qemu" --version | grep -qE 'version (9|[1-9][0-9])\.'; then return; fi
  local list=/etc/apt/sources.list.d/bookworm-backports.sources
  if ! grep -rqs 'bookworm-backports' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    log "adding bookworm-backports to the apt sources ($list)"
    cat >"$list" <<EOF
Types: deb
URIs: $mirror
Suites: bookworm-backports
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  # Without recommends: qemu-user-binfmt would register every architecture; we register i386 alone.
  apt-get install -y -q --no-install-recommends -t bookworm-backports qemu-user
  p=$("$qemu" --version | head -1); log "installed $p"
}

register_binfmt() {
  if [ ! -f "$binfmt/register" ]; then
    mount -t binfmt_misc binfmt_misc "$binfmt"
  fi
  binfmt_ready && return
  # A registration of another qemu (or without F) would not work inside the tree.
  if [ -f "$entry" ]; then echo -1 >"$entry"; fi
  # P keeps argv[0]; F opens the interpreter now, so it works inside the tree too.
  printf ':qemu-i386:M::%s:%s:%s:PF\n' "$magic" "$mask" "$qemu" >"$binfmt/register"
  binfmt_ready || { log "binfmt_misc registration of $qemu failed"; exit 1; }
  log "registered $qemu for i386 programs (binfmt_misc, flags PF)"
}

# Every mount below the tree, deepest first.
unmount_tree() {
  local m
  for m in $(awk -v t="$tree" '$2 == t || index($2, t "/") == 1 { print $2 }' /proc/self/mounts | sort -r); do
    umount -l "$m" 2>/dev/null || true
  done
}

make_tree() {
  log "making the i386 tree in $tree (about 6 minutes)"
  unmount_tree
  # A checkout still bind-mounted inside would be removed with the tree.
  if awk -v t="$tree" 'index($2, t "/") == 1 { found = 1 } END { exit !found }' /proc/self/mounts; then
    log "something is still mounted under $tree: not removing it"; exit 1
  fi
  rm -rf --one-file-system "$tree" "$stamp"
  mkdir -p "$(dirname "$tree")"
  local start=$SECONDS
  debootstrap --arch=i386 --variant=minbase bookworm "$tree" "$mirror" >"$tree.log" 2>&1 ||
    { tail -20 "$tree.log"; log "debootstrap failed (log: $tree.log)"; exit 1; }
  log "debootstrap done in $((SECONDS - start)) s"
  trap unmount_tree EXIT
  mount -t proc proc "$tree/proc"
  mount --bind /dev "$tree/dev"
  mount --bind /dev/pts "$tree/dev/pts"
  cp /etc/resolv.conf "$tree/etc/resolv.conf" 2>/dev/null || true
  chroot "$tree" /usr/bin/env DEBIAN_FRONTEND=noninteractive LC_ALL=C \
    sh -c 'apt-get update -q && apt-get install -y -q --no-install-recommends wine wine32 && apt-get clean' \
    >>"$tree.log" 2>&1 || { tail -20 "$tree.log"; log "installing wine in the tree failed (log: $tree.log)"; exit 1; }
  unmount_tree
  trap - EXIT
  echo "$tree_version" >"$stamp"
  log "tree ready in $((SECONDS - start)) s ($(du -sh "$tree" | cut -f1))"
}

install_host_packages
register_binfmt
tree_ready || make_tree
log "ready: $tree"
