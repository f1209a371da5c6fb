// Two `veltrano mcp` processes share one settings folder, as a window and an assistant's server do, and add and
// remove symbols at the same time: every change either of them made is in the watchlist file at the end.
// Usage: node shared_watchlist.mjs <veltrano binary>

import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

import { check, equal, launchOffline, onLines, tempHome } from './offline.mjs';

const launch = launchOffline();
const { home, remove } = tempHome();

// One server process answering one request at a time over raw protocol lines.
function server() {
    const child = spawn(launch.command, launch.args, {
        env: { HOME: home, PATH: process.env.PATH ?? '/usr/bin:/bin' },
        stdio: ['pipe', 'pipe', 'ignore'],
    });
    child.stdin.on('error', () => {});
    const waiters = [];
    onLines(child.stdout, (line) => waiters.shift()?.(JSON.parse(line)));
    let id = 0;
    const call = (name, args) =>
        new Promise((resolve) => {
            waiters.push(resolve);
            child.stdin.write(JSON.stringify({
                jsonrpc: '2.0', id: ++id, method: 'tools/call', params: { name, arguments: args },
            }) + '\n');
        });
    const exit = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
    return { call, exit, end: () => child.stdin.end(), kill: () => child.kill('SIGKILL') };
}

// Adds its own symbols and removes every other one again, interleaved with the other process doing the same. Each
// add looks its token up on Jupiter (failing at once here), within the process's 10 reserved requests a minute.
async function edit(peer, prefix, count) {
    const kept = [];
    for (let i = 0; i < count; i++) {
        const symbol = `${prefix}${i}`;
        const added = await peer.call('add_asset', { symbol });
        check(!added.result.isError, `add ${symbol}: ${added.result.content[0].text}`);
        if (i % 2 === 1) {
            const removed = await peer.call('remove_asset', { symbol });
            check(!removed.result.isError, `remove ${symbol}: ${removed.result.content[0].text}`);
            check(!JSON.parse(removed.result.content[0].text).note, `remove ${symbol} saved`);
        } else {
            kept.push(symbol);
        }
    }
    return kept;
}

const first = server();
const second = server();
try {
    const [keptFirst, keptSecond] = await Promise.all([edit(first, 'AA', 10), edit(second, 'BB', 10)]);
    first.end();
    second.end();
    equal(await first.exit, 0, 'first server exit');
    equal(await second.exit, 0, 'second server exit');

    const saved = JSON.parse(readFileSync(join(home, '.config', 'quintaro', 'watchlist.json'), 'utf8'));
    const symbols = saved.map((asset) => asset.symbol);
    const expected = ['SOL', ...keptFirst, ...keptSecond];
    equal([...symbols].sort(), [...expected].sort(), 'every add and remove of both processes kept');
    equal(new Set(symbols).size, symbols.length, 'no symbol twice');
    console.log(`shared watchlist checks passed (${symbols.length} symbols)`);
} catch (failure) {
    console.error(failure);
    process.exitCode = 1;
    first.kill();
    second.kill();
} finally {
    remove();
}
