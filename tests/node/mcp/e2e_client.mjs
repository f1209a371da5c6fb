// The end-to-end run's assistant: the MCP client from npm drives `veltrano mcp`, which already runs inside the test's
// private network namespace with the fake hosts. Usage: node e2e_client.mjs <veltrano binary> <HOME>

import { readFileSync } from 'node:fs';
import { join } from 'node:path';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

import { check, equal } from './offline.mjs';

const [binary, home] = process.argv.slice(2);
const watchlistFile = join(home, '.config', 'quintaro', 'watchlist.json');
const transport = new StdioClientTransport({
    command: binary, args: ['mcp'],
    env: { HOME: home, PATH: process.env.PATH ?? '/usr/bin:/bin', VELTRANO_LOG: 'info' },
    stderr: 'pipe',
});
let stderr = '';
transport.stderr?.on('data', (chunk) => (stderr += chunk));
const client = new Client({ name: 'veltrano-e2e', version: '1.0.0' });

async function call(name, args) {
    // new_listings may wait up to 90 s for the first scan.
    const result = await client.callTool({ name, arguments: args }, undefined, { timeout: 150_000 });
    check(result.isError !== true, `${name} failed: ${result.content?.[0]?.text}`);
    return JSON.parse(result.content[0].text);
}

try {
    await client.connect(transport);

    // The listings tool shows the fixture's new listings, best score first.
    const listings = await call('new_listings', {});
    equal(listings.shown.map((l) => l.symbol), ['NEWT', 'MEXONLY', 'SOON', 'ZORA'], 'listings shown');
    equal(listings.tokens, 4, 'tokens');
    check(typeof listings.last_scan === 'string', 'last scan time');
    const newt = listings.shown[0];
    equal(newt.trades_on.map((t) => t.exchange), ['Gate', 'MEXC', 'Bybit'], 'NEWT venues');
    equal(newt.best_edge.route, 'Gate \u2192 Bybit', 'NEWT route');
    equal(newt.binance_futures, true, 'NEWT on futures');
    equal(listings.shown[3].best_edge.blocked, 'Gate withdrawals closed', 'ZORA edge blocked');
    equal((await call('new_listings', { min_score: 0, limit: 2 })).shown.map((l) => l.symbol), ['NEWT', 'MEXONLY'],
        'filtered listings');

    // add and remove change watchlist.json; the token comes from the fake Jupiter search.
    equal(await call('add_asset', { symbol: '$wif' }), { added: 'WIF', jupiter_token: 'dogwifhat' }, 'add');
    const saved = JSON.parse(readFileSync(watchlistFile, 'utf8'));
    equal(saved.map((a) => a.symbol), ['SOL', 'WIF'], 'file after add');
    equal(saved[1].jupiter.mint, 'EKpQGSJtjMFqKZ9KQanSqYXRcF8fBopzLHYxdM65zcjm', 'mint saved');
    equal(await call('remove_asset', { symbol: 'WIF' }), { removed: 'WIF', watchlist: ['SOL'] }, 'remove');
    equal(JSON.parse(readFileSync(watchlistFile, 'utf8')).map((a) => a.symbol), ['SOL'], 'file after remove');

    await client.close();
    console.log('end-to-end checks passed');
} catch (failure) {
    console.error(failure);
    console.error(`server standard error:\n${stderr}`);
    process.exitCode = 1;
}
