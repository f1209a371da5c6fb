// What the media library's reading tools cost on the real kit tool server: its peak resident memory, what it still
// holds once the calls are answered (VmHWM and VmRSS of /proc) and the time of each call, over a generated library
// folder of about 33 MB (2,000 recordings whose files hold notes and the waveform and chapter members a sibling app
// stores beside the known ones), over a folder holding one item of almost 16 MiB, and over one of 30 items whose titles
// are 10 MB each beside one ordinary item. Each case runs in a server of its own, so each peak is that case's alone.
// Usage: node bench/library_memory.mjs <kit_mcp_server binary, release build> [calls per case, default 3]

import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, readdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

import { onLines } from '../tests/node/mcp/offline.mjs';

const binary = process.argv[2] && resolve(process.argv[2]);
const calls = Number(process.argv[3] ?? 3);
if (!binary) throw new Error('usage: node bench/library_memory.mjs <kit_mcp_server binary> [calls]');

// The item file of an id: the 64-bit FNV-1a hash of its UTF-8 bytes.
function itemFile(folder, id) {
    let hash = 0xcbf29ce484222325n;
    for (const byte of Buffer.from(id, 'utf8')) {
        hash ^= BigInt(byte);
        hash = (hash * 0x100000001b3n) & 0xffffffffffffffffn;
    }
    return join(folder, `${hash.toString(16).padStart(16, '0')}.json`);
}

function recording(n, members) {
    const day = String((n % 28) + 1).padStart(2, '0');
    const month = String((n % 12) + 1).padStart(2, '0');
    return {
        id: `kolvatt:rec-${n}`, app: 'kolvatt', kind: 'audio', title: `Episode ${n}: what we learned this week`,
        status: 'polishing', auto: 'polishing',
        files: [{ path: `/home/user/Music/Kolvatt/rec-${n}.wav`, role: 'audio', peak: -0.5 }],
        tags: ['podcast', `season-${n % 4}`], date: `2026-${month}-${day}`, updated: 1780000000 + n,
        ...members,
    };
}

function folderOf(name) {
    const folder = join(root, name);
    mkdirSync(folder);
    return folder;
}

function folderSize(folder) {
    return readdirSync(folder).reduce((sum, name) => sum + statSync(join(folder, name)).size, 0);
}

const root = mkdtempSync(join(tmpdir(), 'library-memory-'));

// About 16.5 kB per item: 4 kB of notes, a waveform of 1,000 levels and 20 chapters, written pretty as the library
// writes its items.
const typical = folderOf('typical');
for (let n = 0; n < 2000; n++) {
    const item = recording(n, {
        notes: `Notes for episode ${n}. `.repeat(200).slice(0, 4000),
        waveform: Array.from({ length: 1000 }, (_, i) => Math.round(Math.abs(Math.sin(n + i)) * 1000) / 1000),
        chapters: Array.from({ length: 20 }, (_, i) => ({ at: i * 90, title: `Chapter ${i}` })),
    });
    writeFileSync(itemFile(typical, item.id), JSON.stringify(item, null, 2));
}

// One item just under 16 MiB: a long recording's waveform, written compact.
const large = folderOf('large');
{
    const item = recording(0, { notes: 'A long one.', waveform: [] });
    const levels = Array.from({ length: 2_700_000 }, (_, i) => (i % 1000) / 1000);
    item.waveform = levels;
    writeFileSync(itemFile(large, item.id), JSON.stringify(item));
}

// Thirty items another app stored with a title of 10 MB each, and one ordinary item: any one of their briefs fits in an
// answer, no two together.
const wide = folderOf('wide');
for (let n = 0; n <= 30; n++) {
    const item = recording(n, n === 0 ? {} : { title: 'w'.repeat(10_000_000) });
    writeFileSync(itemFile(wide, item.id), JSON.stringify(item, null, 2));
}

const initialize = { jsonrpc: '2.0', id: 0, method: 'initialize',
    params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'bench', version: '1' } } };

// A line of the server's /proc status in MiB ("VmHWM", "VmRSS").
const statusMiB = (pid, name) =>
    Number(new RegExp(`${name}:\\s+(\\d+) kB`).exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;

// Starts the server over `folder`, makes the calls one after another and returns each call's time, the peak resident
// memory of the whole run and what stays resident after the last answer.
async function run(folder, toolCalls) {
    const child = spawn(binary, [], { env: { ORVANE_LIBRARY: folder, PATH: process.env.PATH },
        stdio: ['pipe', 'pipe', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (chunk) => (stderr += chunk));
    const waiters = [];
    onLines(child.stdout, (line) => waiters.shift()?.(line));
    const send = (message) => new Promise((resolveLine) => {
        waiters.push(resolveLine);
        child.stdin.write(JSON.stringify(message) + '\n');
    });
    await send(initialize);
    const times = [];
    let answer = '';
    for (const [i, [name, args]] of toolCalls.entries()) {
        const started = process.hrtime.bigint();
        answer = await send({ jsonrpc: '2.0', id: i + 1, method: 'tools/call', params: { name, arguments: args } });
        times.push(Number(process.hrtime.bigint() - started) / 1e6);
        const result = JSON.parse(answer).result;
        if (!result || result.isError) throw new Error(`${name} failed: ${answer.slice(0, 300)}`);
    }
    const peakMiB = statusMiB(child.pid, 'VmHWM');
    const afterMiB = statusMiB(child.pid, 'VmRSS');
    child.stdin.end();
    await new Promise((resolveExit) => child.on('exit', resolveExit));
    if (stderr) console.error(stderr.slice(-500));
    return { times, peakMiB, afterMiB, answer };
}

const mib = (bytes) => (bytes / (1 << 20)).toFixed(1);
const cases = [
    ['list_media, 2,000 items', typical, ['list_media', {}]],
    ['list_media limit 1000, 2,000 items', typical, ['list_media', { limit: 1000 }]],
    ['calendar of the year, 2,000 items', typical, ['calendar', { from: '2026-01-01', to: '2026-12-31' }]],
    ['get_media of one 16 MiB item', large, ['get_media', { id: 'kolvatt:rec-0' }]],
    ['list_media, one 16 MiB item', large, ['list_media', {}]],
    ['list_media, 30 items with 10 MB titles', wide, ['list_media', {}]],
    ['calendar of the year, 30 items with 10 MB titles', wide, ['calendar', { from: '2026-01-01', to: '2026-12-31' }]],
];
try {
    console.log(`folders: typical ${mib(folderSize(typical))} MiB, large ${mib(folderSize(large))} MiB, `
        + `wide ${mib(folderSize(wide))} MiB`);
    for (const [what, folder, call] of cases) {
        const { times, peakMiB, afterMiB, answer } = await run(folder, Array.from({ length: calls }, () => call));
        const each = times.map((t) => t.toFixed(0)).join(', ');
        const counts = JSON.parse(JSON.parse(answer).result.content[0].text);
        const left = counts.left_out ? `, left out ${counts.left_out}` : '';
        console.log(`${what}: peak resident ${peakMiB.toFixed(1)} MiB, after ${afterMiB.toFixed(1)} MiB${left}; `
            + `calls ${each} ms`);
    }
} finally {
    rmSync(root, { recursive: true, force: true });
}
