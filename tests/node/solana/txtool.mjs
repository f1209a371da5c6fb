// Builds and checks Solana transactions with @solana/web3.js for the trade tests: web3.js is the reference for the
// wire format, and Node's own crypto checks ed25519 signatures independently of both sides.
//
//   node txtool.mjs build <keyfile> <seed>      prints JSON: transactions web3.js built for the key's wallet
//   node txtool.mjs check <keyfile> < in.json    reads {"signed":[base64...], "unsigned":[base64...]}, prints a verdict
//   node txtool.mjs keygen <keyfile>             writes a new key file as web3.js makes one, prints its address
//   node txtool.mjs address <keyfile>            prints the address web3.js reads from a key file

import { readFileSync, writeFileSync } from 'node:fs';
import { createPublicKey, verify as cryptoVerify, createHash } from 'node:crypto';
import {
  AddressLookupTableAccount, Keypair, PublicKey, SystemProgram, Transaction, TransactionInstruction,
  TransactionMessage, VersionedTransaction,
} from '@solana/web3.js';

const [cmd, keyfile, seedText] = process.argv.slice(2);

function loadKey(path) {
  return Keypair.fromSecretKey(Uint8Array.from(JSON.parse(readFileSync(path, 'utf8'))));
}

// Deterministic "random" keys so that a failing run can be repeated.
function keyFrom(label) {
  const seed = createHash('sha256').update(`${seedText ?? 'veltrano'}:${label}`).digest();
  return Keypair.fromSeed(seed);
}
const pubkey = (label) => keyFrom(label).publicKey;
const blockhash = () => pubkey('blockhash').toBase58();
const b64 = (bytes) => Buffer.from(bytes).toString('base64');

function swapLikeInstructions(payer, extra) {
  return [
    SystemProgram.transfer({ fromPubkey: payer, toPubkey: pubkey('dest'), lamports: 12345 }),
    new TransactionInstruction({
      programId: pubkey('program'),
      keys: [
        { pubkey: payer, isSigner: true, isWritable: true },
        ...extra.map((k, i) => ({ pubkey: k, isSigner: false, isWritable: i % 2 === 0 })),
      ],
      data: Buffer.from([1, 2, 3, 4, 5, 250, 0, 7]),
    }),
  ];
}

function lookupTable() {
  const addresses = [0, 1, 2, 3, 4].map((i) => pubkey(`lut-entry-${i}`));
  return new AddressLookupTableAccount({
    key: pubkey('lut'),
    state: { deactivationSlot: BigInt('18446744073709551615'), lastExtendedSlot: 0, lastExtendedSlotStartIndex: 0,
             authority: undefined, addresses },
  });
}

function build() {
  const wallet = loadKey(keyfile);
  const payer = wallet.publicKey;
  const out = { address: payer.toBase58(), cases: {} };
  const add = (name, unsignedBytes, signedBytes) => {
    out.cases[name] = { unsigned: b64(unsignedBytes), signed: signedBytes ? b64(signedBytes) : null };
  };

  // Legacy, fee payer = wallet.
  {
    const tx = new Transaction({ feePayer: payer, recentBlockhash: blockhash() });
    tx.add(...swapLikeInstructions(payer, [pubkey('a'), pubkey('b')]));
    const unsigned = tx.serialize({ requireAllSignatures: false, verifySignatures: false });
    tx.sign(wallet);
    add('legacy', unsigned, tx.serialize());
  }
  // Version 0 with an address lookup table, fee payer = wallet.
  {
    const lut = lookupTable();
    const extra = [lut.state.addresses[0], lut.state.addresses[3], pubkey('static'), lut.state.addresses[4]];
    const msg = new TransactionMessage({ payerKey: payer, recentBlockhash: blockhash(),
                                         instructions: swapLikeInstructions(payer, extra) }).compileToV0Message([lut]);
    const unsigned = new VersionedTransaction(msg).serialize();
    const signed = new VersionedTransaction(msg);
    signed.sign([wallet]);
    add('v0_lookup', unsigned, signed.serialize());
  }
  // Version 0 without lookups.
  {
    const msg = new TransactionMessage({ payerKey: payer, recentBlockhash: blockhash(),
                                         instructions: swapLikeInstructions(payer, [pubkey('c')]) }).compileToV0Message();
    const signed = new VersionedTransaction(msg);
    signed.sign([wallet]);
    add('v0_plain', new VersionedTransaction(msg).serialize(), signed.serialize());
  }
  // Version 0 that needs a second signer besides the wallet.
  {
    const other = pubkey('other-signer');
    const ix = swapLikeInstructions(payer, []);
    ix[1].keys.push({ pubkey: other, isSigner: true, isWritable: false });
    const msg = new TransactionMessage({ payerKey: payer, recentBlockhash: blockhash(), instructions: ix })
      .compileToV0Message([lookupTable()]);
    add('v0_two_signers', new VersionedTransaction(msg).serialize(), null);
  }
  // Version 0 whose fee payer (and only signer) is someone else.
  {
    const other = pubkey('other-payer');
    const msg = new TransactionMessage({ payerKey: other, recentBlockhash: blockhash(),
                                         instructions: swapLikeInstructions(other, [payer]) }).compileToV0Message();
    add('v0_other_payer', new VersionedTransaction(msg).serialize(), null);
  }
  // An unsigned copy that already carries someone's signature bytes (they must not survive our signing).
  {
    const msg = new TransactionMessage({ payerKey: payer, recentBlockhash: blockhash(),
                                         instructions: swapLikeInstructions(payer, [pubkey('d')]) }).compileToV0Message();
    const forged = new VersionedTransaction(msg);
    forged.signatures[0] = Uint8Array.from({ length: 64 }, (_, i) => i + 1);
    const signed = new VersionedTransaction(msg);
    signed.sign([wallet]);
    add('v0_prefilled', forged.serialize(), signed.serialize());
  }
  process.stdout.write(JSON.stringify(out));
}

function edVerify(pub, message, signature) {
  const key = createPublicKey({ key: { kty: 'OKP', crv: 'Ed25519', x: Buffer.from(pub.toBytes()).toString('base64url') },
                                format: 'jwk' });
  return cryptoVerify(null, Buffer.from(message), key, Buffer.from(signature));
}

function check() {
  const wallet = loadKey(keyfile);
  const input = JSON.parse(readFileSync(0, 'utf8'));
  const results = input.signed.map((text) => {
    try {
      const bytes = Buffer.from(text, 'base64');
      const tx = VersionedTransaction.deserialize(bytes);
      const message = tx.message.serialize();
      const signers = tx.message.staticAccountKeys.slice(0, tx.message.header.numRequiredSignatures);
      const verified = signers.every((k, i) => edVerify(k, message, tx.signatures[i]));
      // web3.js signing the same message must give the same bytes (ed25519 is deterministic).
      const mine = new VersionedTransaction(tx.message);
      mine.sign([wallet]);
      return { verified, payer: signers[0].toBase58(), sameBytes: Buffer.from(mine.serialize()).equals(bytes),
               roundTrip: Buffer.from(tx.serialize()).equals(bytes) };
    } catch (e) {
      return { error: String(e) };
    }
  });
  process.stdout.write(JSON.stringify({ results }));
}

switch (cmd) {
  case 'build': build(); break;
  case 'check': check(); break;
  case 'keygen': {
    const k = Keypair.generate();
    writeFileSync(keyfile, JSON.stringify(Array.from(k.secretKey)), { mode: 0o600 });
    process.stdout.write(k.publicKey.toBase58());
    break;
  }
  case 'address': process.stdout.write(loadKey(keyfile).publicKey.toBase58()); break;
  default: process.stderr.write(`unknown command ${cmd}\n`); process.exit(2);
}
