# The private world of the end-to-end runs, sourced by each of them (never run by itself). Outside, it runs the
# sourcing script again inside a fresh network and mount namespace and exits with its status (77, saying why, when
# this machine does not let such a namespace be made and set up: that needs root, or a user namespace that allows
# it). Inside, the exchanges' and Jupiter's real host names lead to fakes on loopback, trusted through a test CA that
# is the only one trusted; nothing else is reachable.
#
#   source "$(dirname "$0")/namespace.sh" "$@"
#   e2e_start_venues <fake exchanges binary> [its options]   # optional: websocket fakes behind the real hosts
#   e2e_start_rest                                           # the REST hosts (and the websocket fronts)
#   e2e_start_xvfb                                           # optional: a private X display in $DISPLAY
#   e2e_render_node_refused                                  # why no render node can be made here, if it cannot
#   e2e_fake_render_node                                     # optional: a GPU render node no driver can open
#   e2e_new_home                                             # a temporary HOME with its settings folder
#
# Inside, $e2e_work is a private temporary folder, removed afterwards; every helper started here is ended when the
# sourcing script exits (add more pids to e2e_pids to have them ended too).

e2e_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
e2e_source_dir=$(cd "$e2e_here/../.." && pwd)

if [[ -z "${VELTRANO_E2E_WORK:-}" ]]; then
    # What the set-up below does, tried in a namespace of its own: the loopback addresses and a bind mount over a
    # system file. Whether this is allowed depends on the machine (root, or a user namespace that permits network
    # namespaces), not on who we are.
    if ! e2e_refused=$(unshare -n -m -- sh -c \
            'ip link set lo up && ip addr add 127.0.0.2/8 dev lo && mount --bind /etc/hosts /etc/hosts' 2>&1); then
        echo "no private network and mount namespace can be made here (${e2e_refused//$'\n'/; }): skipped"
        exit 77
    fi
    e2e_work=$(mktemp -d)
    trap 'rm -rf "$e2e_work"' EXIT
    e2e_status=0
    VELTRANO_E2E_WORK=$e2e_work unshare -n -m -- bash "$0" "$@" || e2e_status=$?
    exit $e2e_status
fi
e2e_work=$VELTRANO_E2E_WORK
unset VELTRANO_E2E_WORK  # programs started from here must not take themselves for the harness

e2e_pids=()
e2e_cleanup() {
    local pid
    for pid in "${e2e_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    exec 5>&- 2>/dev/null || true  # the fake exchanges run until their input closes
    for pid in "${e2e_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap e2e_cleanup EXIT

# Polls a command every 0.1 s until it succeeds (status 0) or the seconds are up (status 1).
e2e_wait() {
    local seconds=$1
    shift
    local deadline=$((SECONDS + seconds))
    until "$@"; do
        ((SECONDS < deadline)) || return 1
        sleep 0.1
    done
}

# The processor time a process has used so far, in clock ticks (user and system); fails when it is gone.
e2e_cpu_ticks() {
    local stat fields
    stat=$(cat "/proc/$1/stat" 2> /dev/null) || return 1
    # The fields after the command name, which may itself hold blanks and parentheses: state first, then utime and
    # stime as the 12th and 13th.
    read -r -a fields <<< "${stat##*) }"
    [[ ${fields[0]} != [ZX] ]] || return 1  # ended, not yet reaped
    echo $((fields[11] + fields[12]))
}

# Polls a command every 0.1 s until it succeeds (status 0) while process <pid> works towards it. A start-up under
# the sanitizers needs several seconds of processor time, and a loaded machine hands that out slowly, so the clock
# says nothing about whether the process is getting anywhere; its own processor time does. Fails (status 1) once the
# process has ended, has spent <cpu seconds> of processor time since the wait began, or has used none at all for
# <idle seconds> in a row (stuck waiting on something); $e2e_wait_failure then says which, and how long it took.
e2e_wait_on() {
    local pid=$1 cpu=$2 idle=$3
    shift 3
    local hz ticks first last started=$SECONDS idle_since=$SECONDS
    hz=$(getconf CLK_TCK)
    e2e_wait_failure=
    first=$(e2e_cpu_ticks "$pid") || first=0
    last=$first
    until "$@"; do
        if ! ticks=$(e2e_cpu_ticks "$pid"); then
            e2e_wait_failure="process $pid ended after $((SECONDS - started)) s"
            return 1
        fi
        if ((ticks - first >= cpu * hz)); then
            e2e_wait_failure="process $pid used $cpu s of processor time in $((SECONDS - started)) s"
            return 1
        fi
        if ((ticks != last)); then
            last=$ticks
            idle_since=$SECONDS
        elif ((SECONDS - idle_since >= idle)); then
            e2e_wait_failure="process $pid used no processor time for $idle s"
            return 1
        fi
        sleep 0.1
    done
}

# Waits until process <pid> has ended (or ended and awaits its reaping), following its processor time as
# e2e_wait_on does: fails (status 1) once it has spent <cpu seconds> of it since the wait began or used none for
# <idle seconds> in a row; $e2e_wait_failure then says which.
e2e_wait_end() {
    local pid=$1 cpu=$2 idle=$3
    e2e_wait_on "$pid" "$cpu" "$idle" false  # no condition: the wait ends with the process or at a limit
    [[ $e2e_wait_failure == "process $pid ended"* ]]
}

e2e_hosts=(api.binance.com fapi.binance.com www.binance.com stream.binance.com api.bybit.com stream.bybit.com
           api.gateio.ws www.okx.com ws.okx.com api.mexc.com wbs-api.mexc.com lite-api.jup.ag api.jup.ag)

# Loopback only, with a second address so that IPv4 lookups with AI_ADDRCONFIG work.
ip link set lo up
ip addr add 127.0.0.2/8 dev lo

# A test CA and one server certificate naming every host.
e2e_san=$(printf 'DNS:%s,' "${e2e_hosts[@]}")
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Veltrano test CA" \
    -keyout "$e2e_work/ca.key" -out "$e2e_work/ca.pem" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=fake venues" -keyout "$e2e_work/server.key" \
    -out "$e2e_work/server.csr" 2>/dev/null
printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "${e2e_san%,}" \
    > "$e2e_work/ext.cnf"
openssl x509 -req -in "$e2e_work/server.csr" -CA "$e2e_work/ca.pem" -CAkey "$e2e_work/ca.key" -CAcreateserial \
    -days 2 -extfile "$e2e_work/ext.cnf" -out "$e2e_work/server.pem" 2>/dev/null

# The real names lead to loopback; only the test CA is trusted. Both only inside this mount namespace.
# The websocket hosts of Binance, Bybit, MEXC and OKX get addresses of their own (their fronts share ports with
# the REST server); the rest lead to 127.0.0.1.
declare -A e2e_own=([stream.binance.com]=127.0.0.3 [stream.bybit.com]=127.0.0.4 [wbs-api.mexc.com]=127.0.0.5
                    [ws.okx.com]=127.0.0.6)
{
    echo "127.0.0.1 localhost"
    for h in "${e2e_hosts[@]}"; do echo "${e2e_own[$h]:-127.0.0.1} $h"; done
} > "$e2e_work/hosts"
mount --bind "$e2e_work/hosts" /etc/hosts
mount --bind "$e2e_work/ca.pem" /etc/ssl/certs/ca-certificates.crt

# The five fake exchanges ("<venue> <port>" lines, then "ready", in $e2e_venues_file). Extra arguments go to the
# binary (tests/e2e/venue_host.cpp).
e2e_venues_file=
e2e_start_venues() {
    local binary=$1
    shift
    mkfifo "$e2e_work/venues.in"
    "$binary" "$@" < "$e2e_work/venues.in" > "$e2e_work/venues.txt" 2> "$e2e_work/venues.log" &
    e2e_pids+=($!)
    exec 5> "$e2e_work/venues.in"
    if ! e2e_wait_on "${e2e_pids[-1]}" 60 60 grep -q ready "$e2e_work/venues.txt"; then
        echo "the fake exchanges did not start: $e2e_wait_failure" >&2
        cat "$e2e_work/venues.log" >&2
        return 1
    fi
    e2e_venues_file="$e2e_work/venues.txt"
}

# The REST hosts from the scanner fixtures, fronting the fake exchanges' websockets when they run (fake_rest.mjs).
# E2E_HOSTILE in the environment makes them misbehave.
e2e_start_rest() {
    node "$e2e_here/fake_rest.mjs" "$e2e_work/server.key" "$e2e_work/server.pem" \
        "$e2e_source_dir/tests/fixtures/scanner" $e2e_venues_file > "$e2e_work/rest.log" 2>&1 &
    e2e_pids+=($!)
    if ! e2e_wait_on "$!" 60 60 grep -q listening "$e2e_work/rest.log"; then
        echo "the fake REST hosts did not start: $e2e_wait_failure" >&2
        cat "$e2e_work/rest.log" >&2
        return 1
    fi
}

# A private X server, in DISPLAY. Its sockets are the namespace's own (the abstract one belongs to the network
# namespace, the file one goes into a private /tmp/.X11-unix) and it takes no lock file, so X servers of other runs,
# inside their namespaces or outside, never meet it: no display number is shared, none can be taken over. It never
# resets: by default an X server starts over when its last client leaves, and a client arriving meanwhile (the next
# program, the next xprop) is refused or left hanging.
e2e_start_xvfb() {
    mkdir -p /tmp/.X11-unix
    mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix
    Xvfb -displayfd 6 -nolock -noreset -screen 0 1600x1000x24 -nolisten tcp \
        6> "$e2e_work/display" 2> "$e2e_work/xvfb.log" &
    e2e_pids+=($!)
    if ! e2e_wait_on "$!" 60 60 grep -q '^[0-9]' "$e2e_work/display"; then
        echo "Xvfb did not start: $e2e_wait_failure" >&2
        cat "$e2e_work/xvfb.log" >&2
        return 1
    fi
    export DISPLAY=":$(head -n1 "$e2e_work/display")"
}

# Why no render node can be made in this namespace, on standard output (nothing when one can): each thing that
# e2e_fake_render_node needs is tried on a scratch tmpfs, a character device made with mknod and an overlay of /dev
# mounted, and taken down again. Where mknod of a device is not allowed (a user namespace, a container without
# CAP_MKNOD) neither works, whatever the uid says.
e2e_render_node_refused() {
    local scratch="$e2e_work/dev-probe" why
    mkdir -p "$scratch" || return 0
    if ! why=$(mount -t tmpfs tmpfs "$scratch" 2>&1); then
        echo "no tmpfs can be mounted (${why//$'\n'/; })"
        return 0
    fi
    mkdir "$scratch/upper" "$scratch/work" "$scratch/merged"
    if ! why=$(mknod "$scratch/node" c 226 128 2>&1); then
        echo "no character device can be made (${why//$'\n'/; })"
    elif ! why=$(mount -t overlay overlay -o "lowerdir=/dev,upperdir=$scratch/upper,workdir=$scratch/work" \
            "$scratch/merged" 2>&1); then
        echo "/dev cannot be overlaid (${why//$'\n'/; })"
    else
        umount "$scratch/merged"
    fi
    umount "$scratch"
}

# From here on, a GPU render node in /dev/dri that no driver can open, as on a virtual machine whose GPU has no 3D
# (vgem, a virtual GPU without it): the character device of a first render node, which opens with ENXIO where no
# such device is, so that Mesa renders in software. /dev is overlaid in this mount namespace only, with the mounts
# under it (pts, shm) put back on top. Meant for machines without a render node of their own; fails when any step
# does, leaving /dev as it was.
e2e_fake_render_node() {
    local layer="$e2e_work/dev-layer" merged="$e2e_work/dev" sub
    mkdir -p "$layer" "$merged" &&
        mount -t tmpfs tmpfs "$layer" &&
        mkdir "$layer/upper" "$layer/work" &&
        mount -t overlay overlay -o "lowerdir=/dev,upperdir=$layer/upper,workdir=$layer/work" "$merged" || return 1
    for sub in $(findmnt -rn -o TARGET --submounts /dev | tail -n +2 | sort -u); do
        mount --rbind "$sub" "$merged${sub#/dev}" || return 1
    done
    mkdir -p "$merged/dri" && mknod -m 666 "$merged/dri/renderD128" c 226 128 && mount --move "$merged" /dev
}

# A fresh HOME in $e2e_home, its settings folder in $e2e_settings.
e2e_new_home() {
    e2e_home=$(mktemp -d "$e2e_work/home.XXXXXX")
    e2e_settings="$e2e_home/.config/quintaro"
    mkdir -p "$e2e_settings"
}
