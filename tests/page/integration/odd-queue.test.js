// Queue data that a careless or hostile cloud could send, against the replacement cloud over
// loopback HTTP with the real machine folder: ids that look like paths or like object
// members, and a file name that is not a text. The run stays online, records what it wrote,
// and every request stays on the item's own route.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, readdir, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { addItem, seedPairedDevice, startDevcloud } from '../../support/devcloud.js';
import { createNodeHost } from './node-host.js';
import { installHost } from '../engine/fake-host.js';
import { page } from '../../../page/src/frame/state.js';
import { connectScreens, loadConfig, saveConfig, syncTick } from '../../../page/src/engine/index.js';

const escaping = '../../../api/bridge/queue?x=';

describe('odd queue data against the replacement cloud', () => {
  let cloud;
  let host;
  let folder;
  let device;

  const tick = async () => {
    page.currentConfig = await loadConfig();
    await syncTick();
    return page.lastSync;
  };
  const requests = async () => (await cloud.control('GET', '/_control/requests')).requests;
  const manifest = () => host.store.file[`manifest:${folder}`];
  // The cloud's own queue cannot hold every odd value: the next `times` queue answers are
  // these items instead.
  const answerQueue = (items, times) =>
    cloud.control('POST', '/_control/faults', {
      path: '/api/bridge/queue',
      action: 'status',
      status: 200,
      body: JSON.stringify({ items, boundMachineId: device.machineId }),
      contentType: 'application/json',
      times,
    });

  before(async () => {
    cloud = await startDevcloud();
    folder = await mkdtemp(join(tmpdir(), 'hw-odd-'));
    host = installHost(createNodeHost({ requestTimeoutMs: 2000 }));
    connectScreens({ route: () => {}, renderStatus: () => {} });
    device = await seedPairedDevice(cloud);
    for (const [id, filename] of [['__proto__', 'proto.pes'], ['a b#c?d%2F', 'spaced.pes']]) {
      await addItem(cloud, device.machineId, { id, filename, content: `design ${filename}` });
    }
    await saveConfig({
      serverUrl: cloud.url,
      deviceToken: device.deviceToken,
      machineId: device.machineId,
      targetDir: folder,
    });
  });

  after(async () => {
    await cloud?.stop();
    if (folder) await rm(folder, { recursive: true, force: true });
  });

  it('sends every item request on the item\'s own route, the id one segment', async () => {
    await answerQueue([
      { id: '__proto__', filename: 'proto.pes', status: 'queued' },
      { id: escaping, filename: 'escape.pes', status: 'queued' },
      { id: 'a b#c?d%2F', filename: 'spaced.pes', status: 'queued' },
    ], 1);
    const record = await tick();
    assert.equal(record.offline, false);
    assert.equal(record.result.written, 2);
    assert.deepEqual(record.result.errors, ['escape.pes: HTTP 404 file']);
    assert.deepEqual((await readdir(folder)).sort(), ['proto.pes', 'spaced.pes']);

    const sent = await requests();
    assert.deepEqual(sent.filter((request) => request.path.startsWith('/api/bridge/queue')).length, 1);
    for (const { path } of sent.filter((request) => request.path !== '/api/bridge/queue' && !request.path.startsWith('/api/bridge/labels'))) {
      assert.match(path, /^\/api\/bridge\/items\/[^/?#]+\/(file|events)$/);
    }
    assert.ok(sent.some((request) => request.decodedPath === `/api/bridge/items/${escaping}/file`));
    const { events } = await cloud.control('GET', '/_control/events');
    assert.deepEqual(events.map((event) => [event.itemId, event.type]), [
      ['__proto__', 'loaded'],
      ['a b#c?d%2F', 'loaded'],
    ]);
  });

  it('records the "__proto__" order, so the next tick fetches nothing again', async () => {
    assert.deepEqual(Object.entries(manifest()), [['__proto__', 'proto.pes'], ['a b#c?d%2F', 'spaced.pes']]);
    await cloud.control('DELETE', '/_control/requests');
    const record = await tick();
    assert.equal(record.result.written, 0);
    assert.deepEqual((await requests()).filter((request) => request.path.endsWith('/file')), []);
  });

  it('a file name that is not a text is one error of an online run, every run', async () => {
    await answerQueue([
      { id: 'o1', filename: { toString: null }, status: 'queued' },
      { id: '__proto__', filename: 'proto.pes', status: 'loaded' },
      { id: 'a b#c?d%2F', filename: 'spaced.pes', status: 'loaded' },
    ], 2);
    for (let run = 0; run < 2; run += 1) {
      const record = await tick();
      assert.equal(record.offline, false);
      assert.deepEqual(record.result.errors, ['{"toString":null}: not a plain file name: not a text']);
      assert.deepEqual(record.result.files.map((file) => file.filename), ['{"toString":null}', 'proto.pes', 'spaced.pes']);
    }
    assert.deepEqual(Object.entries(manifest()), [['__proto__', 'proto.pes'], ['a b#c?d%2F', 'spaced.pes']]);
    assert.deepEqual((await readdir(folder)).sort(), ['proto.pes', 'spaced.pes']);
  });
});
