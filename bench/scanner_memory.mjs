// The memory of the real `veltrano mcp` over three scans of ten hostile lists at the cap, driven by
// bench/scanner_memory.sh inside the end-to-end namespace. Reads the process's resident size before the first scan
// (the lists answer after a second), then after each scan its peak (VmHWM) and present (VmRSS) size, and once more a
// few seconds after the third. Each scan's end is seen as a new "last_scan" time in `new_listings`.
// Usage: node scanner_memory.mjs <veltrano binary> <HOME> [scans]

import { sanitizedBuild, sleep, startToolServer } from '../tests/node/mcp/offline.mjs';

const [binary, home, scansArgument] = process.argv.slice(2);
const scans = Number(scansArgument ?? 3);
const { request, stderr, statusMiB, stop } = startToolServer(binary, home);
const started = Date.now();
const seconds = () => ((Date.now() - started) / 1000).toFixed(0);

// The scan's stamp and what it says, or null before the first scan.
async function lastScan() {
    const answer = await request('tools/call', { name: 'new_listings', arguments: {} });
    if (answer.result?.isError) return null;
    const result = JSON.parse(answer.result.content[0].text);
    return { at: result.last_scan, tokens: result.tokens, failed: result.sources_failed ?? [] };
}

const sanitized = sanitizedBuild(binary);
const bound = sanitized ? 512 : 256;
try {
    await request('ping');
    const baseline = statusMiB('VmRSS');
    console.log(`baseline: RSS ${baseline.toFixed(1)} MiB`);
    let previous = null;
    let worst = 0;
    for (let scan = 1; scan <= scans; scan++) {
        let now;
        // A scan runs every 300 s; the first one within 90 s of the start.
        for (;;) {
            now = await lastScan();
            if (now && now.at !== previous) break;
            await sleep(1000);
        }
        previous = now.at;
        const peak = statusMiB('VmHWM');
        worst = Math.max(worst, peak - baseline);
        console.log(`after scan ${scan} (${seconds()} s): peak ${peak.toFixed(1)} MiB (+${(peak - baseline).toFixed(1)}), ` +
            `RSS ${statusMiB('VmRSS').toFixed(1)} MiB; ${now.tokens} listings, ${now.failed.length} lists failed` +
            (now.failed.length ? `: ${JSON.stringify(now.failed)}` : ''));
    }
    await sleep(5000);
    console.log(`held 5 s after scan ${scans}: RSS ${statusMiB('VmRSS').toFixed(1)} MiB`);
    const within = worst < bound;
    console.log(`peak growth ${worst.toFixed(1)} MiB: ${within ? 'within' : 'PAST'} the ${bound} MiB bound` +
        (sanitized ? ' (sanitized build: twice the room)' : ''));
    if (!within) process.exitCode = 1;
} catch (failure) {
    console.error(failure);
    console.error(stderr().slice(-4000));
    process.exitCode = 1;
} finally {
    await stop();
}
