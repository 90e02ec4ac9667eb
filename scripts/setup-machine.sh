#!/usr/bin/env bash
# Installs what the build and the tests need on a fresh Debian machine. Never the
# i386 architecture or wine32: this kernel runs no 32-bit code, and wine32 would
# break the `wine` command.
# usage: setup-machine.sh [--with-i386-tree]
#   --with-i386-tree  also make what runs the shipped 32-bit build: qemu-i386 and an i386
#                     tree with the 32-bit Wine (scripts/setup-i386-tree.sh; about 6 minutes
#                     the first time, then reused)
set -eu
with_tree=0
[ "${1:-}" = --with-i386-tree ] && with_tree=1
tree() { if [ $with_tree = 1 ]; then bash "$(dirname "$0")/setup-i386-tree.sh"; fi; }
packages=(cmake ninja-build python3 g++ clang libclang-rt-14-dev googletest
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
  wine wine64 xvfb xdotool)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "setup-machine: everything is installed"
  tree
  exit 0
fi
echo "setup-machine: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q "${missing[@]}"
tree
