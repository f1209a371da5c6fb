#!/usr/bin/env bash
# End to end: the real `veltrano mcp` in a private network and mount namespace, where the exchanges' and Jupiter's
# real host names lead to fake HTTPS servers on 127.0.0.1 whose test CA is the only one trusted. An MCP client from npm
# drives it. Needs root (or skips with 77). Usage: tests/e2e/mcp_e2e.sh <veltrano binary> [fake exchanges binary]
# With E2E_HOSTILE=1 the REST hosts misbehave (endless and oversized bodies) and a raw client checks that the server
# keeps answering within its memory bound.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)

if [[ "${1:-}" != "--inside" ]]; then
    binary=$(realpath "${1:?usage: mcp_e2e.sh <veltrano binary> [fake exchanges binary]}")
    venues_binary=$(realpath "${2:-/nonexistent}" 2>/dev/null || true)
    if [[ $(id -u) -ne 0 ]] || ! unshare -n -m -- true 2>/dev/null; then
        echo "needs root and unshare -n -m: skipped"
        exit 77
    fi
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    exec 3>&1
    unshare -n -m -- bash "$0" --inside "$binary" "$work" "$venues_binary"
    exit $?
fi

binary=$2
work=$3
venues_binary=${4:-}
hosts=(api.binance.com fapi.binance.com www.binance.com stream.binance.com api.bybit.com stream.bybit.com
       api.gateio.ws www.okx.com ws.okx.com api.mexc.com wbs-api.mexc.com lite-api.jup.ag api.jup.ag)

# Loopback only, with a second address so that IPv4 lookups with AI_ADDRCONFIG work.
ip link set lo up
ip addr add 127.0.0.2/8 dev lo

# A test CA and one server certificate naming every host.
san=$(printf 'DNS:%s,' "${hosts[@]}")
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Veltrano test CA" \
    -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=fake venues" -keyout "$work/server.key" -out "$work/server.csr" \
    2>/dev/null
printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "${san%,}" > "$work/ext.cnf"
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial -days 2 \
    -extfile "$work/ext.cnf" -out "$work/server.pem" 2>/dev/null

# The real names lead to 127.0.0.1; only the test CA is trusted. Both only inside this mount namespace.
# The websocket hosts of Binance, Bybit, MEXC and OKX get addresses of their own (their fronts share ports with
# the REST server); the rest lead to 127.0.0.1.
declare -A own=([stream.binance.com]=127.0.0.3 [stream.bybit.com]=127.0.0.4 [wbs-api.mexc.com]=127.0.0.5
                [ws.okx.com]=127.0.0.6)
{ echo "127.0.0.1 localhost"; for h in "${hosts[@]}"; do echo "${own[$h]:-127.0.0.1} $h"; done; } > "$work/hosts"
mount --bind "$work/hosts" /etc/hosts
mount --bind "$work/ca.pem" /etc/ssl/certs/ca-certificates.crt

venues_file=
if [[ -x "$venues_binary" ]]; then
    mkfifo "$work/venues.in"
    "$venues_binary" < "$work/venues.in" > "$work/venues.txt" 2> "$work/venues.log" &
    exec 5> "$work/venues.in"  # the fake exchanges run until this is closed
    for _ in $(seq 200); do grep -q ready "$work/venues.txt" 2>/dev/null && break; sleep 0.05; done
    venues_file="$work/venues.txt"
fi
node "$here/fake_rest.mjs" "$work/server.key" "$work/server.pem" "$source_dir/tests/fixtures/scanner" $venues_file \
    > "$work/rest.log" 2>&1 &
rest=$!
trap 'kill $rest 2>/dev/null || true; exec 5>&-' EXIT
for _ in $(seq 100); do grep -q listening "$work/rest.log" 2>/dev/null && break; sleep 0.05; done

home="$work/home"
mkdir -p "$home/.config/quintaro"
if [[ -n "${E2E_HOSTILE:-}" ]]; then
    node "$source_dir/tests/node/mcp/hostile_rest_client.mjs" "$binary" "$home"
else
    E2E_VENUES=${venues_file:+1} node "$source_dir/tests/node/mcp/e2e_client.mjs" "$binary" "$home"
fi
