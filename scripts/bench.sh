#!/usr/bin/env bash
# Benchmarks the relay against peer JSON programs and prints one table.
#
#   bash scripts/bench.sh           everything (10 to 15 minutes on 2 cores)
#   bash scripts/bench.sh --check   build, make the fixtures, check the event lines and the
#                                   shortest digits of 10^8 random doubles; no timing
#
# Steps: install the Debian packages it needs; build bench/ (the relay, its core
# library, the peers, the fixture generator) in build/bench/cmake; write the
# seeded fixtures to build/bench/fixtures; check that the relay's event line for
# each fixture still matches bench/checksums.txt; check the relay's shortest
# digits against std::to_chars on 10^8 random doubles and its text of 10^7 random
# literals against std::from_chars; rewrite the relay's hot code list
# (scripts/hot_text.sh) and link the relay with it; time every contender on every
# fixture with hyperfine; measure peak memory with /usr/bin/time; run the
# in-process benchmarks; print the table. Raw results: build/bench/results.
# See bench/README.md.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

mode=full
case "${1:-}" in
  "") ;;
  --check) mode=check ;;
  *) echo "usage: bash scripts/bench.sh [--check]" >&2; exit 2 ;;
esac

started=$SECONDS
step() { echo "== $*" >&2; }

# ---- packages ----
bash scripts/install-deps.sh bench >&2

# ---- build ----
out=$root/build/bench
bin=$out/cmake/bin
fixtures=$out/fixtures
results=$out/results
logs=$out/logs
mkdir -p "$fixtures" "$results" "$logs" "$out/lines"
step "building bench/ in build/bench/cmake"
if ! { cmake -S bench -B "$out/cmake" -G Ninja -DCMAKE_BUILD_TYPE=Release \
         -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ &&
       cmake --build "$out/cmake" -j 2; } >"$logs/build.log" 2>&1; then
  tail -40 "$logs/build.log" >&2
  echo "build failed; full log: $logs/build.log" >&2
  exit 1
fi

# ---- fixtures ----
step "writing the fixtures to build/bench/fixtures"
"$bin/bench_fixtures" "$fixtures" >"$logs/fixtures.log"
names=(typical.json post_1mb.json numbers_16mb.json mixed_64mb.json strings_64mb.json
  printed_dropped_16mb.json printed_kept_16mb.json exponents_dropped_16mb.json
  exponents_kept_16mb.json)

# ---- the event lines must not change ----
step "checking the event lines against bench/checksums.txt"
table=bench/checksums.txt
current=$out/checksums.txt
{
  echo "# sha256 of each fixture (bench_fixtures) and of the relay's event line for it"
  echo "# (bench_encode). Written by scripts/bench.sh; see bench/README.md."
  for name in "${names[@]}"; do
    line=$out/lines/${name%.json}.line
    if ! "$bin/bench_encode" <"$fixtures/$name" >"$line"; then
      echo "bench_encode failed on $name" >&2
      exit 1
    fi
    printf 'fixture  %-18s  %s\n' "$name" "$(sha256sum <"$fixtures/$name" | cut -d' ' -f1)"
    printf 'line     %-18s  %s\n' "$name" "$(sha256sum <"$line" | cut -d' ' -f1)"
  done
} >"$current"
if [ ! -f "$table" ]; then
  cp "$current" "$table"
  step "no checksum table yet: wrote $table (review and commit it)"
elif ! diff -u <(grep -v '^#' "$table") <(grep -v '^#' "$current") >"$logs/checksums.diff"; then
  echo "event lines or fixtures differ from $table:" >&2
  grep '^[-+][a-z]' "$logs/checksums.diff" >&2 || true
  echo "the lines are in build/bench/lines; if the change is intended, delete $table" >&2
  echo "and run again to record the new checksums" >&2
  exit 1
fi

# ---- shortest digits on random doubles ----
step "shortest digits against std::to_chars on 10^8 random patterns"
if ! "$bin/bench_shortest_sweep" 100000000 >"$results/sweep.txt"; then
  cat "$results/sweep.txt" >&2
  exit 1
fi
cat "$results/sweep.txt" >&2
step "number literals against std::from_chars on 10^7 random literals"
if ! "$bin/bench_shortest_sweep" --literals 10000000 >"$results/sweep-literals.txt"; then
  cat "$results/sweep-literals.txt" >&2
  exit 1
fi
cat "$results/sweep-literals.txt" >&2
[ "$mode" = check ] && { step "event lines and digits match ($((SECONDS - started)) s)"; exit 0; }

# ---- the relay's hot code list ----
# Rewritten from traced runs of the relay as it is now (a change shows in git),
# then the relay timed below is linked with it.
step "rewriting hook/relay_hot_text.ld from traced runs on typical.json"
if ! bash scripts/hot_text.sh "$fixtures/typical.json" >"$logs/hot_text.log" 2>&1; then
  tail -20 "$logs/hot_text.log" >&2
  echo "hot_text.sh failed; full log: $logs/hot_text.log" >&2
  exit 1
fi
tail -3 "$logs/hot_text.log" >&2
if ! cmake --build "$out/cmake" -j 2 >>"$logs/build.log" 2>&1; then
  tail -40 "$logs/build.log" >&2
  exit 1
fi

# ---- contenders ----
# The relay runs with the application absent: an empty private runtime
# directory, so it finds no socket, does all the work and exits 0.
runtime=$out/runtime
rm -rf "$runtime"
mkdir -m 700 "$runtime"
export XDG_RUNTIME_DIR=$runtime

q() { printf '%q' "$1"; }
# The relay asks for transparent huge pages for its large buffers itself; the
# "+hp" peers get the same from glibc's malloc through a tunable, so their
# rows show what is left once page faults cost the same for everyone.
hugepages=GLIBC_TUNABLES=glibc.malloc.hugetlb=1
contenders=(relay rapidjson rapidjson+hp simdjson simdjson+hp nlohmann jq python3 do-nothing)
declare -A command=(
  [relay]="$(q "$bin/quillvane-hook")"
  [rapidjson]="$(q "$bin/peer_rapidjson_sorted")"
  [rapidjson+hp]="$hugepages $(q "$bin/peer_rapidjson_sorted")"
  [simdjson]="$(q "$bin/peer_simdjson_parse")"
  [simdjson+hp]="$hugepages $(q "$bin/peer_simdjson_parse")"
  [nlohmann]="$(q "$bin/peer_nlohmann_dump")"
  [jq]="/usr/bin/jq -cS ."
  [python3]="/usr/bin/python3 $(q "$root/bench/peers/python_sorted.py")"
  [do-nothing]="$(q "$bin/peer_do_nothing")"
)
# Per fixture: warm-up runs, timed runs and rounds (all rounds' runs are pooled).
declare -A plan=(
  [typical.json]="3 30 3"
  [post_1mb.json]="2 10 3"
  [numbers_16mb.json]="1 3 2"
  [mixed_64mb.json]="1 2 2"
  [strings_64mb.json]="1 2 2"
  [printed_dropped_16mb.json]="1 3 1"
  [printed_kept_16mb.json]="1 3 1"
  [exponents_dropped_16mb.json]="1 3 1"
  [exponents_kept_16mb.json]="1 3 1"
)

# ---- whole-process times ----
# hyperfine 1.15 has no --input: each command reads the fixture through
# `sh -c 'cmd < file > /dev/null'`; hyperfine measures the bare shell's start
# and subtracts it, and the do-nothing floor is run the same way.
rm -f "$results"/hyperfine-*.json
max_rounds=3
for ((round = 1; round <= max_rounds; round++)); do
  # Each round starts the list at a different contender, so no one always runs first.
  shift=$(((round - 1) * ${#contenders[@]} / max_rounds))
  order=("${contenders[@]:shift}" "${contenders[@]:0:shift}")
  for name in "${names[@]}"; do
    read -r warmup runs rounds <<<"${plan[$name]}"
    ((round <= rounds)) || continue
    step "timing $name, round $round of $rounds"
    args=()
    for c in "${order[@]}"; do
      args+=(-n "$c" "${command[$c]} < $(q "$fixtures/$name") > /dev/null")
    done
    hyperfine --style basic --warmup "$warmup" --runs "$runs" \
      --export-json "$results/hyperfine-$name-r$round.json" "${args[@]}" \
      >"$logs/hyperfine-$name-r$round.log" 2>&1 ||
      { cat "$logs/hyperfine-$name-r$round.log" >&2; exit 1; }
  done
done

# ---- peak memory ----
step "peak memory (/usr/bin/time -f %M)"
: >"$results/memory.tsv"
for name in "${names[@]}"; do
  for c in "${contenders[@]}"; do
    eval "words=(${command[$c]})"
    # A leading VAR=value goes through env, which execs the command in its own process.
    [[ ${words[0]} == *=* ]] && words=(env "${words[@]}")
    /usr/bin/time -f %M -o "$results/rss" "${words[@]}" <"$fixtures/$name" >/dev/null
    printf '%s\t%s\t%s\n' "$name" "$c" "$(tail -1 "$results/rss")" >>"$results/memory.tsv"
  done
done
rm -f "$results/rss"

# ---- in-process steps ----
step "in-process benchmarks (Google Benchmark)"
"$bin/bench_micro" "$fixtures" --benchmark_min_time=0.3 \
  --benchmark_out="$results/micro.json" --benchmark_out_format=json >"$logs/micro.log" 2>&1 ||
  { cat "$logs/micro.log" >&2; exit 1; }

# ---- start-up, in interleaved pairs ----
step "start-up: relay and do-nothing in 2000 interleaved pairs on typical.json"
"$bin/bench_startup_pairs" 2000 "$fixtures/typical.json" "$bin/quillvane-hook" \
  "$bin/peer_do_nothing" >"$results/startup.txt"

# ---- the table ----
step "done in $((SECONDS - started)) s"
/usr/bin/python3 bench/report.py --fixtures "$fixtures" --results "$results" \
  --windows-exe "$root/build/windows/bin/quillvane-hook.exe" \
  --note "Times: hyperfine $(hyperfine --version | cut -d' ' -f2), commands run as sh -c 'cmd < fixture > /dev/null' with the bare shell's start subtracted; median of all rounds." \
  --note "MB/s = input bytes / median time (MB = 10^6 B); peak RSS from /usr/bin/time, one run; peer/relay > 1: the relay is faster." \
  --note "+hp: the peer run with $hugepages, so its malloc asks for transparent huge pages as the relay does for its large buffers." \
  --note "$("$bin/bench_fault_probe")" \
  --note "$(cat "$results/sweep.txt")" \
  --note "$(cat "$results/startup.txt")" \
  --note "Machine: $(nproc) cores, load average at the end $(cut -d' ' -f1-3 /proc/loadavg); the relay runs with no application listening."
