// The tool server starts light: the program needs neither the window's libraries nor libcurl to start, `veltrano mcp`
// maps no WebKit and no GTK library, and a copy of the program without its window module beside it still serves MCP,
// while its window mode says what is missing and ends with status 1.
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

    // libcurl unreadable (an empty file in its place, in a mount namespace of the server's own): the server starts,
    // says once why HTTP is unavailable, and its tools answer with what they have.
    const withoutCurl = ['-m', '-n', '--', 'bash', '-c',
        'mount --bind /dev/null "$(readlink -f "$(ldconfig -p | awk \'/libcurl\\.so\\.4 /{print $NF; exit}\')")" && ' +
        'exec "$0" mcp', launch.args.at(-2)];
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
    } else {
        console.log('no mount namespace can be made here: the start without libcurl is not tried');
    }
} finally {
    remove();
}
