// A long-lived encoder for the fake MEXC venue: reads one JSON object per line on standard input (the fields of a
// PushDataV3ApiWrapper, as protobufjs names them) and writes the encoded push as one line of hex digits.
import readline from 'node:readline';
import { encode } from './mexc_schema.mjs';

const lines = readline.createInterface({ input: process.stdin });
lines.on('line', (line) => {
  let hex = '';
  try {
    hex = encode(JSON.parse(line)).toString('hex');
  } catch (e) {
    process.stderr.write(`mexc_encoder: ${e.message}\n`);
  }
  process.stdout.write(hex + '\n');
});
