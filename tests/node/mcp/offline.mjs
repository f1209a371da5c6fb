// Shared set-up of the node tests that run `veltrano mcp`: a private temporary HOME, and a network namespace of the
// program's own so that it can never reach a real exchange (every outside lookup fails at once).

import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';

// CTest marks a test skipped when it exits with this code.
export const SKIP = 77;

// The command and arguments that start `binary mcp` without network, or null when no namespace can be made.
export function offlineCommand(binary) {
    for (const flags of [['-n'], ['-r', '-n']]) {
        const probe = spawnSync('unshare', [...flags, '--', 'true']);
        if (probe.status === 0) return { command: 'unshare', args: [...flags, '--', binary, 'mcp'] };
    }
    return null;
}

// The offline launch of the binary named on the command line; exits the test as skipped when no namespace can be made.
export function launchOffline() {
    const binary = process.argv[2];
    check(binary && existsSync(binary), `no veltrano binary at ${binary}`);
    const launch = offlineCommand(binary);
    if (!launch) {
        console.log('no network namespace can be made here: skipped');
        process.exit(SKIP);
    }
    return launch;
}

export function tempHome() {
    const home = mkdtempSync(join(tmpdir(), 'veltrano-mcp-'));
    return { home, remove: () => rmSync(home, { recursive: true, force: true }) };
}

export function check(condition, message) {
    if (!condition) throw new Error(message);
}

export function equal(actual, expected, what) {
    const a = JSON.stringify(actual);
    const e = JSON.stringify(expected);
    if (a !== e) throw new Error(`${what}: expected ${e}, got ${a}`);
}

// Calls `onLine` with every whole line the stream writes, without its line feed; `rest()` is what came after the last.
export function onLines(stream, onLine) {
    // The pieces of the line not yet ended, joined once it ends: searching and copying the whole of it again with
    // every piece would make a line of megabytes take seconds.
    let pieces = [];
    stream.on('data', (chunk) => {
        let text = String(chunk);
        let at;
        while ((at = text.indexOf('\n')) >= 0) {
            pieces.push(text.slice(0, at));
            const line = pieces.join('');
            pieces = [];
            text = text.slice(at + 1);
            onLine(line);
        }
        if (text) pieces.push(text);
    });
    return { rest: () => pieces.join('') };
}

// The file names of the shared libraries a running process has mapped, each once, sorted.
export function mappedLibraries(pid) {
    const names = new Set();
    for (const line of readFileSync(`/proc/${pid}/maps`, 'utf8').split('\n')) {
        const path = line.split(/\s+/)[5];
        if (path?.startsWith('/') && /\.so(\.|$)/.test(basename(path))) names.add(basename(path));
    }
    return [...names].sort();
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// `binary mcp` with the HOME given, for the clients that watch the process itself: `request` sends one JSON-RPC
// request and resolves with its answer, `stderr()` is what the program logged so far, `statusMiB(name)` reads a size
// from its /proc status (VmRSS, VmHWM), and `stop()` closes its input and waits up to 10 s before killing it.
export function startToolServer(binary, home) {
    const child = spawn(binary, ['mcp'], {
        env: {
            HOME: home, PATH: process.env.PATH ?? '/usr/bin:/bin', VELTRANO_LOG: 'warn',
            // Under AddressSanitizer freed blocks wait in a quarantine (256 MB by default) before they are reused; a
            // small one lets the peak show what the program itself holds.
            ASAN_OPTIONS: [process.env.ASAN_OPTIONS, 'quarantine_size_mb=16'].filter(Boolean).join(':'),
        },
        stdio: ['pipe', 'pipe', 'pipe'],
    });
    child.stdin.on('error', () => {});
    let stderr = '';
    child.stderr.on('data', (chunk) => (stderr += chunk));
    const waiters = new Map();
    onLines(child.stdout, (line) => {
        const message = JSON.parse(line);
        waiters.get(message.id)?.(message);
        waiters.delete(message.id);
    });
    let nextId = 0;
    return {
        child,
        stderr: () => stderr,
        request: (method, params) => new Promise((resolve) => {
            const id = ++nextId;
            waiters.set(id, resolve);
            child.stdin.write(JSON.stringify({ jsonrpc: '2.0', id, method, params }) + '\n');
        }),
        statusMiB: (name) => Number(readFileSync(`/proc/${child.pid}/status`, 'utf8')
            .match(new RegExp(`${name}:\\s+(\\d+) kB`))[1]) / 1024,
        stop: async () => {
            child.stdin.end();
            const ended = await Promise.race([new Promise((resolve) => child.on('exit', resolve)), sleep(10_000)]);
            if (ended === undefined) child.kill('SIGKILL');
        },
    };
}

// Whether the binary is a sanitized build: its allocator adds red zones around every block, so memory bounds give it
// twice the room.
export function sanitizedBuild(binary) {
    return /libasan/.test(spawnSync('ldd', [binary], { encoding: 'utf8' }).stdout ?? '');
}
