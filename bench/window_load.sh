#!/usr/bin/env bash
# What the window costs while markets move: the real program (release build) in the end-to-end namespace
# (tests/e2e/namespace.sh) on a private Xvfb, following ten assets that the five fake exchanges quote 20 times a second
# each, with prices moving at every quote. After a warm-up it measures, over a fixed span, the processor time (% of
# one core, from /proc/<pid>/stat) and the resident memory (now and peak, from /proc/<pid>/status) of veltrano alone
# and of veltrano with its WebKit processes, and prints them against the targets.
# Needs root (or skips with 77).
#
#   cmake --preset release && cmake --build --preset release -j3 --target veltrano veltrano_e2e_venues
#   bench/window_load.sh [build dir, default build/release]
# WARMUP and SPAN (seconds, default 15 and 60) change the timing; SCREENSHOT=<file.png> keeps a picture of the window.
# Xvfb has no GPU, so the window draws the page without compositing (its start-up line "page drawing: ..." says so).
# COMPOSITING=on forces WebKit's OpenGL compositing anyway (WEBKIT_FORCE_COMPOSITING_MODE: Mesa's llvmpipe threads in
# the web process, a software copy of every frame in veltrano), COMPOSITING=off forces it off
# (WEBKIT_DISABLE_COMPOSITING_MODE); unset, the window chooses.
# RSS counts the shared libraries in every process; PSS shares them out, so the PSS total counts them once.
set -euo pipefail

source "$(dirname "$0")/../tests/e2e/namespace.sh" "$@"

build=$(realpath "${1:-$e2e_source_dir/build/release}")
binary="$build/src/veltrano"
venues_binary="$build/tests/veltrano_e2e_venues"
warmup=${WARMUP:-15}
span=${SPAN:-60}
symbols=(SOL BTC ETH JUP BONK WIF XRP DOGE ADA AVAX)

e2e_start_venues "$venues_binary" --symbols "$(IFS=,; echo "${symbols[*]}")" --every 50 --moving
e2e_start_rest
e2e_start_xvfb
e2e_new_home

# The ten assets; SOL and WIF with their Solana tokens, so that Jupiter is polled for two of them.
{
    echo '['
    for i in "${!symbols[@]}"; do
        s=${symbols[$i]}
        case $s in
            SOL) token='{ "mint": "So11111111111111111111111111111111111111112", "decimals": 9,
                          "name": "Wrapped SOL" }' ;;
            WIF) token='{ "mint": "EKpQGSJtjMFqKZ9KQanSqYXRcF8fBopzLHYxdM65zcjm", "decimals": 6,
                          "name": "dogwifhat" }' ;;
            *) token=null ;;
        esac
        printf '  { "symbol": "%s", "jupiter": %s }%s\n' "$s" "$token" "$( ((i + 1 < ${#symbols[@]})) && echo ,)"
    done
    echo ']'
} > "$e2e_settings/watchlist.json"

compositing=()
case "${COMPOSITING:-}" in
    on) compositing=(WEBKIT_FORCE_COMPOSITING_MODE=1) ;;
    off) compositing=(WEBKIT_DISABLE_COMPOSITING_MODE=1) ;;
esac
env -i HOME="$e2e_home" PATH="$PATH" DISPLAY="$DISPLAY" DISABLE_UPDATE_CHECK=1 DO_NOT_TRACK=1 "${compositing[@]}" \
    "$binary" > "$e2e_work/veltrano.log" 2>&1 &
pid=$!
e2e_pids+=("$pid")
if ! e2e_wait 60 xdotool search --onlyvisible --pid "$pid" --name '^Veltrano' > /dev/null; then
    echo "the window did not open:" >&2
    tail -n 20 "$e2e_work/veltrano.log" >&2
    exit 1
fi

# veltrano and every process below it (WebKit's web and network processes).
descendants() {
    local parent=$1 child
    for child in $(ps -o pid= --ppid "$parent"); do
        echo "$child"
        descendants "$child"
    done
}
# utime + stime in clock ticks (fields 14 and 15; the name in field 2 may hold blanks, so count after its ")").
cpu_ticks() { sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | awk '{ print $12 + $13 }' || echo 0; }
status_kib() { awk -v key="$2:" '$1 == key { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0; }
rollup_kib() { awk -v key="$2:" '$1 == key { print $2 }' "/proc/$1/smaps_rollup" 2>/dev/null || echo 0; }
name_of() { cat "/proc/$1/comm" 2>/dev/null || echo gone; }

sleep "$warmup"
declare -A ticks0
pids=("$pid" $(descendants "$pid"))
for p in "${pids[@]}"; do ticks0[$p]=$(cpu_ticks "$p"); done
# veltrano's threads, by name: the window's main thread, the market-data runtime, WebKit's and GLib's helpers.
thread_ticks() {
    local task
    for task in /proc/"$pid"/task/*; do
        printf '%s\t%s\n' "$(cat "$task/comm" 2>/dev/null)" "$(sed 's/.*) //' "$task/stat" 2>/dev/null |
            awk '{ print $12 + $13 }')"
    done | awk -F'\t' '{ sum[$1] += $2 } END { for (n in sum) print n "\t" sum[n] }'
}
threads0=$(thread_ticks)
t0=$(date +%s.%N)
sleep "$span"
t1=$(date +%s.%N)
[[ -n "${SCREENSHOT:-}" ]] && import -window root "$SCREENSHOT"
pids=("$pid" $(descendants "$pid"))
threads1=$(thread_ticks)

hz=$(getconf CLK_TCK)
calc() { awk "BEGIN { print $* }"; }
elapsed=$(calc "$t1 - $t0")
printf '%-22s %8s %8s %10s %10s %10s %10s\n' process pid 'cpu %' 'rss MiB' 'peak MiB' 'pss MiB' 'anon MiB'
total_cpu=0 total_rss=0 total_peak=0 total_pss=0
for p in "${pids[@]}"; do
    now=$(cpu_ticks "$p")
    cpu=$(calc "(${now:-0} - ${ticks0[$p]:-0}) / $hz / $elapsed * 100")
    rss=$(calc "$(status_kib "$p" VmRSS) / 1024")
    peak=$(calc "$(status_kib "$p" VmHWM) / 1024")
    pss=$(calc "$(rollup_kib "$p" Pss) / 1024")
    anon=$(calc "$(rollup_kib "$p" Anonymous) / 1024")
    printf '%-22s %8s %8.1f %10.1f %10.1f %10.1f %10.1f\n' "$(name_of "$p")" "$p" "$cpu" "$rss" "$peak" "$pss" "$anon"
    total_pss=$(calc "$total_pss + $pss")
    if [[ $p == "$pid" ]]; then own_cpu=$cpu own_rss=$rss own_peak=$peak; fi
    total_cpu=$(calc "$total_cpu + $cpu")
    total_rss=$(calc "$total_rss + $rss")
    total_peak=$(calc "$total_peak + $peak")
done

echo
echo "veltrano by thread (cpu %):"
join -t $'\t' -a 2 -e 0 -o '0,1.2,2.2' <(sort <<< "$threads0") <(sort <<< "$threads1") |
    awk -F'\t' -v hz="$hz" -v s="$elapsed" \
        '{ c = ($3 - $2) / hz / s * 100; if (c >= 0.05) printf "  %-20s %6.1f\n", $1, c }'

echo
grep -m1 -o 'page drawing: .*' "$e2e_work/veltrano.log" || echo "no page drawing line in the log"
grep -m1 -o 'market view refreshed every .*' "$e2e_work/veltrano.log" || echo "no poll period line in the log"
verdict() { awk -v value="$1" -v target="$2" 'BEGIN { print (value <= target ? "within" : "OVER") }'; }
echo
printf 'over %.0f s after %s s of warm-up, %d assets x 5 exchanges x 20 quotes/s, compositing %s, %d cores, load %s\n' \
    "$elapsed" "$warmup" "${#symbols[@]}" "${COMPOSITING:-as chosen}" "$(nproc)" "$(cut -d' ' -f1-3 /proc/loadavg)"
printf 'veltrano alone:       cpu %5.1f %%                rss %6.1f MiB, peak %6.1f MiB (target 150: %s)\n' \
    "$own_cpu" "$own_rss" "$own_peak" "$(verdict "$own_peak" 150)"
printf 'with WebKit:          cpu %5.1f %% (target 40: %s)  rss %6.1f MiB, peaks %6.1f MiB (target 500: %s)\n' \
    "$total_cpu" "$(verdict "$total_cpu" 40)" "$total_rss" "$total_peak" "$(verdict "$total_peak" 500)"
printf '                      pss %6.1f MiB (shared libraries counted once)\n' "$total_pss"
