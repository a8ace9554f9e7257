#!/usr/bin/env bash
# The fuzz targets of the portable decoders (fuzz/): a native build with clang, libc++,
# libFuzzer and the address and undefined-behaviour sanitizers, in build/fuzz.
#
#   bash scripts/fuzz.sh [SECONDS]  builds, then runs every target for SECONDS (default 60) at
#                                   once, over its seeds and the inputs earlier runs kept in
#                                   build/fuzz/corpus; a crash, leak, hang or broken property
#                                   is written to build/fuzz/findings/<target>/ and fails the run.
#   bash scripts/fuzz.sh --check    the test command's step (CTest "fuzz"): every target at
#                                   once, over its seeds and a fixed number of inputs from a
#                                   fixed seed, so the same inputs run every time.
#   bash scripts/fuzz.sh --build    builds only (the program's build calls it with
#                                   --build-if-possible, which skips when clang is missing).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out="$root/build/fuzz"
cxx=clang++-16

mode=run
seconds=60
case "${1:-}" in
  --check) mode=check ;;
  --build) mode=build ;;
  --build-if-possible) mode=build-if-possible ;;
  "") ;;
  *[!0-9]*) echo "uso: bash scripts/fuzz.sh [SEGUNDOS | --check | --build]" >&2; exit 2 ;;
  *) seconds=$1 ;;
esac

if ! command -v "$cxx" >/dev/null 2>&1; then
  if [ "$mode" = build-if-possible ]; then
    echo "fuzz: $cxx no está instalado (bash scripts/setup.sh lo instala); los objetivos no se compilan"
    exit 0
  fi
  echo "fuzz: $cxx no está instalado: corré bash scripts/setup.sh" >&2
  exit 1
fi

# A build that another one is running waits for it (the program's build and CTest may both ask).
mkdir -p "$out"
exec 9>"$out/.lock"
flock 9
if [ ! -f "$out/CMakeCache.txt" ]; then
  cmake -S "$root/fuzz" -B "$out" -G "Unix Makefiles" -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
fi
if ! cmake --build "$out" -- -j"$(nproc)" --no-print-directory >"$out/build.log" 2>&1; then
  # The program's build goes on without them; the test (--check) builds again and fails.
  if [ "$mode" = build-if-possible ]; then
    echo "fuzz: los objetivos no compilan (build/fuzz/build.log); la prueba fuzz va a fallar"
    exit 0
  fi
  cat "$out/build.log" >&2
  exit 1
fi
flock -u 9
case "$mode" in build | build-if-possible) exit 0 ;; esac

targets=$(sed -n '/^set(VT_FUZZ_TARGETS/,/)/p' "$root/fuzz/CMakeLists.txt" | sed '1d;s/)//')
# Leaks are looked for at the end of each run; a hang is an input that takes 10 s.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:symbolize=1:quarantine_size_mb=32
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

run_one() {
  local t=$1 work=$2 log=$3
  shift 3
  local max_len=4096
  [ "$t" = pe ] && max_len=16384
  mkdir -p "$work" "$out/findings/$t"
  "$out/fuzz_$t" -max_len=$max_len -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$out/findings/$t/" "$@" "$work" "$root/fuzz/corpus/$t" >"$log" 2>&1
}

logs="$out/logs"
rm -rf "$logs"
mkdir -p "$logs"
pids=()
names=()
tmp=""
if [ "$mode" = check ]; then
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
fi
for t in $targets; do
  if [ "$mode" = check ]; then
    # A fixed seed and count: the same inputs every run, about five seconds a target on a
    # machine of 15 cores running them all at once; the time cap only ends a run on a slow or
    # loaded machine early (it then runs the first part of the same inputs).
    case "$t" in
      json | api_records | page_contract | ui_lines) runs=4000 ;;
      ui_message | printable_text | command_line | log_line) runs=10000 ;;
      *) runs=20000 ;;
    esac
    run_one "$t" "$tmp/$t" "$logs/$t.log" -seed=1 -runs=$runs -max_total_time=20 &
  else
    run_one "$t" "$out/corpus/$t" "$logs/$t.log" -max_total_time="$seconds" &
  fi
  pids+=($!)
  names+=("$t")
done

failed=0
for i in "${!pids[@]}"; do
  t=${names[$i]}
  if wait "${pids[$i]}"; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$logs/$t.log" | grep -o '[0-9]*$' || echo "?")
    echo "fuzz $t: bien ($runs entradas)"
  else
    failed=1
    echo "fuzz $t: FALLA; la entrada está en build/fuzz/findings/$t/" >&2
    grep -E '^(==[0-9]+==ERROR|SUMMARY|.*property does not hold|.*runtime error)' "$logs/$t.log" | head -5 >&2 || true
    tail -n 30 "$logs/$t.log" >&2
  fi
done
exit $failed
