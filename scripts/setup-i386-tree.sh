#!/usr/bin/env bash
# Makes the machine able to run the shipped 32-bit setup.exe: an i386 Debian tree with
# the 32-bit Wine in it (one per machine, outside any checkout), and qemu-i386 from
# bookworm-backports registered with binfmt_misc so that the tree's programs run on
# this kernel, which runs no 32-bit code itself. The host keeps its own 64-bit wine and
# gets no i386 architecture. Idempotent: a tree without its stamp is made again, and a
# binfmt_misc entry that already runs the tree is left as it is.
# usage: setup-i386-tree.sh [--check | --check-binfmt]
#   --check         make nothing; exit 1 when the entry or the tree is not ready
#   --check-binfmt  make nothing; say what would be done with the binfmt_misc entries
#                   and exit 1 when the qemu-i386 entry would be replaced. ZU_BINFMT_DIR
#                   stands for /proc/sys/fs/binfmt_misc here (and only here), for the tests.
# ZU_WINE_TREE names the tree (default, also when empty: /var/lib/zusetup/i386).
set -eu
tree=${ZU_WINE_TREE:-/var/lib/zusetup/i386}
stamp=$tree.ready
# What the tree holds; a change here makes it again.
tree_version="bookworm i386 minbase; wine wine32 --no-install-recommends; v1"
mirror=http://deb.debian.org/debian
qemu=/usr/bin/qemu-i386
# Bookworm's own qemu-user (7.2) is too slow for Wine; the backports one (10.x, static) is not.
qemu_min=10
binfmt=/proc/sys/fs/binfmt_misc
if [ "${1:-}" = --check-binfmt ]; then binfmt=${ZU_BINFMT_DIR:-$binfmt}; fi
entry=$binfmt/qemu-i386
# i386 ELF executables and shared objects (e_ident, e_type 2 or 3, e_machine 3).
magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'

log() { echo "setup-i386-tree: $*"; }

# qemu_version PROGRAM: the version a qemu-i386 reports (10.0.2), or nothing.
qemu_version() {
  [ -x "$1" ] || return 0
  timeout 10 "$1" --version 2>/dev/null | sed -nE '1s/^qemu-i386 version ([0-9]+(\.[0-9]+)*).*/\1/p'
}

# entry_verdict ENTRY: whether a binfmt_misc entry runs the tree's programs, in one
# line. F opens the interpreter when the entry is made, so it is found inside the tree.
entry_verdict() {
  local e=$1 interpreter flags version
  [ -f "$e" ] || { echo "cannot run the tree: no such entry"; return 1; }
  interpreter=$(sed -n 's/^interpreter //p' "$e")
  flags=$(sed -n 's/^flags: *//p' "$e")
  [ "$(head -1 "$e")" = enabled ] || { echo "cannot run the tree: disabled"; return 1; }
  case $flags in *F*) ;; *) echo "cannot run the tree: no F flag (flags: ${flags:-none})"; return 1 ;; esac
  [ -x "$interpreter" ] || { echo "cannot run the tree: interpreter $interpreter missing"; return 1; }
  version=$(qemu_version "$interpreter")
  [ -n "$version" ] || { echo "cannot run the tree: interpreter $interpreter is not a qemu-i386"; return 1; }
  [ "${version%%.*}" -ge $qemu_min ] ||
    { echo "cannot run the tree: interpreter $interpreter is qemu-i386 $version, older than $qemu_min"; return 1; }
  echo "runs the tree (enabled, interpreter $interpreter, qemu-i386 $version, flags $flags)"
}

# matches_i386 ENTRY: whether the kernel would hand an i386 program to the entry: its
# magic, under its mask, matches the header of an i386 executable or shared object.
matches_i386() {
  local e=$1 offset hex mask type sample i byte k
  offset=$(sed -n 's/^offset //p' "$e"); hex=$(sed -n 's/^magic //p' "$e"); mask=$(sed -n 's/^mask //p' "$e")
  [ -n "$offset" ] && [ -n "$hex" ] || return 1   # an entry by file name extension
  for type in 02 03; do
    # e_ident, e_type, e_machine 3, e_version 1; zeros after them.
    sample=7f454c46010101000000000000000000${type}00030001000000
    for ((i = 0; i < ${#hex} / 2; i++)); do
      byte=${sample:(offset + i) * 2:2} k=255
      [ -z "$mask" ] || k=$((16#${mask:i * 2:2}))
      (((16#${byte:-00} ^ 16#${hex:i * 2:2}) & k)) && continue 2
    done
    return 0
  done
  return 1
}

# Entries of other names that also match i386 programs belong to someone else (another
# emulator, or a package's registration): they are left alone and named here. The
# kernel tries the most recently made entry first.
report_other_entries() {
  local e name verdict
  for e in "$binfmt"/*; do
    name=${e##*/}
    case $name in register | status | qemu-i386) continue ;; esac
    [ -f "$e" ] && [ "$(head -1 "$e")" = enabled ] && matches_i386 "$e" || continue
    if verdict=$(entry_verdict "$e"); then
      log "$name also matches i386 programs and $verdict; left in place"
    else
      log "warning: $name also matches i386 programs and $verdict; left in place." \
        "If it was made after qemu-i386 the kernel uses it first; disable it with: echo 0 >$e"
    fi
  done
}

tree_ready() { [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$tree_version" ] && [ -x "$tree/usr/bin/wine" ]; }

case ${1:-} in
--check)
  entry_verdict "$entry" >/dev/null && tree_ready && exit 0
  exit 1 ;;
--check-binfmt)
  status=0
  if verdict=$(entry_verdict "$entry"); then
    log "qemu-i386 $verdict; it would be left in place"
  else
    log "qemu-i386 $verdict; it would be replaced"; status=1
  fi
  report_other_entries
  exit $status ;;
esac

install_debootstrap() {
  [ -x /usr/sbin/debootstrap ] && return
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q && apt-get install -y -q debootstrap
}

install_qemu() {
  local version list=/etc/apt/sources.list.d/bookworm-backports.sources
  version=$(qemu_version "$qemu")
  if [ -n "$version" ] && [ "${version%%.*}" -ge $qemu_min ]; then return; fi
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
  log "installed $("$qemu" --version | head -1)"
}

# The entry named qemu-i386 is this script's: one that runs the tree stays (others'
# test runs may be using it), any other is replaced by $qemu with P and F.
register_binfmt() {
  local verdict
  if [ ! -f "$binfmt/register" ]; then
    mount -t binfmt_misc binfmt_misc "$binfmt"
    log "mounted binfmt_misc on $binfmt"
  fi
  if verdict=$(entry_verdict "$entry"); then
    log "binfmt_misc entry qemu-i386 $verdict; left in place"
    return
  fi
  install_qemu
  if [ -f "$entry" ]; then
    log "replacing binfmt_misc entry qemu-i386 (interpreter $(sed -n 's/^interpreter //p' "$entry")," \
      "flags $(sed -n 's/^flags: *//p' "$entry")), which $verdict"
    echo -1 >"$entry"
  fi
  # P keeps argv[0]; F opens the interpreter now, so it works inside the tree too.
  printf ':qemu-i386:M::%s:%s:%s:PF\n' "$magic" "$mask" "$qemu" >"$binfmt/register"
  verdict=$(entry_verdict "$entry") || { log "binfmt_misc registration of $qemu failed: $verdict"; exit 1; }
  log "registered $qemu for i386 programs (binfmt_misc entry qemu-i386, flags PF)"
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

install_debootstrap
register_binfmt
report_other_entries
tree_ready || make_tree
log "ready: $tree"
