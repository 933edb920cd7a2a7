#!/bin/sh
# Runs a Windows executable under wine with the build tree's private prefix.
# The test driver creates the prefix and keeps one wineserver alive for a run;
# this wrapper only points every process at it.
here=$(cd "$(dirname "$0")/.." && pwd)
: "${WINEPREFIX:=$here/build/windows/wineprefix}"
export WINEPREFIX
export WINEDEBUG=-all
export LC_ALL=C.UTF-8
if [ -x /usr/lib/wine/wine64 ]; then
  exec /usr/lib/wine/wine64 "$@"
fi
exec wine "$@"
