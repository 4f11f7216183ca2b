// The real program: its window, its page's version query, the capability and the HTTP
// client's allow-list, driven from the page over DevTools.
import assert from 'node:assert/strict';
import { mkdtempSync, readdirSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { startDevcloud } from '../support/devcloud.js';
import { listTargets } from './support/cdp.js';
import { sizeHints } from './support/desktop.js';
import { engineProcesses } from './support/processes.js';
import { startProgram } from './support/program.js';
import { sleep, waitFor } from './support/wait.js';

describe('the program window and its command channel', () => {
  let devcloud;
  let program;

  before(async () => {
    devcloud = await startDevcloud({ port: 3030 });
    program = await startProgram({ serverUrl: 'http://localhost:3030' });
  });

  after(async () => {
    await program?.stop();
    await devcloud?.stop();
  });

  test('opens one 420 x 680 window titled "Hoopwright Voru" that cannot be resized', async () => {
    const window = await program.windowInfo();
    assert.equal(window.title, 'Hoopwright Voru');
    assert.equal(window.width, 420);
    assert.equal(window.height, 680);
    assert.equal(window.viewable, true);
    const hints = await sizeHints(window.id);
    assert.deepEqual(hints.min, { width: 420, height: 680 });
    assert.deepEqual(hints.max, { width: 420, height: 680 });
  });

  test('serves the embedded page from its own scheme', async () => {
    assert.equal(await program.cdp.evaluate('location.href'), 'hwhost://app/index.html');
    assert.equal(await program.cdp.evaluate('document.title'), 'Hoopwright Voru');
    // The style sheet and the module script arrived and ran.
    assert.equal(await program.cdp.evaluate('document.styleSheets.length > 0'), true);
    assert.equal(await program.cdp.evaluate(`document.getElementById('menu') !== null`), true);
    // The module script ran: it draws the first screen.
    await waitFor('the first screen', () => program.cdp.evaluate(`document.getElementById('app').childElementCount > 0`));
  });

  test('answers the version query with 1.3.0 and hands over the platform', async () => {
    assert.deepEqual(await program.invoke('plugin:app|version'), { ok: true, value: '1.3.0' });
    const os = await program.cdp.evaluate('JSON.stringify(window.hwHost.os)');
    assert.equal(JSON.parse(os).platform, 'linux');
    assert.ok(JSON.parse(os).version.length > 0);
  });

  test('a refused call is rejected with the command name and changes nothing', async () => {
    for (const command of ['plugin:window|close', 'plugin:window|hide', 'plugin:window|set_size']) {
      assert.deepEqual(await program.invoke(command, { label: 'main' }), {
        ok: false,
        value: `Command ${command} not allowed by the capability`,
      });
    }
    assert.deepEqual(await program.invoke('plugin:process|exit', { code: 3 }), {
      ok: false,
      value: 'Command plugin:process|exit not allowed by the capability',
    });
    assert.deepEqual(await program.invoke('plugin:opener|open_url', { url: 'https://example.com/' }), {
      ok: false,
      value: 'Command plugin:opener|open_url not allowed by the capability',
    });
    await sleep(300); // anything a wrongly admitted call started would show by now
    const window = await program.windowInfo();
    assert.equal(window.viewable, true);
    assert.equal(window.width, 420);
    assert.equal(program.exited(), false);
    assert.deepEqual(await program.invoke('plugin:app|version'), { ok: true, value: '1.3.0' });
  });

  test('unknown native commands are not found; native commands need no grant', async () => {
    assert.deepEqual(await program.invoke('format_disk', {}), {
      ok: false,
      value: 'Command format_disk not found',
    });
    assert.deepEqual(await program.invoke('dir_exists', { path: '/' }), { ok: true, value: true });
  });

  test('calls made at once each settle with their own answer, native ones in order', async () => {
    const folder = mkdtempSync(path.join(os.tmpdir(), 'hw-e2e-batch-'));
    try {
      // One turn of the page: a write, tests of it and of absent files, its removal, a test
      // after it, and service calls between them, refused and unknown ones among them.
      const answers = await program.cdp.evaluate(`(async () => {
        const invoke = window.hwHost.invoke;
        const at = (name) => ${JSON.stringify(folder)} + '/' + name;
        const calls = [
          invoke('write_file', { path: at('a.pes'), data: [1, 2, 3] }),
          invoke('plugin:app|version'),
          ...Array.from({ length: 300 }, (_, i) => invoke('file_exists', { path: at(i % 3 === 0 ? 'a.pes' : 'none-' + i) })),
          invoke('plugin:window|close', { label: 'main' }),
          invoke('remove_file', { path: at('a.pes') }),
          invoke('file_exists', { path: at('a.pes') }),
          invoke('format_disk', {}),
        ];
        return Promise.all(calls.map((call) => call.then((value) => ({ ok: true, value }), (value) => ({ ok: false, value }))));
      })()`);
      const expected = [
        { ok: true, value: null },
        { ok: true, value: '1.3.0' },
        ...Array.from({ length: 300 }, (_, i) => ({ ok: true, value: i % 3 === 0 })),
        { ok: false, value: 'Command plugin:window|close not allowed by the capability' },
        { ok: true, value: null },
        { ok: true, value: false },
        { ok: false, value: 'Command format_disk not found' },
      ];
      assert.deepEqual(answers, expected);
      assert.deepEqual(readdirSync(folder), []);
    } finally {
      rmSync(folder, { recursive: true, force: true });
    }
  });

  test('the opener admits only the stored machine folder', async () => {
    assert.deepEqual(await program.invoke('plugin:opener|open_path', { path: '/etc' }), {
      ok: false,
      value: 'path not allowed: /etc',
    });
  });

  test('a request outside the allow-list fails before anything is sent', async () => {
    await devcloud.control('DELETE', '/requests');
    for (const url of [
      'http://127.0.0.1:3030/api/bridge/queue',
      'https://localhost:3030/api/bridge/queue',
      'http://localhost:3031/api/bridge/queue',
      'https://cloud.hoopwright.example.evil.example/api/bridge/queue',
    ]) {
      assert.deepEqual(
        await program.invoke('plugin:http|fetch', { method: 'GET', url, headers: [], body: null }),
        { ok: false, value: `url not allowed on the configured scope: ${url}` },
      );
    }
    // The same request to the admitted development address does reach the service.
    const rid = await program.invoke('plugin:http|fetch', {
      method: 'GET',
      url: 'http://localhost:3030/api/bridge/queue',
      headers: [['Authorization', 'Bearer nobody']],
      body: null,
    });
    assert.equal(rid.ok, true, JSON.stringify(rid));
    const answer = await program.invoke('plugin:http|fetch_send', { rid: rid.value });
    assert.equal(answer.value.status, 401);
    await program.invoke('plugin:http|fetch_cancel_body', { rid: answer.value.bodyRid });
    const { requests } = await devcloud.control('GET', '/requests');
    assert.deepEqual(
      requests.map((r) => `${r.method} ${r.path}`),
      ['GET /api/bridge/queue'],
    );
  });

  test('the page cannot navigate away from its own page', async () => {
    await program.cdp.evaluate(`location.href = 'http://localhost:3030/api/bridge/queue'; 1`);
    await sleep(500);
    assert.equal(await program.cdp.evaluate('location.href'), 'hwhost://app/index.html');
    await program.cdp.evaluate(`window.open('http://localhost:3030/'); 1`);
    await sleep(300);
    const pages = (await listTargets(program.debugPort)).filter((t) => t.type === 'page');
    assert.deepEqual(pages.map((t) => t.url), ['hwhost://app/index.html']);
    assert.deepEqual(await program.invoke('plugin:app|version'), { ok: true, value: '1.3.0' });
  });

  test('invoke waits for the channel when called before it connected', async () => {
    // A script that runs as the document is created; its first task after the host's runtime
    // was injected calls at once, long before the channel's handshake can have come back. A
    // new document comes only from the host: it loads the page again once the renderer ended.
    await program.cdp.send('Page.enable');
    await program.cdp.send('Page.addScriptToEvaluateOnNewDocument', {
      source: `setTimeout(() => {
        window.__early = window.hwHost.invoke('plugin:app|version')
          .then((v) => 'ok:' + v, (e) => 'failed:' + e);
      }, 0);`,
    });
    for (const renderer of engineProcesses(program.pid).filter((p) => p.kind === 'renderer')) {
      process.kill(renderer.pid, 'SIGKILL');
    }
    // Asked of the same DevTools session, which outlives the renderer; no answer while the
    // page is away.
    const early = await waitFor(
      'the page loaded again',
      () =>
        Promise.race([
          program.cdp.evaluate(`document.readyState === 'complete' && window.__early`),
          sleep(2_000).then(() => null),
        ]),
      { timeoutMs: 30_000 },
    );
    assert.equal(early, 'ok:1.3.0');
  });
});
