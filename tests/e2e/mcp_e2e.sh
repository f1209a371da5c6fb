#!/usr/bin/env bash
# End to end: the real `veltrano mcp` in a private network and mount namespace, where the exchanges' and Jupiter's
# real host names lead to fake HTTPS servers on 127.0.0.1 whose test CA is the only one trusted (namespace.sh). An
# MCP client from npm drives it. Needs root (or skips with 77).
# Usage: tests/e2e/mcp_e2e.sh <veltrano binary> [fake exchanges binary]
# With E2E_HOSTILE=1 the REST hosts misbehave (endless and oversized bodies) and a raw client checks that the server
# keeps answering within its memory bound.
set -euo pipefail

source "$(dirname "$0")/namespace.sh" "$@"

binary=$(realpath "${1:?usage: mcp_e2e.sh <veltrano binary> [fake exchanges binary]}")
venues_binary=${2:-}

if [[ -n "$venues_binary" && -x "$venues_binary" ]]; then
    e2e_start_venues "$venues_binary"
fi
e2e_start_rest
e2e_new_home

if [[ -n "${E2E_HOSTILE:-}" ]]; then
    node "$e2e_source_dir/tests/node/mcp/hostile_rest_client.mjs" "$binary" "$e2e_home"
else
    E2E_VENUES=${e2e_venues_file:+1} node "$e2e_source_dir/tests/node/mcp/e2e_client.mjs" "$binary" "$e2e_home"
fi
