#!/usr/bin/env bash
# What the listing scanner costs the real program over several scans of the costliest lists it accepts: `veltrano mcp`
# (release build) in the end-to-end namespace (tests/e2e/namespace.sh), where every one of the ten exchange lists is
# its fixture's entries plus 49,000 padded ones, just under the 8 MiB cap (fake_rest.mjs with E2E_LISTS_AT_CAP). Prints
# the resident size before the first scan, the peak and present size after each scan and the size held afterwards,
# against the target: no more than 256 MiB above the start (512 MiB for a sanitized build). A scan runs every 300 s,
# so three scans take about eleven minutes. Needs root (or skips with 77).
#
#   cmake --preset release && cmake --build --preset release -j3 --target veltrano
#   bench/scanner_memory.sh [veltrano binary, default build/release/src/veltrano] [scans, default 3]
set -euo pipefail

source "$(dirname "$0")/../tests/e2e/namespace.sh" "$@"

binary=$(realpath "${1:-$e2e_source_dir/build/release/src/veltrano}")
scans=${2:-3}

E2E_LISTS_AT_CAP=1 e2e_start_rest
e2e_new_home
node "$e2e_source_dir/bench/scanner_memory.mjs" "$binary" "$e2e_home" "$scans"
