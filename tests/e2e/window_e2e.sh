#!/usr/bin/env bash
# End to end: the real program's window, in the private namespace of namespace.sh (fake exchanges and REST hosts on
# the real host names) on a private Xvfb without a window manager. For each first argument that must open the window
# (none, "MCP", "-mcp") the X properties show the title, the icon and the size; the window manager's close request
# (WM_DELETE_WINDOW) then ends the program with status 0 and leaves watchlist.json whole. In the first run an asset
# is added through the window's own add field, with real key presses, just before the close, and the window's drawing
# is checked against the choice the program logged; a run does the same with the page composited, as on a machine
# with a GPU, and a last one on a render node that only software OpenGL drives (a virtual machine's GPU without 3D),
# where the page must not be composited and the program must learn that without loading OpenGL itself. After the
# first draws each of those runs prints the program's resident memory (VmRSS, and its peak VmHWM).
# Needs a private network and mount namespace (or skips with 77); the render-node case also needs to make a device
# node and overlay /dev there (or says it is skipped, and why).
# Usage: tests/e2e/window_e2e.sh <veltrano binary> <fake exchanges binary> <close helper (x_close.cpp)>
# VELTRANO_VERSION gives the version the title must name. Screenshots go to $E2E_SCREENSHOTS when set.
set -euo pipefail

source "$(dirname "$0")/namespace.sh" "$@"

binary=$(realpath "${1:?usage: window_e2e.sh <veltrano binary> <fake exchanges binary> <close helper>}")
venues_binary=$(realpath "${2:?fake exchanges binary}")
close_helper=$(realpath "${3:?close helper}")
title="Veltrano ${VELTRANO_VERSION:?the version the title names}"
width=1420
height=940

e2e_start_venues "$venues_binary"
e2e_start_rest
e2e_start_xvfb

failures=0
fail() {
    echo "FAIL [$case_name]: $*" >&2
    failures=$((failures + 1))
}

screenshot() {
    [[ -n "${E2E_SCREENSHOTS:-}" ]] || return 0
    mkdir -p "$E2E_SCREENSHOTS"
    import -window root "$E2E_SCREENSHOTS/window-e2e-$1.png" 2>/dev/null || true
}

# Several assets, one without a Solana token, in the file's own pretty form.
initial_watchlist='[
  {
    "symbol": "SOL",
    "jupiter": {
      "mint": "So11111111111111111111111111111111111111112",
      "decimals": 9,
      "name": "Wrapped SOL"
    }
  },
  {
    "symbol": "BTC",
    "jupiter": null
  },
  {
    "symbol": "ETH",
    "jupiter": null
  }
]'

# The symbols of a watchlist file, comma-separated; fails on anything but a JSON array of assets.
symbols_of() {
    node -e '
        const list = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
        if (!Array.isArray(list) || !list.every((a) => typeof a.symbol === "string")) process.exit(1);
        console.log(list.map((a) => a.symbol).join(","));' "$1"
}

# The program's top-level window once it is shown: named by its title and owned by the process.
find_window() {
    local id pattern="^${title//./[.]}\$"
    for id in $(xdotool search --onlyvisible --name "$pattern" 2>/dev/null); do
        if xprop -id "$id" _NET_WM_PID | grep -qx "_NET_WM_PID(CARDINAL) = $1"; then
            window=$id
            return 0
        fi
    done
    return 1
}

# The window's icons from _NET_WM_ICON: "<width>x<height> <number of values> <number of non-zero pixels>" (the
# values are the first icon's width and height, then its pixels, then any further icon's).
icon_of() {
    xprop -id "$1" -notype -f _NET_WM_ICON 32c ' = $0+\n' _NET_WM_ICON | sed 's/^_NET_WM_ICON = //' | tr -d ' \n' |
        awk -F, '{ seen = 0; for (i = 3; i <= NF; i++) if ($i != 0) seen++; print $1 "x" $2 " " NF " " (seen > 0) }'
}

# Types an asset into the watchlist's add field with real key presses and waits for the window to save it. The page
# may still be loading when the window appears, so the typing is repeated (over whatever the field holds) until the
# file has the asset.
add_through_the_window() {
    local symbol=$1 attempt
    for attempt in $(seq 12); do
        # The add field sits under the watchlist's rows in the left column; no window manager: the window is at 0,0.
        xdotool mousemove --sync "$add_field_x" "$add_field_y" click 1
        xdotool key ctrl+a
        xdotool type --delay 30 "$symbol"
        xdotool key Return
        if e2e_wait 10 grep -q "\"$symbol\"" "$e2e_settings/watchlist.json"; then
            echo "[$case_name] $symbol saved after $attempt attempt(s)"
            return 0
        fi
    done
    screenshot "add-$symbol"
    fail "typing $symbol into the add field (at $add_field_x,$add_field_y) did not save it"
    return 1
}

# Every process below the given one (WebKit may start its web process under a sandbox helper).
descendants_of() {
    local child
    for child in $(ps -o pid= --ppid "$1"); do
        echo "$child"
        descendants_of "$child"
    done
}

# The OpenGL drivers a process has mapped, on one line: Mesa's EGL and GLX, any DRI driver, LLVM.
gl_drivers_of() {
    { grep -E -o '[^/ ]*(libEGL_mesa|libGLX_mesa|_dri|libLLVM)[^/ ]*$' "/proc/$1/maps" 2>/dev/null || true; } |
        sort -u | xargs
}

# Without compositing (no GPU, as under Xvfb) the program's own process loads no OpenGL driver at all, while its web
# process, started with the environment as it was, still finds its EGL driver; the market view is refreshed five
# times a second (the log says so).
check_uncomposited_window() {
    local pid=$1 log=$2 own web_pid
    own=$(gl_drivers_of "$pid")
    [[ -z "$own" ]] || fail "the window's own process loaded OpenGL drivers: $own"
    for web_pid in $(descendants_of "$pid"); do
        [[ "$(cat "/proc/$web_pid/comm" 2>/dev/null)" == WebKitWebProces ]] || continue
        [[ "$(gl_drivers_of "$web_pid")" == *libEGL_mesa* ]] ||
            fail "the web process has no EGL driver: $(gl_drivers_of "$web_pid")"
        grep -q 'market view refreshed every 200 ms' "$log" || fail "no 200 ms poll line in the log"
        return
    done
    fail "no web process below the program"
}

# The program's resident memory now and at its peak, from its status.
memory_of() {
    awk '$1 == "VmRSS:" { rss = $2 } $1 == "VmHWM:" { peak = $2 }
         END { printf "VmRSS %.1f MiB, VmHWM %.1f MiB\n", rss / 1024, peak / 1024 }' "/proc/$1/status"
}

# What the window's drawing must look like follows the choice the program logged at start-up: without compositing,
# the checks above; composited (a GPU, or WebKit's own switch forcing it), the market view refreshed ten times a
# second. $expected_drawing, when set, is the choice the case must have led to.
check_drawing() {
    local pid=$1 log=$2
    echo "[$case_name] $(grep -o -m1 'page drawing: .*' "$log"); the program's memory after its first draws:" \
        "$(memory_of "$pid")"
    if [[ -n "${expected_drawing:-}" ]] && ! grep -q "page drawing: $expected_drawing" "$log"; then
        fail "expected \"page drawing: $expected_drawing\", the log says: $(grep -o 'page drawing: .*' "$log")"
    fi
    # Whatever the program asked its drawing probe in a child process, that child is gone, not left a zombie.
    local zombies
    zombies=$(ps -o pid=,stat= --ppid "$pid" | awk '$2 ~ /^Z/ { print $1 }' | xargs)
    [[ -z "$zombies" ]] || fail "zombie children of the program: $zombies"
    if grep -q 'page drawing: compositing off' "$log"; then
        check_uncomposited_window "$pid" "$log"
    elif grep -q 'page drawing: compositing as WebKit chooses' "$log"; then
        grep -q 'market view refreshed every 100 ms' "$log" || fail "no 100 ms poll line in the log"
    else
        fail "no page drawing line in the log"
    fi
}

# run_case <name> <add|keep> [first argument]; $drawing_env, when set, is one more variable for the program.
run_case() {
    case_name=$1
    local add=$2
    shift 2
    e2e_new_home
    printf '%s\n' "$initial_watchlist" > "$e2e_settings/watchlist.json"
    local log="$e2e_work/veltrano-$case_name.log"
    env -i HOME="$e2e_home" PATH="$PATH" DISPLAY="$DISPLAY" DISABLE_UPDATE_CHECK=1 DO_NOT_TRACK=1 \
        ${ASAN_OPTIONS:+ASAN_OPTIONS="$ASAN_OPTIONS"} ${UBSAN_OPTIONS:+UBSAN_OPTIONS="$UBSAN_OPTIONS"} \
        ${drawing_env:+"$drawing_env"} "$binary" "$@" > "$log" 2>&1 &
    local pid=$! started=$SECONDS
    window=
    # Its start-up is measured in its own processor time: under the sanitizers it needs a few seconds of it, which a
    # loaded machine may spread over minutes.
    if ! e2e_wait_on "$pid" 120 60 find_window "$pid"; then
        fail "no window named \"$title\" appeared ($e2e_wait_failure); the display's windows:"
        xwininfo -root -children >&2 || true
        local id
        for id in $(xdotool search --name . 2>/dev/null); do xprop -id "$id" WM_NAME _NET_WM_PID WM_STATE >&2; done
        xwininfo -root -tree | grep -i veltrano | while read -r id _; do
            xwininfo -id "$id" | grep -E 'Map State|Width|Height' >&2
        done
        kill -9 "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
        cat "$log" >&2
        return
    fi

    echo "[$case_name] window shown after $((SECONDS - started)) s"
    local name net_name icon geometry
    name=$(xprop -id "$window" -notype WM_NAME)
    net_name=$(xprop -id "$window" -notype _NET_WM_NAME)
    [[ "$name" == "WM_NAME = \"$title\"" ]] || fail "$name"
    [[ "$net_name" == "_NET_WM_NAME = \"$title\"" ]] || fail "$net_name"
    # One icon of 64 by 64 (two size values and 64 * 64 pixels), not blank.
    icon=$(icon_of "$window")
    [[ "$icon" == "64x64 $((2 + 64 * 64)) 1" ]] || fail "icon (size, values, any pixel set): $icon"
    # Without a window manager the window keeps the size it asked for.
    geometry=$(xwininfo -id "$window" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } /Map State:/ { m = $3 }
                                             END { print w "x" h " " m }')
    [[ "$geometry" == "${width}x${height} IsViewable" ]] || fail "geometry: $geometry"

    local expected
    expected=$(cat "$e2e_settings/watchlist.json")
    if [[ "$add" == add ]]; then
        # The add goes through the window's market actor, which looks the token up at Jupiter and saves the file.
        if add_through_the_window WIF; then
            expected=$(cat "$e2e_settings/watchlist.json")
            [[ "$(symbols_of "$e2e_settings/watchlist.json")" == "SOL,BTC,ETH,WIF" ]] ||
                fail "the window's save: $expected"
        fi
        screenshot "$case_name"
        check_drawing "$pid" "$log"
    fi

    "$close_helper" "$window" || fail "the close request could not be sent"
    local status=0
    # Its end is measured in its processor time too: the sanitizers' leak check at exit takes a few seconds of it,
    # which a loaded machine may spread over a minute or more. One that keeps running is still polling the market,
    # so it fails once it has spent far more than an end takes.
    if e2e_wait_end "$pid" 30 60; then
        wait "$pid" || status=$?
        [[ $status -eq 0 ]] || fail "the program ended with status $status after the close request"
    else
        fail "the program was still running after the close request ($e2e_wait_failure)"
        kill -9 "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    fi
    # Whole: what the window last saved (or what it started from), byte for byte, and still a list of assets.
    [[ "$(cat "$e2e_settings/watchlist.json")" == "$expected" ]] ||
        fail "watchlist.json changed at exit: $(cat "$e2e_settings/watchlist.json")"
    symbols_of "$e2e_settings/watchlist.json" > /dev/null || fail "watchlist.json is no list of assets"
    if [[ -e "$e2e_settings/watchlist.json.bad" ]]; then fail "the window took watchlist.json for broken"; fi
    if ((failures)); then
        echo "--- program output ($case_name)" >&2
        tail -n 40 "$log" >&2
    fi
}

# Where the watchlist's add field is with the initial three rows (the kit's header and toolbar above the column).
add_field_x=92
add_field_y=304

#        name        after the window opens   first argument
run_case no-argument add
run_case upper-case  keep                     MCP
run_case dash        keep                     -mcp
# As on a machine with a GPU: WebKit's own switch makes the page composited whatever this machine has.
drawing_env=WEBKIT_FORCE_COMPOSITING_MODE=1 run_case composited add
# As on a virtual machine whose GPU has no 3D: a render node, but OpenGL renders in software. Last, since the node
# stays for the rest of the run.
if compgen -G '/dev/dri/renderD*' > /dev/null; then
    echo "[render-node] skipped: this machine has a render node of its own"
elif refused=$(e2e_render_node_refused) && [[ -n "$refused" ]]; then
    echo "[render-node] skipped: no render node can be made in this namespace: $refused"
elif ! e2e_fake_render_node; then
    case_name=render-node fail "no render node could be made in the namespace"
else
    expected_drawing='compositing off (OpenGL renders in software' run_case render-node add
fi

if ((failures)); then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "window end to end: all cases passed"
