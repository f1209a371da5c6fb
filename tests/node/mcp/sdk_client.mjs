// The MCP client from npm drives `veltrano mcp` as an assistant would: handshake, tool list, and the tools that can
// answer without market data (the program runs without network here). Usage: node sdk_client.mjs <veltrano binary>

import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

import { check, equal, launchOffline, tempHome } from './offline.mjs';

const launch = launchOffline();

const { home, remove } = tempHome();
const settings = join(home, '.config', 'quintaro');
mkdirSync(settings, { recursive: true });
const watchlistFile = join(settings, 'watchlist.json');
writeFileSync(watchlistFile, '[]');

const transport = new StdioClientTransport({
    command: launch.command,
    args: launch.args,
    env: { HOME: home, PATH: process.env.PATH ?? '/usr/bin:/bin' },
    stderr: 'pipe',
});
let stderr = '';
transport.stderr?.on('data', (chunk) => (stderr += chunk));

const client = new Client({ name: 'veltrano-test', version: '1.0.0' });
// The tools wait up to 8 s here; the client's own limit must lie above that.
const options = { timeout: 60_000 };

async function call(name, args) {
    const result = await client.callTool({ name, arguments: args }, undefined, options);
    check(Array.isArray(result.content) && result.content.length === 1, `${name}: one content item`);
    equal(result.content[0].type, 'text', `${name}: content type`);
    return { error: result.isError === true, text: result.content[0].text };
}

try {
    await client.connect(transport);
    equal(client.getServerVersion(), { name: 'veltrano', version: process.env.VELTRANO_VERSION }, 'server info');
    equal(client.getServerCapabilities(), { tools: {} }, 'capabilities');
    check(client.getInstructions().startsWith('Veltrano follows crypto assets on Binance'), 'instructions');
    await client.ping();

    const { tools } = await client.listTools();
    equal(tools.map((t) => t.name), ['watchlist', 'asset', 'add_asset', 'remove_asset', 'new_listings'], 'tools');
    equal(tools[1].inputSchema.required, ['symbol'], 'asset requires a symbol');
    equal(tools[4].inputSchema.properties.limit, { description: 'Default 20.', maximum: 100, minimum: 1, type: 'integer' },
        'limit schema');

    let started = Date.now();
    equal(await call('watchlist', {}), { error: false, text: '{"assets":[]}' }, 'empty watchlist');
    // An empty list meets the quorum at once: the answer comes before the tool's 8 s wait for quotes could end.
    check(Date.now() - started < 8000, 'an empty watchlist answers without waiting for quotes');

    // No network: the token lookup fails, and the asset is followed without its token.
    const added = await call('add_asset', { symbol: ' $wif ' });
    check(!added.error, `add_asset failed: ${added.text}`);
    const addedResult = JSON.parse(added.text);
    equal(addedResult.added, 'WIF', 'added symbol');
    check(addedResult.note?.startsWith('WIF added without Jupiter: token lookup failed ('), `note: ${added.text}`);
    check(!('jupiter_token' in addedResult), 'no token without Jupiter');
    check(JSON.parse(readFileSync(watchlistFile, 'utf8')).some((a) => a.symbol === 'WIF'), 'WIF saved to the file');

    equal(await call('asset', { symbol: 'btc' }),
        { error: true, text: 'BTC is not in the watchlist: add it with add_asset' }, 'asset not followed');
    equal(await call('asset', { symbol: 42 }), { error: true, text: 'Enter a symbol, e.g. BTC' }, 'asset without symbol');

    // Followed but never quoted: the answer comes at the 8 s limit, with six venue rows.
    started = Date.now();
    const asset = await call('asset', { symbol: 'WIF', watch_secs: 0 });
    check(!asset.error, `asset failed: ${asset.text}`);
    const detail = JSON.parse(asset.text);
    equal(detail.symbol, 'WIF', 'asset symbol');
    equal(detail.venues.map((v) => v.venue), ['Binance', 'Bybit', 'MEXC', 'Gate', 'OKX', 'Jupiter'], 'venue rows');
    check(!('price_usdt' in detail), 'no price without quotes');
    check(Date.now() - started >= 7500, 'asset waited for fresh quotes');

    equal(await call('remove_asset', { symbol: 'wif' }),
        { error: false, text: '{"removed":"WIF","watchlist":[]}' }, 'remove');
    equal(JSON.parse(readFileSync(watchlistFile, 'utf8')), [], 'file after removal');
    equal(await call('remove_asset', { symbol: 'WIF' }), { error: true, text: 'WIF is not in the watchlist' },
        'remove again');
    equal(await call('Asset', {}), { error: true, text: 'no tool Asset' }, 'tool names are case-sensitive');

    // Nothing but protocol on standard output (the SDK would have failed on anything else); logs at warn and above.
    check(!/\b(INFO|DEBUG|TRACE)\b/.test(stderr), `only warnings and errors on standard error:\n${stderr}`);
    await client.close();
    console.log('MCP client checks passed');
} catch (failure) {
    console.error(failure);
    console.error(`server standard error:\n${stderr}`);
    process.exitCode = 1;
} finally {
    remove();
}
