// Raw lines on standard input of `veltrano mcp`: malformed, hostile and odd requests each get their answer and the
// server keeps serving; the end of input ends it with status 0; a closed standard output does not stop it.
// Usage: node bad_input.mjs <veltrano binary>

import { spawn } from 'node:child_process';

import { check, equal, launchOffline, onLines, tempHome } from './offline.mjs';

const launch = launchOffline();
const { home, remove } = tempHome();

// Starts the server; `lines()` yields each line it writes, `exit` settles with the exit code.
function start({ closeStdout = false } = {}) {
    const child = spawn(launch.command, launch.args, {
        env: { HOME: home, PATH: process.env.PATH ?? '/usr/bin:/bin' },
        stdio: ['pipe', 'pipe', 'pipe'],
    });
    // Closing our end of the pipe makes every write of the server fail with EPIPE.
    if (closeStdout) child.stdout.destroy();
    let stderr = '';
    child.stderr.on('data', (chunk) => (stderr += chunk));
    // The server may end while we still write (after invalid UTF-8 it reads nothing more): a write to its closed
    // standard input fails with EPIPE, which is an outcome here, not a crash of the test.
    child.stdin.on('error', () => {});
    const queue = [];
    const waiters = [];
    const lines = closeStdout ? { rest: () => '' } : onLines(child.stdout, (line) => {
        const waiter = waiters.shift();
        if (waiter) waiter(line);
        else queue.push(line);
    });
    const exit = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
    const next = () =>
        queue.length > 0 ? Promise.resolve(queue.shift()) : new Promise((resolve) => waiters.push(resolve));
    return {
        child, exit, next,
        send: (text) => new Promise((resolve) => child.stdin.write(text, () => resolve())),
        stderr: () => stderr,
        rest: () => queue.concat(lines.rest() ? [lines.rest()] : []),
    };
}

const notJson = '{"error":{"code":-32700,"message":"not JSON"},"id":null,"jsonrpc":"2.0"}';
const pong = (id) => `{"id":${id},"jsonrpc":"2.0","result":{}}`;

try {
    // Standard input closed at once: nothing written, status 0.
    {
        const server = start();
        server.child.stdin.end();
        const { code } = await server.exit;
        equal(code, 0, 'exit status at once');
        equal(server.rest(), [], 'nothing on standard output');
    }

    const server = start();
    const cases = [
        ['not json', notJson],
        ['{"id":1,"method":"ping"} {"id":2}', notJson],
        ['{"id":1,"method":', notJson],
        [`{"id":1,"method":"ping","x":${'['.repeat(129)}${']'.repeat(129)}}`, notJson],
        ['['.repeat(1_000_000), notJson],
        [`{"id":3,"method":"ping","p":"${'x'.repeat(3_000_000)}"}`, pong(3)],
        // Over the line limit, and a swarm of values far heavier than its line: refused before any value is built.
        [`{"id":11,"method":"ping","p":"${'x'.repeat(5_000_000)}"}`, notJson],
        [`[${'{},'.repeat(40_000_000 / 3)}{}]`, notJson],
        [`{"id":12,"method":"ping","p":[${'{},'.repeat(1_000_000)}{}]}`, notJson],
        ['{"id":4,"method":"resources/list"}', '{"error":{"code":-32601,"message":"no method resources/list"},"id":4,"jsonrpc":"2.0"}'],
        ['{"id":5}', '{"error":{"code":-32601,"message":"no method "},"id":5,"jsonrpc":"2.0"}'],
        ['{"id":6,"method":"tools/call","params":{"name":"asset","arguments":{"symbol":42}}}',
            '{"id":6,"jsonrpc":"2.0","result":{"content":[{"text":"Enter a symbol, e.g. BTC","type":"text"}],"isError":true}}'],
        ['{"id":7,"method":"tools/call","params":{"name":"remove_asset","arguments":"SOL"}}',
            '{"id":7,"jsonrpc":"2.0","result":{"content":[{"text":"Enter a symbol, e.g. BTC","type":"text"}],"isError":true}}'],
        ['{"id":8,"method":"tools/call","params":{"name":7}}',
            '{"id":8,"jsonrpc":"2.0","result":{"content":[{"text":"no tool ","type":"text"}],"isError":true}}'],
        ['{"id":null,"method":"ping"}', '{"id":null,"jsonrpc":"2.0","result":{}}'],
        // A number id comes back as written, digits beyond 2^64 and exponents included; a NUL byte is no end of line.
        ['{"id":123456789012345678901234567890,"method":"ping"}', pong('123456789012345678901234567890')],
        ['{"id":1.50e+2,"method":"ping"}', pong('1.50e+2')],
        ['{"id":13,"method":"ping"}\0{}', notJson],
        ['{"id":"a","method":"initialize","params":{"protocolVersion":"2024-11-05"}}', null],
    ];
    for (const [line, expected] of cases) {
        // Lines that get no answer go first; the answer read next must be this line's.
        await server.send('\n   \t\n{"jsonrpc":"2.0","method":"notifications/initialized"}\n[{"id":9,"method":"ping"}]\n42\n');
        await server.send(line + '\r\n');
        const got = await server.next();
        if (expected !== null) equal(got, expected, `answer to ${line.slice(0, 60)}`);
        else equal(JSON.parse(got).result.protocolVersion, '2024-11-05', 'older version echoed');
    }
    // Invalid UTF-8 ends the server quietly, with status 0, and nothing after it is answered.
    await server.send(Buffer.from([0x7b, 0xff, 0x7d, 0x0a]));
    await server.send('{"id":10,"method":"ping"}\n');
    const ended = await server.exit;
    equal(ended.code, 0, 'exit status after invalid UTF-8');
    equal(server.rest(), [], 'no answer after invalid UTF-8');
    check(!/\b(INFO|DEBUG)\b/.test(server.stderr()), 'only warnings on standard error');

    // A closed standard output: the replies are lost, the server keeps reading, and the end of input ends it.
    {
        const closed = start({ closeStdout: true });
        for (let i = 0; i < 50; i++) await closed.send(`{"id":${i},"method":"ping"}\n`);
        await closed.send('{"id":99,"method":"tools/call","params":{"name":"asset","arguments":{}}}\n');
        closed.child.stdin.end();
        const { code, signal } = await closed.exit;
        equal({ code, signal }, { code: 0, signal: null }, 'exit with standard output closed');
        check(!/AddressSanitizer|terminate/.test(closed.stderr()), `clean end: ${closed.stderr()}`);
    }
    console.log('bad input checks passed');
} catch (failure) {
    console.error(failure);
    process.exitCode = 1;
} finally {
    remove();
}
