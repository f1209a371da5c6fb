// The exchanges' and Jupiter's REST hosts for the end-to-end run: one HTTPS server on 127.0.0.1:443 whose
// certificate names every host, answering the listing scanner's ten lists and MEXC's daily candles from the scanner
// fixtures (their times moved so that the fixture day is today), and Jupiter's token search.
// Usage: node fake_rest.mjs <key.pem> <cert.pem> <fixtures dir>; prints "listening" once it accepts connections.

import { readFileSync, existsSync } from 'node:fs';
import { createServer } from 'node:https';
import { join } from 'node:path';

const [keyFile, certFile, fixtures] = process.argv.slice(2);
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
const tokens = {
    WIF: [{ id: 'EKpQGSJtjMFqKZ9KQanSqYXRcF8fBopzLHYxdM65zcjm', symbol: 'WIF', name: 'dogwifhat', decimals: 6,
        isVerified: true, liquidity: 25_000_000 }],
};

const server = createServer({ key: readFileSync(keyFile), cert: readFileSync(certFile) }, (request, response) => {
    const url = new URL(request.url, `https://${request.headers.host}`);
    const send = (status, body) => {
        response.writeHead(status, { 'content-type': 'application/json' });
        response.end(body);
    };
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
    const list = lists[url.pathname];
    if (list) return send(200, fixture(list));
    send(404, '{"message":"not found"}');
});
server.listen(443, '127.0.0.1', () => console.log('listening'));
