// Run inside the end-to-end set-up (tests/e2e/mcp_e2e.sh with E2E_HOSTILE=1), where every exchange list answers with
// an endless body and Jupiter's token search declares a 1 GB body. The tool server must go on answering pings the
// whole time, report each list as failed with its cause, keep its memory far below what the peers send, and refuse
// the token search's reply without waiting for it. Usage: node hostile_rest_client.mjs <veltrano binary> <HOME>

import { check, equal, sanitizedBuild, sleep, startToolServer } from './offline.mjs';

const [binary, home] = process.argv.slice(2);
const { request, stderr, statusMiB, stop } = startToolServer(binary, home);
const listFailures = () => [...stderr().matchAll(/scanner: (.+?) failed: (.*)/g)].map((m) => [m[1], m[2]]);

try {
    equal((await request('ping')).result, {}, 'first ping');
    // While the scanner reads ten endless lists, pings keep being answered, one after the other. Giving up on the
    // lists takes a few seconds, longer on a loaded machine or under the sanitizers; the time limit (well inside the
    // test's own) only catches a scanner that never does.
    const giveUp = Date.now() + 120_000;
    for (let i = 0; listFailures().length < 10 && Date.now() < giveUp; i++) {
        equal((await request('ping')).result, {}, `ping ${i}`);
        await sleep(50);
    }
    const failures = listFailures();
    equal(failures.length >= 10, true, `every list failed: ${JSON.stringify(failures)}`);
    for (const [label, cause] of failures.slice(0, 10)) {
        check(/reply body larger than \d+ bytes/.test(cause), `${label}: ${cause}`);
    }
    // The token search's 1 GB reply is refused at its headers: the add ends at once, without a token.
    const added = await request('tools/call', { name: 'add_asset', arguments: { symbol: 'wif' } });
    const text = added.result.content[0].text;
    check(!added.result.isError && /token lookup failed .*larger than/.test(text), `add_asset: ${text}`);
    equal((await request('ping')).result, {}, 'ping after the add');
    // The program as shipped stays under 256 MiB (about 75-95 MiB measured); a sanitized build's allocator adds its
    // own red zones around every block, so it gets twice the room, which still catches a reply read whole.
    const bound = sanitizedBuild(binary) ? 512 : 256;
    const peak = statusMiB('VmHWM');
    check(peak < bound, `peak memory ${peak.toFixed(1)} MiB (bound ${bound} MiB)`);
    console.log(`hostile REST checks passed (peak ${peak.toFixed(1)} MiB)`);
} catch (failure) {
    console.error(failure);
    console.error(stderr().slice(-4000));
    process.exitCode = 1;
} finally {
    await stop();
}
