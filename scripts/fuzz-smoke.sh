#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one briefly from its seed corpus: a smoke run for CI, not a
# fuzzing campaign. Seeds are copied to a scratch folder so that new inputs never land in the repository.
# FUZZ_SECONDS (default 10) bounds each target's run.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${FUZZ_SECONDS:-10}"
jobs=$(( $(nproc) < 3 ? $(nproc) : 3 ))
cmake --preset fuzz >/dev/null
targets=()
for src in fuzz/fuzz_*.cpp; do
  targets+=("$(basename "$src" .cpp)")
done
cmake --build --preset fuzz -j "$jobs" --target "${targets[@]}"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for target in "${targets[@]}"; do
  venue="${target#fuzz_}"
  mkdir -p "$scratch/$venue"
  if [ -d "fuzz/corpus/$venue" ]; then cp -r "fuzz/corpus/$venue/." "$scratch/$venue/"; fi
  echo "fuzz-smoke: $target for ${seconds}s"
  "build/fuzz/fuzz/$target" -max_total_time="$seconds" -runs=2000000 -max_len=4096 -print_final_stats=0 \
    "$scratch/$venue" 2> "$scratch/$target.log" || { tail -n 60 "$scratch/$target.log"; exit 1; }
  grep -E "^Done|^#[0-9]+.*DONE" "$scratch/$target.log" | tail -n 1 || true
done
echo "fuzz-smoke: all targets ran clean"
