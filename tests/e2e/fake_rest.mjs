// The exchanges' and Jupiter's REST hosts for the end-to-end run: one HTTPS server on 127.0.0.1:443 whose
// certificate names every host, answering the listing scanner's ten lists and MEXC's daily candles from the scanner
// fixtures (their times moved so that the fixture day is today), and Jupiter's token search.
// With a venues file ("<venue> <port>" lines of the fake exchanges), it also fronts their websockets on the real host
// names: TLS with the test certificate here, forwarded to each fake exchange's own loopback port.
// With E2E_HOSTILE set, every list and the token search misbehave instead: the lists send endless bodies as fast as
// they are read, the token search declares a 1 GB body and then stalls. With E2E_LISTS_AT_CAP set, every list is its
// fixture's entries and, beside them, 49,000 more whose one kept text is padded so that the body is just under the
// scanner's 8 MiB cap: the costliest lists the scanner accepts. They answer after a second, so that the program's size
// before its first scan can be read.
// Usage: node fake_rest.mjs <key.pem> <cert.pem> <fixtures dir> [venues file]; prints "listening" when ready.

import { readFileSync, existsSync } from 'node:fs';
import { createServer } from 'node:https';
import * as tls from 'node:tls';
import { join } from 'node:path';

const [keyFile, certFile, fixtures, venuesFile] = process.argv.slice(2);
const fixtureNow = 1_800_000_000;  // the instant the fixtures were written for
const shift = Math.floor(Date.now() / 1000) - fixtureNow;

// Moves every Unix time of the fixture era (seconds or milliseconds) by `shift`.
function shifted(text) {
    return text
        .replace(/\b1[78]\d{11}\b/g, (ms) => String(Number(ms) + shift * 1000))
        .replace(/\b1[78]\d{8}\b/g, (s) => String(Number(s) + shift));
}
const fixture = (name) => shifted(readFileSync(join(fixtures, name), 'utf8'));

const lists = {
    '/api/v3/ticker/price': 'binance_spot.json',
    '/fapi/v1/ticker/price': 'binance_futures.json',
    '/bapi/defi/v1/public/wallet-direct/buw/wallet/cex/alpha/all/token/list': 'binance_alpha.json',
    '/api/v4/spot/currency_pairs': 'gate_pairs.json',
    '/api/v4/spot/tickers': 'gate_tickers.json',
    '/api/v4/spot/currencies': 'gate_currencies.json',
    '/api/v3/exchangeInfo': 'mexc_exchange_info.json',
    '/api/v3/ticker/24hr': 'mexc_tickers.json',
    '/v5/market/tickers': 'bybit_tickers.json',
    '/api/v5/market/tickers': 'okx_tickers.json',
};
// The entries of each list and the one padded entry added at the cap ("#" its number, "%" its padding).
const listEntries = {
    '/api/v3/ticker/price': [(reply) => reply, '{"symbol":"#%USDT"}'],
    '/fapi/v1/ticker/price': [(reply) => reply, '{"symbol":"#%USDT"}'],
    '/bapi/defi/v1/public/wallet-direct/buw/wallet/cex/alpha/all/token/list':
        [(reply) => reply.data, '{"symbol":"#%","name":""}'],
    '/api/v4/spot/currency_pairs': [(reply) => reply, '{"base":"#%","base_name":"","quote":"USDT","buy_start":0}'],
    '/api/v4/spot/tickers': [(reply) => reply, '{"currency_pair":"#%_USDT"}'],
    '/api/v4/spot/currencies': [(reply) => reply, '{"currency":"#%"}'],
    '/api/v3/exchangeInfo': [(reply) => reply.symbols,
        '{"symbol":"#%","status":"1","baseAsset":"","quoteAsset":"USDT","isSpotTradingAllowed":true}'],
    '/api/v3/ticker/24hr': [(reply) => reply, '{"symbol":"#%USDT"}'],
    '/v5/market/tickers': [(reply) => reply.result.list, '{"symbol":"#%USDT"}'],
    '/api/v5/market/tickers': [(reply) => reply.data, '{"instId":"#%-USDT"}'],
};
const listCap = 8 << 20;
const paddedEntries = 49_000;
function atCap(path) {
    const reply = JSON.parse(fixture(lists[path]));
    const [entriesOf, element] = listEntries[path];
    const entries = entriesOf(reply);
    const marker = '"@padded@"';
    entries.push(JSON.parse(marker));
    const [before, after] = JSON.stringify(reply).split(marker);
    const unpadded = element.length - 2 + String(paddedEntries).length + 1;  // the widest number and a comma
    const padding = 'x'.repeat(Math.floor((listCap - 64 - before.length - after.length) / paddedEntries) - unpadded);
    const added = [];
    for (let i = 0; i < paddedEntries; i++) added.push(element.replace('#', String(i)).replace('%', padding));
    return before + added.join(',') + after;
}
const listsAtCap = process.env.E2E_LISTS_AT_CAP
    ? Object.fromEntries(Object.keys(lists).map((path) => [path, atCap(path)])) : {};

const tokens = {
    WIF: [{ id: 'EKpQGSJtjMFqKZ9KQanSqYXRcF8fBopzLHYxdM65zcjm', symbol: 'WIF', name: 'dogwifhat', decimals: 6,
        isVerified: true, liquidity: 25_000_000 }],
};

// An endless JSON array, written as fast as the peer reads it, until the peer goes away.
function endless(response) {
    const chunk = Buffer.from('{"symbol":"XYZUSDT","price":"1.0"},'.repeat(2000));
    response.writeHead(200, { 'content-type': 'application/json' });
    response.write('[');
    const pump = () => {
        while (!response.destroyed && response.write(chunk)) { /* until the socket's buffer is full */ }
    };
    response.on('drain', pump);
    response.on('error', () => {});
    pump();
}

const server = createServer({ key: readFileSync(keyFile), cert: readFileSync(certFile) }, (request, response) => {
    const url = new URL(request.url, `https://${request.headers.host}`);
    const send = (status, body) => {
        response.writeHead(status, { 'content-type': 'application/json' });
        response.end(body);
    };
    if (process.env.E2E_HOSTILE) {
        if (url.pathname === '/tokens/v2/search') {
            response.writeHead(200, { 'content-type': 'application/json', 'content-length': String(1 << 30) });
            return response.write('[');  // and nothing more
        }
        if (lists[url.pathname]) return endless(response);
    }
    if (url.pathname === '/tokens/v2/search') {
        return send(200, JSON.stringify(tokens[(url.searchParams.get('query') ?? '').toUpperCase()] ?? []));
    }
    if (url.pathname === '/api/v3/klines') {
        const file = `mexc_klines_${url.searchParams.get('symbol')}.json`;
        if (/^[A-Z0-9]+$/.test(url.searchParams.get('symbol') ?? '') && existsSync(join(fixtures, file))) {
            return send(200, fixture(file));
        }
        return send(400, '{"code":-1121,"msg":"Invalid symbol."}');
    }
    if (listsAtCap[url.pathname]) {
        return setTimeout(() => send(200, listsAtCap[url.pathname]), 1000);
    }
    const list = lists[url.pathname];
    if (list) return send(200, fixture(list));
    send(404, '{"message":"not found"}');
});
// Fronts of the fake exchanges: where the hosts file sends each websocket host, and the fake behind it.
const fronts = { binance: ['127.0.0.3', 9443, 'stream.binance.com'], bybit: ['127.0.0.4', 443, 'stream.bybit.com'],
    mexc: ['127.0.0.5', 443, 'wbs-api.mexc.com'], okx: ['127.0.0.6', 8443, 'ws.okx.com'] };
const venuePorts = Object.fromEntries((venuesFile ? readFileSync(venuesFile, 'utf8') : '').split('\n')
    .map((line) => line.trim().split(' ')).filter((parts) => parts.length === 2).map(([v, p]) => [v, Number(p)]));
const toFake = (port, host) => tls.connect({ host: '127.0.0.1', port, servername: host, rejectUnauthorized: false });
const join2 = (a, b) => {
    a.pipe(b); b.pipe(a);
    a.on('error', () => b.destroy()); b.on('error', () => a.destroy());
    a.on('close', () => b.destroy()); b.on('close', () => a.destroy());
};
const listening = [];
for (const [venue, [address, port, host]] of Object.entries(fronts)) {
    if (!venuePorts[venue]) continue;
    const front = tls.createServer({ key: readFileSync(keyFile), cert: readFileSync(certFile) },
        (clear) => join2(clear, toFake(venuePorts[venue], host)));
    listening.push(new Promise((resolve) => front.listen(port, address, resolve)));
}
// Gate's websocket shares api.gateio.ws:443 with its REST lists: upgrades go to the fake Gate.
server.on('upgrade', (request, socket, head) => {
    if (!venuePorts.gate) return socket.destroy();
    const upstream = toFake(venuePorts.gate, 'api.gateio.ws');
    upstream.on('secureConnect', () => {
        let text = `${request.method} ${request.url} HTTP/1.1\r\n`;
        for (let i = 0; i < request.rawHeaders.length; i += 2) text += `${request.rawHeaders[i]}: ${request.rawHeaders[i + 1]}\r\n`;
        upstream.write(text + '\r\n');
        if (head.length) upstream.write(head);
        join2(socket, upstream);
    });
    upstream.on('error', () => socket.destroy());
});
listening.push(new Promise((resolve) => server.listen(443, '127.0.0.1', resolve)));
Promise.all(listening).then(() => console.log('listening'));
