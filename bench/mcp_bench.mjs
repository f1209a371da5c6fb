// Start-up and answer times of the real tool server: from starting `veltrano mcp` to the answer of initialize, and
// the round trip of tools/list on a running server. Runs the program in a network namespace of its own with a
// temporary HOME. Usage: node bench/mcp_bench.mjs <release veltrano binary> [runs]

import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const binary = process.argv[2];
const runs = Number(process.argv[3] ?? 20);
if (!binary) throw new Error('usage: node bench/mcp_bench.mjs <veltrano binary> [runs]');
if (spawnSync('unshare', ['-n', '--', 'true']).status !== 0) throw new Error('needs unshare -n (run as root)');

const home = mkdtempSync(join(tmpdir(), 'veltrano-bench-'));
const initialize = '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25",' +
    '"capabilities":{},"clientInfo":{"name":"bench","version":"1"}}}\n';
const toolsList = (id) => `{"jsonrpc":"2.0","id":${id},"method":"tools/list"}\n`;

function lines(child) {
    let buffered = '';
    const waiters = [];
    child.stdout.on('data', (chunk) => {
        buffered += chunk;
        let at;
        while ((at = buffered.indexOf('\n')) >= 0) {
            buffered = buffered.slice(at + 1);
            waiters.shift()?.(process.hrtime.bigint());
        }
    });
    return () => new Promise((resolve) => waiters.push(resolve));
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const ms = (ns) => Number(ns) / 1e6;

// unshare itself (fork, namespace, exec) is part of each start; measure it alone to report the server's share.
const unshareOnly = [];
for (let i = 0; i < runs; i++) {
    const t0 = process.hrtime.bigint();
    spawnSync('unshare', ['-n', '--', 'true']);
    unshareOnly.push(ms(process.hrtime.bigint() - t0));
}

const startup = [];
const listTimes = [];
for (let run = 0; run < runs; run++) {
    const t0 = process.hrtime.bigint();
    const child = spawn('unshare', ['-n', '--', binary, 'mcp'], { env: { HOME: home, PATH: process.env.PATH },
        stdio: ['pipe', 'pipe', 'ignore'] });
    const next = lines(child);
    child.stdin.write(initialize);
    startup.push(ms((await next()) - t0));
    for (let i = 0; i < 50; i++) {
        const sent = process.hrtime.bigint();
        const answered = next();
        child.stdin.write(toolsList(i + 2));
        listTimes.push(ms((await answered) - sent));
    }
    child.stdin.end();
    await new Promise((resolve) => child.on('exit', resolve));
}
rmSync(home, { recursive: true, force: true });

console.log(`start to initialize answer: median ${median(startup).toFixed(2)} ms, ` +
    `max ${Math.max(...startup).toFixed(2)} ms over ${runs} starts (unshare alone: median ${median(unshareOnly).toFixed(2)} ms)`);
console.log(`tools/list round trip: median ${median(listTimes).toFixed(3)} ms, ` +
    `p90 ${[...listTimes].sort((a, b) => a - b)[Math.floor(listTimes.length * 0.9)].toFixed(3)} ms over ${listTimes.length} requests`);
