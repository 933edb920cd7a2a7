#!/usr/bin/env bash
# Builds and runs every test: native, native with sanitizers, and the Windows
# build under wine.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/install-deps.sh

for preset in native sanitize; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done

echo "== windows (under wine)"
cmake --preset windows >/dev/null
cmake --build --preset windows
# One private prefix in the build tree, created once; one wineserver kept
# alive for the whole run so each test process starts quickly.
export WINEPREFIX="$root/build/windows/wineprefix" WINEDEBUG=-all LC_ALL=C.UTF-8
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "creating wine prefix"
  /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1 || true
fi
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
ctest --preset windows
