// The MCP client from npm drives the kit's own tool server with the media library on, as an assistant would, over a
// library folder in a temporary place. Usage: node library_client.mjs <kit_mcp_server binary>

import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

import { check, equal } from './offline.mjs';

const binary = process.argv[2] && resolve(process.argv[2]);
check(binary && existsSync(binary), `no kit_mcp_server binary at ${binary}`);

const NINE = ['list_media', 'get_media', 'calendar', 'plan_media', 'fulfil_plan', 'set_media_status', 'set_media_tags',
    'set_media_notes', 'add_media'];

const root = mkdtempSync(join(tmpdir(), 'kit-library-'));
const home = join(root, 'home');
const library = join(root, 'library');
const media = join(root, 'media');
const elsewhere = join(root, 'cwd');
for (const dir of [home, media, elsewhere]) mkdirSync(dir, { recursive: true });

// The item file of an id: the 64-bit FNV-1a hash of its UTF-8 bytes.
function itemFile(id) {
    let hash = 0xcbf29ce484222325n;
    for (const byte of Buffer.from(id, 'utf8')) {
        hash ^= BigInt(byte);
        hash = (hash * 0x100000001b3n) & 0xffffffffffffffffn;
    }
    return join(library, `${hash.toString(16).padStart(16, '0')}.json`);
}

// Only what the server needs: no XDG_* variables, the working folder somewhere unrelated.
const transport = new StdioClientTransport({
    command: binary,
    args: [],
    cwd: elsewhere,
    env: { HOME: home, ORVANE_LIBRARY: library, TZ: 'Pacific/Kiritimati', PATH: process.env.PATH ?? '/usr/bin:/bin' },
    stderr: 'pipe',
});
let stderr = '';
transport.stderr?.on('data', (chunk) => (stderr += chunk));
const client = new Client({ name: 'kit-library-test', version: '1.0.0' });

async function call(name, args) {
    const result = await client.callTool({ name, arguments: args }, undefined, { timeout: 60_000 });
    check(Array.isArray(result.content) && result.content.length === 1, `${name}: one content item`);
    return { error: result.isError === true, text: result.content[0].text };
}

async function value(name, args) {
    const { error, text } = await call(name, args);
    check(!error, `${name} failed: ${text}`);
    return JSON.parse(text);
}

// Today on the server's clock, in the zone it was given.
function today() {
    return new Intl.DateTimeFormat('en-CA', { timeZone: 'Pacific/Kiritimati', year: 'numeric', month: '2-digit',
        day: '2-digit' }).format(new Date());
}

try {
    await client.connect(transport);
    equal(client.getServerCapabilities(), { tools: {} }, 'capabilities');
    const instructions = client.getInstructions();
    check(instructions.includes('; the media library\'s tools follow. The media library is shared by Zembrik'),
        `instructions join the library's after one space: ${instructions}`);
    check(instructions.endsWith('add_media adds video, audio or picture files where they are.'), 'instructions end');

    const { tools } = await client.listTools();
    equal(tools.map((t) => t.name), ['echo', ...NINE], 'the app tool, then the nine');
    equal(tools[4].inputSchema.required, ['title', 'date'], 'plan_media requires title and date');
    equal(await call('echo', { a: 1 }), { error: false, text: '{"a":1}' }, 'the app handler gets its own tool');
    equal(await call('List_media', {}), { error: true, text: 'no tool List_media' }, 'names are case-sensitive');

    // Reading tools leave no folder behind.
    equal(await value('list_media', {}), { items: [], total: 0 }, 'empty library');
    check(!existsSync(library), 'list_media does not create the folder');

    // A take a sibling app stored, with a member this version does not know.
    mkdirSync(library);
    const take = {
        id: 'zembrik:take-7', app: 'zembrik', kind: 'video', title: 'Take 7', status: 'polishing', files: [],
        tags: ['raw'], date: '2026-11-01', updated: 5, sibling_only: { keep: [1, 2] },
    };
    writeFileSync(itemFile(take.id), JSON.stringify(take, null, 2));

    const plan = await value('plan_media', { title: 'Launch Teaser #2', date: '2026-11-04T09:00', notes: 'outline',
        tags: ['launch'] });
    check(/^plan:\d+-launch-teaser--2$/.test(plan.id), `plan id ${plan.id}`);
    equal([plan.status, plan.kind, plan.date, plan.has_notes], ['planned', 'video', '2026-11-04T09:00', true], 'plan');

    const week = await value('calendar', { from: '2026-11-01' });
    equal([week.from, week.to], ['2026-11-01', '2026-11-08'], 'calendar window');
    equal(week.days.map((d) => [d.day, d.items.map((i) => i.id)]),
        [['2026-11-01', [take.id]], ['2026-11-04', [plan.id]]], 'calendar days');

    const made = await value('fulfil_plan', { plan: plan.id, id: ` ${take.id} ` });
    equal([made.id, made.status, made.tags, made.has_notes], [take.id, 'polishing', ['raw', 'launch'], true], 'fulfil');
    check(!existsSync(itemFile(plan.id)), 'the plan file is gone');
    const got = await value('get_media', { id: take.id });
    equal(got.notes, 'outline', 'the plan notes moved');
    equal(JSON.parse(readFileSync(itemFile(take.id), 'utf8')).sibling_only, { keep: [1, 2] },
        'the sibling member survives the hand-over');

    await value('set_media_status', { id: take.id, status: 'ready' });
    const tagged = await value('set_media_tags', { id: take.id, tags: [' b ', 'a'] });
    equal([tagged.status, tagged.set_by_hand, tagged.date, tagged.tags], ['ready', true, today(), ['b', 'a']], 'setters');
    const stored = readFileSync(itemFile(take.id), 'utf8');
    check(stored.endsWith('  "sibling_only": {\n    "keep": [\n      1,\n      2\n    ]\n  }\n}'),
        `the sibling member stays after the setters:\n${stored}`);

    // Files added where they lie; the same file again through a symbolic link is left out.
    const clip = join(media, 'clip.MOV');
    const cover = join(media, 'cover.png');
    writeFileSync(clip, 'video');
    writeFileSync(cover, 'image');
    symlinkSync(clip, join(media, 'link.mov'));
    const added = await value('add_media', { paths: [clip, cover, join(media, 'cover.png')] });
    equal(added.added.map((i) => [i.kind, i.title, i.files[0].role, i.status, i.date]),
        [['video', 'clip', 'video', 'ready', today()], ['image', 'cover', 'image', 'ready', today()],
            ['image', 'cover', 'image', 'ready', today()]], 'added');
    equal(await value('add_media', { paths: [join(media, 'link.mov')] }), { added: [] }, 'added once');
    equal(await call('add_media', { paths: 'clip.mov' }),
        { error: true, text: 'paths is a list of absolute paths' }, 'paths as one string');
    equal(await call('add_media', { paths: ['clip.mov'] }),
        { error: true, text: 'clip.mov isn\'t a file, as an absolute path' }, 'a relative path');

    const listed = await value('list_media', { kind: 'VIDEO' });
    equal([listed.total, listed.items.map((i) => i.id).sort()], [2, [`library:${clip}`, take.id].sort()], 'videos');
    equal((await value('list_media', { query: 'COVER image' })).total, 1, 'search');

    // An item file that does not read is reported and left byte for byte.
    const broken = '{"id": "broken", "app": "kolvatt", "kind": "audio", "title": "x", "status": "Ready", "date": ""}';
    writeFileSync(itemFile('broken'), broken);
    equal(await call('set_media_tags', { id: 'broken', tags: ['x'] }), {
        error: true,
        text: 'unknown variant `Ready`, expected one of `planned`, `recording`, `polishing`, `ready`, `queued`, '
            + '`posted`, `published` at line 1 column 83',
    }, 'the reader message');
    equal(readFileSync(itemFile('broken'), 'utf8'), broken, 'the damaged file is untouched');
    equal(await call('get_media', { id: 'broken' }), { error: true, text: 'no item broken (list_media gives them)' },
        'get of a damaged item');

    // Ids never become paths: writing through one names a hash file in the folder and nothing else.
    const before = readdirSync(root).sort();
    const odd = await call('set_media_notes', { id: '../../x', notes: 'n' });
    check(odd.error && odd.text.endsWith('No such file or directory'), `odd id: ${odd.text}`);
    await value('plan_media', { title: '../../etc/passwd', date: '2026-12-01' });
    equal(readdirSync(root).sort(), before, 'nothing written beside the library');
    check(readdirSync(library).every((name) => /^[0-9a-f]{16}\.json$/.test(name)), 'only item files in the folder');
    check(!existsSync(join(elsewhere, '.local')), 'the working folder stays empty');

    // An item whose answer would not fit in what this client reads in one message (10 MiB) is a failure that says
    // so, and the connection goes on.
    const long = { id: 'kolvatt:long', app: 'kolvatt', kind: 'audio', title: 'Long notes', status: 'ready', files: [],
        date: '2026-11-02', notes: 'n'.repeat(11 * 1024 * 1024) };
    writeFileSync(itemFile(long.id), JSON.stringify(long));
    const tooLarge = await call('get_media', { id: long.id });
    const tooLargeText = /^the answer is too large to send: \d+ bytes, more than the 10420224 an MCP client reads in one/;
    check(tooLarge.error && tooLargeText.test(tooLarge.text), `a long item: ${tooLarge.text.slice(0, 200)}`);
    equal((await value('get_media', { id: take.id })).id, take.id, 'the next call is answered');

    // An edit of that item is answered as it happened: refused whole while get_media could not send the item, done
    // once it makes the item sendable again.
    const longBytes = readFileSync(itemFile(long.id), 'utf8');
    const refusedEdit = await call('set_media_tags', { id: long.id, tags: ['x'] });
    check(refusedEdit.error && refusedEdit.text.startsWith(`nothing was changed: ${long.id} would be too large to send: `),
        `an edit of the long item: ${refusedEdit.text.slice(0, 200)}`);
    equal(readFileSync(itemFile(long.id), 'utf8'), longBytes, 'the refused edit wrote nothing');
    equal((await value('set_media_notes', { id: long.id, notes: 'Short now.' })).notes, 'Short now.', 'shortened');
    equal((await value('get_media', { id: long.id })).notes, 'Short now.', 'the shortened item is sent');

    // A file of a million empty tags does not read, and an item too large to show is left out of the listing and
    // counted: neither hides the other items.
    writeFileSync(itemFile('kolvatt:empty-tags'), JSON.stringify({ id: 'kolvatt:empty-tags', app: 'kolvatt',
        kind: 'audio', title: 'Empty tags', status: 'ready', date: '2026-11-03', tags: Array(1_000_000).fill('') }));
    writeFileSync(itemFile('kolvatt:wide'), JSON.stringify({ id: 'kolvatt:wide', app: 'kolvatt', kind: 'audio',
        title: 'w'.repeat(11 * 1024 * 1024), status: 'ready', date: '2026-11-03' }));
    const kolvatt = await value('list_media', { app: 'kolvatt' });
    equal({ total: kolvatt.total, ids: kolvatt.items.map((item) => item.id), left_out: kolvatt.left_out },
        { total: 2, ids: [long.id], left_out: 1 }, 'the listing with an item too large to show');

    await client.close();
    console.log('library client checks passed');
} catch (failure) {
    console.error(failure);
    console.error(`server standard error:\n${stderr}`);
    process.exitCode = 1;
} finally {
    rmSync(root, { recursive: true, force: true });
}
