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

    if (process.env.E2E_VENUES) {
        // The watchlist shows the consensus the fake exchanges' books imply: mids 100.05, 100.25, 100.10, 100.15 and
        // 99.95 give a median of 100.10; the best route buys on OKX at 100.00 and sells on Bybit at 100.20.
        let sol;
        // The watchlist answers once the quorum is met; MEXC's first protobuf frames may come a moment later.
        for (let i = 0; i < 60 && !(sol && sol.venues_fresh === 5); i++) {
            if (i > 0) await new Promise((resolve) => setTimeout(resolve, 250));
            sol = (await call('watchlist', {})).assets.find((a) => a.symbol === 'SOL');
        }
        if (sol.venues_fresh !== 5) {
            const rows = (await call('asset', { symbol: 'SOL' })).venues;
            throw new Error(`fresh venues: ${JSON.stringify(sol)} ${JSON.stringify(rows)}`);
        }
        check(Math.abs(sol.price_usdt - 100.10) < 1e-9, `consensus price ${sol.price_usdt}`);
        check(Math.abs(sol.best_gross_bps - 19.98) < 0.01, `best gross edge ${sol.best_gross_bps}`);
        const detail = await call('asset', { symbol: 'sol' });
        equal(detail.venues.slice(0, 5).map((v) => [v.venue, v.bid, v.ask, v.connection]),
            [['Binance', 100.0, 100.1, 'connected'], ['Bybit', 100.2, 100.3, 'connected'],
                ['MEXC', 100.05, 100.15, 'connected'], ['Gate', 100.1, 100.2, 'connected'],
                ['OKX', 99.9, 100.0, 'connected']], 'venue books');
        equal([detail.routes[0].buy_on, detail.routes[0].sell_on], ['OKX', 'Bybit'], 'best route');
        check(Math.abs(detail.routes[0].gross_bps - 19.98) < 0.01, `route edge ${detail.routes[0].gross_bps}`);
        equal(detail.routes[0].net_bps, Math.round((detail.routes[0].gross_bps - 20) * 100) / 100, 'net after fees');
    }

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
    process.exit(1);
}
