// The tool server starts light: the program needs neither the window's libraries nor libcurl to start, `veltrano mcp`
// maps no WebKit and no GTK library, and a copy of the program without its window module beside it still serves MCP,
// while its window mode says what is missing and ends with status 1. The program's stand-ins for libcurl and OpenSSL
// are not exported, and a load of libcurl that never ends neither stops the protocol nor passes for an empty
// watchlist.
// Usage: node startup_libraries.mjs <veltrano binary>

import { spawn, spawnSync } from 'node:child_process';
import { chmodSync, copyFileSync } from 'node:fs';
import { join } from 'node:path';

import { check, equal, launchOffline, mappedLibraries, offlineCommand, onLines, tempHome } from './offline.mjs';

const launch = launchOffline();
const { home, remove } = tempHome();
const env = { HOME: home, PATH: process.env.PATH ?? '/usr/bin:/bin' };
const initialize = '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",' +
    '"capabilities":{},"clientInfo":{"name":"window-libraries","version":"1"}}}\n';
// WebKitGTK, its JavaScript engine, GTK and GDK (GdkPixbuf included).
const windowLibrary = /^lib(webkit|javascriptcore|gtk|gdk)/;

// Settles with the value, or fails after `seconds`.
function within(seconds, what, promise) {
    let timer;
    const timeout = new Promise((_, reject) => {
        timer = setTimeout(() => reject(new Error(`${what}: nothing after ${seconds} s`)), seconds * 1000);
    });
    return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

// Starts a server, sends initialize and, once it is answered, hands `whileServing` the running process's id, a way to
// ask one more request and wait for its answer line, and the standard error so far; then closes its input and checks
// that it ends with status 0.
async function serve(command, args, whileServing) {
    const child = spawn(command, args, { env, stdio: ['pipe', 'pipe', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (chunk) => (stderr += chunk));
    const exit = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
    const waiters = [];
    onLines(child.stdout, (line) => waiters.shift()?.(line));
    const ask = async (line) => {
        const answered = new Promise((resolve) => waiters.push(resolve));
        child.stdin.write(line);
        return JSON.parse(await within(60, `answer of ${args.join(' ')} to ${line} (stderr: ${stderr})`, answered));
    };
    const answer = await ask(initialize);
    check(answer.id === 1 && answer.result?.serverInfo?.name === 'veltrano',
        `initialize answer: ${JSON.stringify(answer)}`);
    await whileServing({ pid: child.pid, ask, stderr: () => stderr });
    child.stdin.end();
    equal(await within(60, 'exit', exit), { code: 0, signal: null }, `exit of ${args.join(' ')} (stderr: ${stderr})`);
}

try {
    // What the dynamic loader maps before main: libcurl and its thirty-odd libraries come later, with the first
    // transfer, and OpenSSL with the first TLS connection, trust store or digest.
    const ldd = spawnSync('ldd', [launch.args.at(-2)], { encoding: 'utf8' });
    equal(ldd.status, 0, `ldd: ${ldd.stderr}`);
    const needed = ldd.stdout.split('\n').map((line) => line.trim().split(/\s+/)[0]).filter((name) => name);
    equal(needed.filter((name) => windowLibrary.test(name) || /^lib(curl|ssl|crypto)\./.test(name)), [],
        'window libraries, libcurl and OpenSSL loaded at start');

    // The stand-ins serve the program's own calls only: the program exports the rest of ours to its window module, but
    // a library that calls its own functions must never reach them.
    const nm = spawnSync('nm', ['-D', '--defined-only', launch.args.at(-2)],
        { encoding: 'utf8', maxBuffer: 1 << 30 });
    equal(nm.status, 0, `nm: ${nm.stderr}`);
    const exported = nm.stdout.split('\n').map((line) => line.trim().split(/\s+/).at(-1));
    equal(exported.filter((name) => /^(curl_|SSL_|TLS_|BIO_|EVP_|X509|ERR_|CRYPTO_)/.test(name)), [],
        'libcurl and OpenSSL stand-ins exported');

    // `unshare` replaces itself with the program: the child's id is the server's.
    await serve(launch.command, launch.args, ({ pid }) => {
        const libraries = mappedLibraries(pid);
        console.log(`veltrano mcp maps ${libraries.length} shared libraries`);
        equal(libraries.filter((name) => windowLibrary.test(name)), [], 'window libraries in the tool server');
    });

    // The program alone in a folder: the window module is not beside it.
    const alone = join(home, 'veltrano');
    copyFileSync(launch.args.at(-2), alone);
    chmodSync(alone, 0o755);
    await serve(offlineCommand(alone).command, offlineCommand(alone).args, () => {});

    const child = spawn(alone, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (chunk) => (stdout += chunk));
    child.stderr.on('data', (chunk) => (stderr += chunk));
    const { code } = await within(60, 'window mode without its module',
        new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal }))));
    equal(code, 1, `exit status of the window mode without its module (stderr: ${stderr})`);
    check(stderr.startsWith(`veltrano: could not open the window: ${home}/`) && stderr.endsWith('\n') &&
        stderr.split('\n').length === 2, `one line naming the module beside the program: ${JSON.stringify(stderr)}`);
    equal(stdout, '', 'standard output');

    const curlFile = '"$(readlink -f "$(ldconfig -p | awk \'/libcurl\\.so\\.4 /{print $NF; exit}\')")"';
    // `unshare` arguments that start the server in a mount and network namespace of its own once `setUp` has run
    // there; `$1` and on in `setUp` are `args`.
    const inMountNamespace = (setUp, ...args) =>
        ['-m', '-n', '--', 'bash', '-c', `${setUp} && exec "$0" mcp`, launch.args.at(-2), ...args];
    // libcurl unreadable (an empty file in its place, in a mount namespace of the server's own): the server starts,
    // says once why HTTP is unavailable, and its tools answer with what they have.
    const withoutCurl = inMountNamespace(`mount --bind /dev/null ${curlFile}`);
    if (spawnSync('unshare', ['-m', '-n', '--', 'true']).status === 0) {
        await serve('unshare', withoutCurl, async ({ ask, stderr }) => {
            const added = await ask('{"jsonrpc":"2.0","id":2,"method":"tools/call","params":' +
                '{"name":"add_asset","arguments":{"symbol":"BONK"}}}\n');
            const result = JSON.parse(added.result?.content?.[0]?.text ?? '{}');
            check(added.result?.isError === false && result.added === 'BONK' &&
                result.note?.startsWith('BONK added without Jupiter: token lookup failed ('),
                `add_asset without libcurl: ${JSON.stringify(added)}`);
            equal(stderr().split('HTTP is unavailable: cannot load libcurl: ').length, 2, `one warning: ${stderr()}`);
        });

        // libcurl's load never ends (a named pipe nobody writes in its place). Whether the market actor publishes its
        // watchlist before every worker it runs on waits for that load depends on timing, so the server is started a
        // few times: the protocol answers all the same, and the watchlist is either the followed list or an error
        // saying that the market is still starting, never an empty list.
        const heldCurl = (pipe) => inMountNamespace(`mkfifo "$1" && mount --bind "$1" ${curlFile}`, pipe);
        const outcomes = [];
        for (let start = 0; start < 4; start++) {
            await serve('unshare', heldCurl(join(home, `never-written-${start}`)), async ({ ask }) => {
                equal(await ask('{"jsonrpc":"2.0","id":2,"method":"ping"}\n'), { id: 2, jsonrpc: '2.0', result: {} },
                    'ping');
                const listed = await ask('{"jsonrpc":"2.0","id":3,"method":"tools/list"}\n');
                equal(listed.result?.tools?.length, 5, 'tools listed');
                const answer = await ask('{"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"watchlist"}}\n');
                const text = answer.result?.content?.[0]?.text;
                if (answer.result?.isError) {
                    equal(text, 'the market is still starting; try again in a moment', 'watchlist before the market');
                    outcomes.push('still starting');
                } else {
                    check(JSON.parse(text).assets.length > 0, `watchlist while libcurl loads: ${JSON.stringify(answer)}`);
                    outcomes.push('published');
                }
            });
        }
        console.log(`watchlist while libcurl's load never ends: ${outcomes.join(', ')}`);
    } else {
        console.log('no mount namespace can be made here: the starts without libcurl are not tried');
    }
} finally {
    remove();
}
