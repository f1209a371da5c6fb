#!/usr/bin/env bash
# Installs what is missing, builds the release build and starts Veltrano: its window, or with `mcp` as first argument
# the assistant tools on standard input and output. Arguments are passed on.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh >&2
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" >&2
if [ ! -x build/release/src/veltrano ]; then
  echo "build/release/src/veltrano was not built." >&2
  exit 1
fi
exec build/release/src/veltrano "$@"
