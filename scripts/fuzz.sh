#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) in build/fuzz and runs
# every target at once for a fixed time each (default 5 s). A crash, a leak,
# a sanitizer report or a failed round-trip check fails the run; the input is
# kept under build/fuzz/artifacts/<target>/. An input that runs longer than 30 s
# counts as a hang (the limit is loose: the machine may be busy with builds).
# VELVARY_FUZZ_JOBS=N runs at most N targets at once (default: all at once).
#   scripts/fuzz.sh [seconds] [target ...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-5}
shift || true
cxx=${VELVARY_FUZZ_CXX:-clang++-16}
cc=${VELVARY_FUZZ_CC:-clang-16}
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_C_COMPILER="$cc" -DVELVARY_FUZZ=ON -DVELVARY_TESTS=OFF >/dev/null
cmake --build build/fuzz -j"$(nproc)" --target fuzz_all

if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for dir in fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:allocator_may_return_null=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
work=build/fuzz/run
jobs=${VELVARY_FUZZ_JOBS:-${#targets[@]}}
failed=0
for ((first = 0; first < ${#targets[@]}; first += jobs)); do
  batch=("${targets[@]:first:jobs}")
  pids=()
  for t in "${batch[@]}"; do
    bin=build/fuzz/fuzz/fuzz_$t
    [ -x "$bin" ] || { echo "fuzz: no target $t" >&2; exit 1; }
    # New inputs go to a scratch corpus; the committed seeds stay as they are.
    mkdir -p "$work/corpus/$t" "build/fuzz/artifacts/$t"
    seeds=()
    [ -d "fuzz/corpus/$t" ] && seeds=("fuzz/corpus/$t")
    "$bin" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 \
      -artifact_prefix="build/fuzz/artifacts/$t/" "$work/corpus/$t" "${seeds[@]}" >"$work/$t.log" 2>&1 &
    pids+=("$!")
  done
  for i in "${!batch[@]}"; do
    t=${batch[$i]}
    if wait "${pids[$i]}"; then
      runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/$t.log" | grep -o '[0-9]*$' || echo "?")
      echo "fuzz $t: ok ($runs runs)"
    else
      echo "fuzz $t: FAILED (log: $work/$t.log)"
      grep -E -m5 'ERROR|check failed|runtime error|Test unit written' "$work/$t.log" || true
      failed=$((failed + 1))
    fi
  done
done
if [ "$failed" -ne 0 ]; then
  echo "fuzz: $failed of ${#targets[@]} targets found a fault"
  exit 1
fi
echo "fuzz: every one of ${#targets[@]} targets ran clean for ${seconds} s"
