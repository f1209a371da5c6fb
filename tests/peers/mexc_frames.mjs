// Encodes MEXC book-ticker pushes with protobufjs, a real Protocol Buffers library, so that the tests check our own
// decoder against bytes it did not produce. Writes tests/peers/fixtures/mexc_frames.json: name -> hex bytes.
//
//   node tests/peers/mexc_frames.mjs            (rewrites the fixture file)
//   node tests/peers/mexc_frames.mjs --stdout   (prints it instead)
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { encode } from './mexc_schema.mjs';

const channel = 'spot@public.aggre.bookTicker.v3.api.pb@10ms@SOLUSDT';
const sendTime = '1736409765052';
const ticker = { bidPrice: '85.10', bidQuantity: '12.5', askPrice: '85.12', askQuantity: '3.1' };

const frames = {
  full: encode({ channel, symbol: 'SOLUSDT', sendTime, publicAggreBookTicker: ticker }),
  full_with_extras: encode({
    channel, symbol: 'SOLUSDT', symbolId: 'a1b2c3', createTime: '1736409765049', sendTime,
    publicAggreBookTicker: ticker,
  }),
  no_symbol: encode({ channel, sendTime, publicAggreBookTicker: ticker }),
  empty_symbol: encode({ channel, symbol: '', sendTime, publicAggreBookTicker: ticker }),
  channel_without_at: encode({ channel: 'SOLUSDT', sendTime, publicAggreBookTicker: ticker }),
  no_send_time: encode({ channel, symbol: 'SOLUSDT', publicAggreBookTicker: ticker }),
  negative_send_time: encode({ channel, symbol: 'SOLUSDT', sendTime: '-5', publicAggreBookTicker: ticker }),
  no_ticker: encode({ channel, symbol: 'SOLUSDT', sendTime }),
  ticker_without_ask: encode({ channel, symbol: 'SOLUSDT', sendTime, publicAggreBookTicker: { bidPrice: '85.10' } }),
  zero_bid: encode({ channel, symbol: 'SOLUSDT', sendTime, publicAggreBookTicker: { ...ticker, bidPrice: '0' } }),
  other_market: encode({
    channel: 'spot@public.aggre.bookTicker.v3.api.pb@10ms@ETHUSDT', symbol: 'ETHUSDT', sendTime,
    publicAggreBookTicker: { bidPrice: '3001.5', askPrice: '3001.6' },
  }),
  // Two encoded messages back to back are one message with both fields: the book tickers merge.
  split_ticker: Buffer.concat([
    encode({ channel, symbol: 'SOLUSDT', publicAggreBookTicker: { bidPrice: '85.10' } }),
    encode({ sendTime, publicAggreBookTicker: { askPrice: '85.12' } }),
  ]),
  // The same field twice: the last occurrence wins.
  symbol_twice: Buffer.concat([
    encode({ symbol: 'ETHUSDT' }),
    encode({ channel, symbol: 'SOLUSDT', sendTime, publicAggreBookTicker: ticker }),
  ]),
};

const out = {};
for (const [name, bytes] of Object.entries(frames)) out[name] = bytes.toString('hex');
const text = JSON.stringify(out, null, 2) + '\n';
if (process.argv.includes('--stdout')) {
  process.stdout.write(text);
} else {
  const here = path.dirname(fileURLToPath(import.meta.url));
  fs.writeFileSync(path.join(here, 'fixtures', 'mexc_frames.json'), text);
}
