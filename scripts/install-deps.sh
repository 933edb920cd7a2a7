#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
# Runs as root on Debian 12; does nothing when everything is present.
set -euo pipefail

packages=(cmake ninja-build g++ make libgtest-dev googletest
          g++-mingw-w64-x86-64-posix wine64 python3 valgrind
          clang libclang-rt-14-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
