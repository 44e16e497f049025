#!/usr/bin/env bash
# Installs everything the engine, its tests and its fixture tools need on a
# Debian 12 machine (run as root). Idempotent: when every package is already
# present it only checks and returns within seconds.
set -euo pipefail

# Host-side tools (built and run as the machine's own architecture).
HOST_PKGS=(
  g++ g++-multilib gcc-multilib cmake ninja-build pkg-config
  clang libclang-rt-14-dev llvm
  xvfb xauth tmux x11-utils xclip python3 util-linux iproute2 zip unzip strace
  libjpeg-turbo-progs
)
# The i386 development packages of every library the engine and its renderer link.
I386_PKGS=(
  libsdl1.2-dev zlib1g-dev libminizip-dev libglew-dev libgl-dev libgl1-mesa-dev
  libgl1-mesa-dri libglx-mesa0 libx11-dev libopenal-dev libvorbis-dev libogg-dev
  libtheora-dev libspeex-dev libspeexdsp-dev nettle-dev libgmp-dev
  libcurl4-openssl-dev libncurses-dev libjpeg62-turbo-dev libpng-dev
  libfreetype-dev libimath-dev libgtest-dev libgmock-dev
)

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
  NEED_UPDATE=1
fi

missing=()
for p in "${HOST_PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done
for p in "${I386_PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p:i386" 2>/dev/null | grep -q 'ok installed' || missing+=("$p:i386")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${#missing[@]} packages"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
echo "setup: all packages present"
