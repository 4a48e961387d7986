#!/usr/bin/env bash
# Installs the Debian packages the build needs when run as root; otherwise
# prints the one apt-get line that installs them and fails.
set -euo pipefail
packages=(cmake ninja-build make clang lld llvm libclang-rt-14-dev
          googletest libgtest-dev libgmock-dev libbenchmark-dev
          nlohmann-json3-dev libtomlplusplus-dev zlib1g-dev acpica-tools python3
          chromium)
# `ensure-deps.sh qemu`: what `make qemu` needs besides (QEMU, U-Boot's ROM,
# the FAT tools for the EFI system partition).
if [ "${1:-}" = qemu ]; then
  packages=(qemu-system-x86 u-boot-qemu mtools dosfstools)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -eq 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "missing packages; install them with:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
