// Memory and time of the tool server under hostile request lines: a 40 MB line of empty objects, a 100 MB line, and
// a 3 MB argument that is accepted; after each, a ping must still be answered. Reports the peak resident memory
// (VmHWM) of the server and the time to each answer. Runs `veltrano mcp` without network in a temporary HOME.
// Usage: node bench/hostile_lines.mjs <veltrano binary>

import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { onLines } from '../tests/node/mcp/offline.mjs';

const binary = process.argv[2];
if (!binary) throw new Error('usage: node bench/hostile_lines.mjs <veltrano binary>');
if (spawnSync('unshare', ['-n', '--', 'true']).status !== 0) throw new Error('needs unshare -n (run as root)');

const home = mkdtempSync(join(tmpdir(), 'veltrano-hostile-'));
// unshare execs the program in place, so the child's pid is the server's.
const child = spawn('unshare', ['-n', '--', binary, 'mcp'], { env: { HOME: home, PATH: process.env.PATH },
    stdio: ['pipe', 'pipe', 'ignore'] });
child.stdin.on('error', () => {});
const waiters = [];
onLines(child.stdout, (line) => waiters.shift()?.(line));
const answer = (text) => new Promise((resolve) => { waiters.push(resolve); child.stdin.write(text); });
const peak = () => {
    const status = readFileSync(`/proc/${child.pid}/status`, 'utf8');
    return status.match(/VmHWM:\s+(\d+) kB/)[1] / 1024;
};

const cases = [
    ['40 MB of empty objects', `[${'{},'.repeat(40_000_000 / 3)}{}]\n`],
    ['100 MB string argument', `{"id":2,"method":"ping","p":"${'x'.repeat(100_000_000)}"}\n`],
    ['3 MB argument (accepted)', `{"id":3,"method":"ping","p":"${'x'.repeat(3_000_000)}"}\n`],
];
await answer('{"id":0,"method":"ping"}\n');
console.log(`after start: peak ${peak().toFixed(1)} MiB`);
for (const [name, line] of cases) {
    const t0 = process.hrtime.bigint();
    const reply = await answer(line);
    const took = Number(process.hrtime.bigint() - t0) / 1e6;
    const pong = await answer('{"id":9,"method":"ping"}\n');
    console.log(`${name}: answered ${reply.slice(0, 60)} in ${took.toFixed(0)} ms; ping after: ${pong}; ` +
        `peak so far ${peak().toFixed(1)} MiB`);
}
child.stdin.end();
await new Promise((resolve) => child.on('exit', resolve));
rmSync(home, { recursive: true, force: true });
