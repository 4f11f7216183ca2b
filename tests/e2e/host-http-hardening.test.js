// The HTTP client of the real program as a hostile or broken cloud meets it: redirects that
// leave the allow-list, header values that would smuggle a request, answers that never come
// or trickle in. The cloud's request log shows what reached it; a second server, outside the
// allow-list, must see nothing at all.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { addItem, seedPairedDevice, startDevcloud } from '../support/devcloud.js';
import { startProgram } from './support/program.js';

const cloudUrl = 'http://localhost:3030';

describe('the HTTP client under a hostile cloud', () => {
  let cloud;
  let second;
  let program;

  before(async () => {
    cloud = await startDevcloud({ port: 3030 });
    second = await startDevcloud();
    program = await startProgram({ serverUrl: cloudUrl });
  });

  after(async () => {
    await program?.stop();
    await cloud?.control('DELETE', '/faults').catch(() => {});
    await cloud?.stop();
    await second?.stop();
  });

  const logged = async (server) => (await server.control('GET', '/requests')).requests.map((r) => r.path);

  // fetch and fetch_send from the page: the answer's status, or the failure text.
  async function send(url, headers = []) {
    const started = await program.invoke('plugin:http|fetch', { method: 'GET', url, headers, body: null });
    if (!started.ok) return started;
    const answer = await program.invoke('plugin:http|fetch_send', { rid: started.value });
    if (answer.ok) await program.invoke('plugin:http|fetch_cancel_body', { rid: answer.value.bodyRid });
    return answer.ok ? { ok: true, value: answer.value.status } : answer;
  }

  test('every redirect hop meets the allow-list before anything is sent to it', async () => {
    const leave = `http://127.0.0.1:${second.port}/x`;
    const refused = (url) => ({ ok: false, value: `url not allowed on the configured scope: ${url}` });
    const cases = [
      { name: 'another host and port', hops: { '/r/host': leave }, outcome: refused(leave) },
      {
        name: 'another port',
        hops: { '/r/port': `http://localhost:${second.port}/x` },
        outcome: refused(`http://localhost:${second.port}/x`),
      },
      {
        name: 'the cloud by its numeric address',
        hops: { '/r/numeric': 'http://127.0.0.1:3030/x' },
        outcome: refused('http://127.0.0.1:3030/x'),
      },
      { name: 'port 80', hops: { '/r/80': 'http://localhost/x' }, outcome: refused('http://localhost/x') },
      {
        name: 'https on the same host',
        hops: { '/r/https': 'https://localhost:3030/x' },
        outcome: refused('https://localhost:3030/x'),
      },
      {
        name: 'a chain whose third hop leaves',
        hops: { '/r/chain1': '/r/chain2', '/r/chain2': '/r/chain3', '/r/chain3': leave },
        outcome: refused(leave),
      },
      { name: 'an allowed hop', hops: { '/r/ok': '/api/bridge/queue' }, outcome: { ok: true, value: 401 }, last: '/api/bridge/queue' },
    ];
    for (const c of cases) {
      await cloud.control('DELETE', '/requests');
      await cloud.control('DELETE', '/faults');
      for (const [path, location] of Object.entries(c.hops)) {
        await cloud.control('POST', '/faults', { path, action: 'redirect', location });
      }
      const first = Object.keys(c.hops)[0];
      assert.deepEqual(await send(cloudUrl + first), c.outcome, c.name);
      const expected = [...Object.keys(c.hops), ...(c.last ? [c.last] : [])];
      assert.deepEqual(await logged(cloud), expected, c.name);
    }
    assert.deepEqual(await logged(second), [], 'the second server was reached');
  });

  test('a download redirected out of the allow-list fetches nothing', async () => {
    const device = await seedPairedDevice(cloud);
    const item = await addItem(cloud, device.machineId, { filename: 'rose.pes', content: 'design' });
    await cloud.control('DELETE', '/requests');
    const filePath = `/api/bridge/items/${item.id}/file`;
    await cloud.control('POST', '/faults', {
      path: filePath,
      action: 'redirect',
      location: `http://127.0.0.1:${second.port}${filePath}`,
    });
    const answer = await send(cloudUrl + filePath, [['Authorization', `Bearer ${device.deviceToken}`]]);
    assert.deepEqual(answer, {
      ok: false,
      value: `url not allowed on the configured scope: http://127.0.0.1:${second.port}${filePath}`,
    });
    assert.deepEqual(await logged(cloud), [filePath]);
    assert.deepEqual(await logged(second), []);
  });

  test('a header value with a line break sends nothing', async () => {
    await cloud.control('DELETE', '/requests');
    const smuggling = 'v\r\nContent-Length: 0\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: localhost:3030';
    for (const value of [smuggling, 'v\nX-B: 1', 'v\rX-B: 1', 'v\u0000']) {
      assert.deepEqual(await send(`${cloudUrl}/api/bridge/queue`, [['X-A', value]]), {
        ok: false,
        value: 'invalid args `headers` for command `plugin:http|fetch`: the value of header X-A holds CR, LF or NUL',
      });
    }
    assert.deepEqual(await logged(cloud), []);
  });

  // A short trickle that ends within the speed window is served; one that would go on
  // (a byte every 20 s of a longer answer) fails once a minute brought less than 1 KiB/s.
  test('30 s without a byte ends a request; a trickle ends within a minute', async () => {
    const device = await seedPairedDevice(cloud);
    const items = {};
    for (const [name, content] of [['before', 'x'], ['after', 'ab'], ['trickle', 'abc'], ['endless', 'x'.repeat(40)]]) {
      items[name] = await addItem(cloud, device.machineId, { filename: `${name}.pes`, content });
    }
    const file = (name) => `/api/bridge/items/${items[name].id}/file`;
    await cloud.control('POST', '/faults', { path: file('before'), action: 'hang' });
    await cloud.control('POST', '/faults', { path: file('after'), action: 'slow', chunkBytes: 1, intervalMs: 600_000 });
    await cloud.control('POST', '/faults', { path: file('trickle'), action: 'slow', chunkBytes: 1, intervalMs: 20_000 });
    await cloud.control('POST', '/faults', { path: file('endless'), action: 'slow', chunkBytes: 1, intervalMs: 20_000 });

    // All three at once, each timed in the page from its start to its outcome.
    const outcomes = await program.cdp.evaluate(`(async () => {
      const invoke = window.hwHost.invoke;
      const download = async (path) => {
        const started = performance.now();
        const seconds = () => Math.round((performance.now() - started) / 100) / 10;
        try {
          const rid = await invoke('plugin:http|fetch', { method: 'GET', url: ${JSON.stringify(cloudUrl)} + path,
            headers: [['Authorization', 'Bearer ${device.deviceToken}']], body: null });
          const answer = await invoke('plugin:http|fetch_send', { rid });
          const body = new TextDecoder().decode(await invoke('plugin:http|fetch_read_body', { rid: answer.bodyRid }));
          return { body, seconds: seconds() };
        } catch (failure) {
          return { failure, seconds: seconds() };
        }
      };
      return Promise.all(${JSON.stringify(['before', 'after', 'trickle', 'endless'].map(file))}.map(download));
    })()`);
    const [before, afterHeaders, trickle, endless] = outcomes;
    assert.equal(before.failure, 'request timed out', 'hangs before the headers');
    assert.ok(before.seconds >= 29.5 && before.seconds < 40, `hang before the headers: ${before.seconds} s`);
    assert.equal(afterHeaders.failure, 'request timed out', 'hangs after the headers');
    assert.ok(afterHeaders.seconds >= 29.5 && afterHeaders.seconds < 40, `hang after the headers: ${afterHeaders.seconds} s`);
    assert.equal(trickle.body, 'abc', 'a trickle is progress');
    assert.ok(trickle.seconds >= 39, `the trickle took ${trickle.seconds} s`);
    assert.equal(endless.failure, 'request timed out', 'an endless trickle');
    assert.ok(endless.seconds >= 59.5 && endless.seconds < 70, `the endless trickle: ${endless.seconds} s`);
    await cloud.control('DELETE', '/faults');
  });
});
