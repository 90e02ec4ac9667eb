#!/usr/bin/env bash
# Installs what the build and the tests need on a fresh Debian machine. Never the
# i386 architecture or wine32: this kernel runs no 32-bit code, and wine32 would
# break the `wine` command.
set -eu
packages=(cmake ninja-build python3 g++ clang libclang-rt-14-dev googletest
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
  wine wine64 xvfb xdotool)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "setup-machine: everything is installed"
  exit 0
fi
echo "setup-machine: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q "${missing[@]}"
