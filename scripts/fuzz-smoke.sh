#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one briefly from its seed corpus: a smoke run for CI, not a
# fuzzing campaign. Seeds are copied to a scratch folder so that new inputs never land in the repository; an input
# that crashes a target is kept in build/fuzz/crashes/ to replay (build/fuzz/fuzz/<target> <file>).
# FUZZ_SECONDS (default 8) bounds each target's run; two targets run at a time.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${FUZZ_SECONDS:-8}"
jobs=$(( $(nproc) < 3 ? $(nproc) : 3 ))
at_once=$(( $(nproc) < 2 ? 1 : 2 ))
cmake --preset fuzz >/dev/null
targets=()
for src in fuzz/fuzz_*.cpp; do
  targets+=("$(basename "$src" .cpp)")
done
cmake --build --preset fuzz -j "$jobs" --target "${targets[@]}"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
crashes="$PWD/build/fuzz/crashes"
mkdir -p "$crashes"

# Runs one target; its log and exit status land in the scratch folder.
run_target() {
  local target="$1" corpus="${1#fuzz_}"
  mkdir -p "$scratch/$corpus"
  if [ -d "fuzz/corpus/$corpus" ]; then cp -r "fuzz/corpus/$corpus/." "$scratch/$corpus/"; fi
  local status=0
  "build/fuzz/fuzz/$target" -max_total_time="$seconds" -runs=2000000 -max_len=4096 -print_final_stats=1 \
    -artifact_prefix="$crashes/$target-" "$scratch/$corpus" > "$scratch/$target.log" 2>&1 || status=$?
  echo "$status" > "$scratch/$target.status"
}

running=0
for target in "${targets[@]}"; do
  if [ "$running" -ge "$at_once" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  run_target "$target" &
  running=$((running + 1))
done
wait

failed=0
for target in "${targets[@]}"; do
  status=$(cat "$scratch/$target.status")
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$scratch/$target.log")
  if [ "$status" != 0 ]; then
    echo "fuzz-smoke: $target FAILED (exit $status)"
    tail -n 60 "$scratch/$target.log"
    failed=1
  else
    echo "fuzz-smoke: $target: ${runs:-?} runs in ${seconds}s"
  fi
done
if [ "$failed" != 0 ]; then
  echo "fuzz-smoke: crashing inputs are in $crashes"
  exit 1
fi
echo "fuzz-smoke: all targets ran clean"
