// The memory of the real `veltrano mcp` over three scans of ten hostile lists at the cap, driven by
// bench/scanner_memory.sh inside the end-to-end namespace. Reads the process's resident size before the first scan
// (the lists answer after a second), then after each scan its peak (VmHWM) and present (VmRSS) size, and once more a
// few seconds after the third. Each scan's end is seen as a new "last_scan" time in `new_listings`.
// Usage: node scanner_memory.mjs <veltrano binary> <HOME> [scans]

import { spawn, spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';

import { onLines } from '../tests/node/mcp/offline.mjs';

const [binary, home, scansArgument] = process.argv.slice(2);
const scans = Number(scansArgument ?? 3);
const child = spawn(binary, ['mcp'], {
    env: {
        HOME: home, PATH: process.env.PATH ?? '/usr/bin:/bin', VELTRANO_LOG: 'warn',
        // As in the hostile REST test: a small quarantine lets a sanitized build's peak show what the program holds.
        ASAN_OPTIONS: [process.env.ASAN_OPTIONS, 'quarantine_size_mb=16'].filter(Boolean).join(':'),
    },
    stdio: ['pipe', 'pipe', 'pipe'],
});
child.stdin.on('error', () => {});
let stderr = '';
child.stderr.on('data', (chunk) => (stderr += chunk));
const waiters = new Map();
onLines(child.stdout, (line) => {
    const message = JSON.parse(line);
    waiters.get(message.id)?.(message);
    waiters.delete(message.id);
});
let nextId = 0;
const request = (method, params) => new Promise((resolve) => {
    const id = ++nextId;
    waiters.set(id, resolve);
    child.stdin.write(JSON.stringify({ jsonrpc: '2.0', id, method, params }) + '\n');
});
const statusMiB = (name) =>
    Number(readFileSync(`/proc/${child.pid}/status`, 'utf8').match(new RegExp(`${name}:\\s+(\\d+) kB`))[1]) / 1024;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const started = Date.now();
const seconds = () => ((Date.now() - started) / 1000).toFixed(0);

// The scan's stamp and what it says, or null before the first scan.
async function lastScan() {
    const answer = await request('tools/call', { name: 'new_listings', arguments: {} });
    if (answer.result?.isError) return null;
    const result = JSON.parse(answer.result.content[0].text);
    return { at: result.last_scan, tokens: result.tokens, failed: result.sources_failed ?? [] };
}

const sanitized = /libasan/.test(spawnSync('ldd', [binary], { encoding: 'utf8' }).stdout ?? '');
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
    console.error(stderr.slice(-4000));
    process.exitCode = 1;
} finally {
    child.stdin.end();
    const ended = await Promise.race([new Promise((resolve) => child.on('exit', resolve)), sleep(10_000)]);
    if (ended === undefined) child.kill('SIGKILL');
}
