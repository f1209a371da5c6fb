// Start-up and answer times of the real tool server: from starting `veltrano mcp` to the answer of initialize, and
// the round trip of tools/list on a running server; the Node SDK's minimal server is measured the same way beside it.
// The benchmark runs itself in a network namespace of its own (made once, so that its cost is not part of any start),
// with a temporary HOME. Usage: node bench/mcp_bench.mjs <release veltrano binary> [runs]

import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { mappedLibraries, onLines } from '../tests/node/mcp/offline.mjs';

const binary = process.argv[2];
const runs = Number(process.argv[3] ?? 20);
if (!binary) throw new Error('usage: node bench/mcp_bench.mjs <veltrano binary> [runs]');
if (!process.env.VELTRANO_BENCH_OFFLINE) {
    const self = [process.execPath, fileURLToPath(import.meta.url), ...process.argv.slice(2)];
    const inside = spawnSync('unshare', ['-n', '--', ...self],
        { stdio: 'inherit', env: { ...process.env, VELTRANO_BENCH_OFFLINE: '1' } });
    if (inside.error || inside.status === null) throw new Error('needs unshare -n (run as root)');
    process.exit(inside.status);
}

const home = mkdtempSync(join(tmpdir(), 'veltrano-bench-'));
const initialize = '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25",' +
    '"capabilities":{},"clientInfo":{"name":"bench","version":"1"}}}\n';
const toolsList = (id) => `{"jsonrpc":"2.0","id":${id},"method":"tools/list"}\n`;

function lines(child) {
    const waiters = [];
    onLines(child.stdout, () => waiters.shift()?.(process.hrtime.bigint()));
    return () => new Promise((resolve) => waiters.push(resolve));
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const ms = (ns) => Number(ns) / 1e6;

// Starting any program from here costs something too (fork and exec from a large process, the event loop): measured
// alone with a program that ends at once, it is part of every start below.
async function spawnOnly() {
    const times = [];
    for (let run = 0; run < runs; run++) {
        const t0 = process.hrtime.bigint();
        const child = spawn('true', [], { stdio: ['pipe', 'pipe', 'ignore'] });
        await new Promise((resolve) => child.on('exit', resolve));
        times.push(ms(process.hrtime.bigint() - t0));
    }
    return times;
}

// One server started `runs` times: start to the initialize answer, the tools/list sent right after it (while the
// server's own start-up still runs), and tools/list round trips on the running server.
async function measure(command, args) {
    const startup = [];
    const firstList = [];
    const listTimes = [];
    const libraries = [];
    for (let run = 0; run < runs; run++) {
        const t0 = process.hrtime.bigint();
        const child = spawn(command, args, { env: { HOME: home, PATH: process.env.PATH },
            stdio: ['pipe', 'pipe', 'ignore'] });
        const next = lines(child);
        child.stdin.write(initialize);
        startup.push(ms((await next()) - t0));
        libraries.push(mappedLibraries(child.pid).length);
        for (let i = 0; i < 50; i++) {
            const sent = process.hrtime.bigint();
            const answered = next();
            child.stdin.write(toolsList(i + 2));
            (i === 0 ? firstList : listTimes).push(ms((await answered) - sent));
        }
        child.stdin.end();
        await new Promise((resolve) => child.on('exit', resolve));
    }
    return { startup, firstList, listTimes, libraries };
}


const p90 = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length * 0.9)];
function report(name, { startup, firstList, listTimes, libraries }) {
    console.log(`${name}: start to initialize answer: median ${median(startup).toFixed(2)} ms, ` +
        `min ${Math.min(...startup).toFixed(2)} ms, max ${Math.max(...startup).toFixed(2)} ms over ${runs} starts; ` +
        `${median(libraries)} shared libraries mapped`);
    console.log(`${name}: first tools/list right after initialize: median ${median(firstList).toFixed(3)} ms, ` +
        `max ${Math.max(...firstList).toFixed(3)} ms`);
    console.log(`${name}: tools/list round trip: median ${median(listTimes).toFixed(3)} ms, ` +
        `p90 ${p90(listTimes).toFixed(3)} ms over ${listTimes.length} requests`);
}

const spawning = await spawnOnly();
const veltrano = await measure(binary, ['mcp']);
const sdk = await measure(process.execPath, [new URL('./sdk_minimal_server.mjs', import.meta.url).pathname]);
rmSync(home, { recursive: true, force: true });

console.log(`starting \`true\` from this process, to its end: median ${median(spawning).toFixed(2)} ms, ` +
    `min ${Math.min(...spawning).toFixed(2)} ms (part of every start below)`);
report('veltrano mcp', veltrano);
report('Node SDK minimal server', sdk);
const sooner = median(sdk.startup) / median(veltrano.startup);
console.log(`initialize: veltrano answers ${sooner.toFixed(1)} times sooner than the Node SDK server (medians)`);
