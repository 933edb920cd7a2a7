#!/usr/bin/env bash
# Rewrites hook/relay_hot_text.ld, the list of the code a typical relay run
# executes (see the file), from single-stepped runs of the relay as it is now.
#
#   bash scripts/hot_text.sh EVENT [RUNS]
#
# EVENT is a typical hook event (scripts/bench.sh gives its typical.json);
# RUNS, 10 unless given, is how many traced runs the list is the union of.
# Steps: link the relay in build/hot_text as the native preset does but
# without the list, with a link map; run it RUNS times under
# hook/tools/hot_text_trace.c with no application running; map every executed
# address to its input section (hook/tools/hot_text_order.py write). Linux
# x86-64, GNU ld. The test hot_text_list fails when the list names a section
# the relay no longer has; this script is the cure.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

usage() {
  echo "usage: bash scripts/hot_text.sh EVENT [RUNS]" >&2
  exit 2
}
[ $# -ge 1 ] && [ $# -le 2 ] || usage
event=$1
runs=${2:-10}
[[ $runs =~ ^[1-9][0-9]*$ ]] || usage
[ -f "$event" ] || { echo "hot_text: no event file $event" >&2; exit 2; }

build=$root/build/hot_text
mkdir -p "$build/traces"
if ! { cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=g++ \
         -DQUILLVANE_TESTS=OFF -DQUILLVANE_HOT_TEXT=OFF &&
       cmake --build "$build" --target quillvane-hook; } >"$build/build.log" 2>&1; then
  tail -40 "$build/build.log" >&2
  echo "hot_text: build failed; full log: $build/build.log" >&2
  exit 1
fi
cc -O2 -o "$build/hot_text_trace" hook/tools/hot_text_trace.c

# No application: an empty runtime folder of our own.
runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
chmod 700 "$runtime"
rm -f "$build"/traces/*.txt
for i in $(seq "$runs"); do
  XDG_RUNTIME_DIR="$runtime" "$build/hot_text_trace" "$build/traces/run$i.txt" \
    "$build/bin/quillvane-hook" <"$event" >/dev/null
done
python3 hook/tools/hot_text_order.py write "$build/hook/quillvane-hook.map" "$build"/traces/run*.txt
git --no-pager diff --stat -- hook/relay_hot_text.ld
