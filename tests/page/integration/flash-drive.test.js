// The flash drive taken to the machine in the middle of a run, against the replacement cloud
// with the real machine folder: the folder is renamed away at one moment of a tick and
// renamed back before the next. Nothing may be dropped while it is away, and once it is back
// every file of a sewn order goes, nothing is fetched twice and nothing is lost.
import { describe, it, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, mkdtemp, readdir, rename, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { addItem, seedPairedDevice, startDevcloud } from '../../support/devcloud.js';
import { createNodeHost } from './node-host.js';
import { installHost } from '../engine/fake-host.js';
import { page } from '../../../page/src/frame/state.js';
import { connectScreens, loadConfig, saveConfig, syncTick } from '../../../page/src/engine/index.js';

describe('the flash drive pulled in the middle of a tick', () => {
  let cloud;
  let base;
  let host;
  let folder;
  let away;
  let device;
  const items = {};

  const tick = async () => {
    page.currentConfig = await loadConfig();
    await syncTick();
    return page.lastSync.result;
  };
  const listing = async (path) => (await readdir(path)).sort();
  const manifest = () => host.store.file[`manifest:${folder}`];
  const fileRequests = async () => {
    const { requests } = await cloud.control('GET', '/_control/requests');
    const counts = {};
    for (const { path } of requests) {
      const match = /^\/api\/bridge\/items\/([^/]+)\/file$/.exec(path);
      if (match) {
        const name = Object.keys(items).find((key) => items[key] === decodeURIComponent(match[1]));
        counts[name] = (counts[name] ?? 0) + 1;
      }
    }
    return counts;
  };

  // Renames the folder away when `match` first meets a host command; `during` lets the
  // command start before the folder goes, for a request that is already on its way.
  function pullWhen(match, { during = false } = {}) {
    const invoke = host.invoke;
    let pulled = false;
    host.invoke = async (command, args) => {
      if (pulled || !match(command, args)) return invoke(command, args);
      pulled = true;
      if (!during) {
        await rename(folder, away);
        return invoke(command, args);
      }
      const answer = invoke(command, args);
      await rename(folder, away);
      return answer;
    };
    return () => {
      host.invoke = invoke;
      assert.equal(pulled, true, 'the folder was taken away');
    };
  }

  before(async () => {
    cloud = await startDevcloud();
    base = await mkdtemp(join(tmpdir(), 'hw-drive-'));
  });

  after(async () => {
    await cloud?.stop();
    if (base) await rm(base, { recursive: true, force: true });
  });

  // a, b, c and d are on the drive; then a and b are sewn and e and f arrive.
  beforeEach(async () => {
    await cloud.control('POST', '/_control/reset');
    await rm(base, { recursive: true, force: true });
    folder = join(base, 'usb');
    away = join(base, 'at-the-machine');
    await mkdir(folder, { recursive: true });
    host = installHost(createNodeHost({ requestTimeoutMs: 2000 }));
    connectScreens({ route: () => {}, renderStatus: () => {} });
    device = await seedPairedDevice(cloud);
    for (const name of ['a', 'b', 'c', 'd']) {
      items[name] = (await addItem(cloud, device.machineId, { filename: `${name}.pes`, content: `design ${name}` })).id;
    }
    await saveConfig({
      serverUrl: cloud.url,
      deviceToken: device.deviceToken,
      machineId: device.machineId,
      machineName: 'Front hoop',
      machineFormat: 'PES',
      targetDir: folder,
    });
    assert.equal((await tick()).written, 4);
    for (const name of ['a', 'b']) await cloud.control('DELETE', `/_control/items/${items[name]}`);
    for (const name of ['e', 'f']) {
      items[name] = (await addItem(cloud, device.machineId, { filename: `${name}.pes`, content: `design ${name}` })).id;
    }
  });

  const moments = [
    {
      name: 'right after the folder check',
      match: () => (command, args) => command === 'plugin:store|get' && args.key === `manifest:${folder}`,
      errors: ['e.pes: folder not reachable', 'f.pes: folder not reachable', 'remove a.pes: folder not reachable', 'remove b.pes: folder not reachable'],
      recorded: ['a', 'b', 'c', 'd'],
      fetched: { a: 1, b: 1, c: 1, d: 1, e: 1, f: 1 },
    },
    {
      name: 'while the first new design is being fetched',
      // The request is made up, then sent: the folder goes while it is on its way.
      match: () => {
        let armed = false;
        return (command, args) => {
          if (command === 'plugin:http|fetch' && args.url.endsWith(`/items/${items.e}/file`)) armed = true;
          return armed && command === 'plugin:http|fetch_send';
        };
      },
      during: true,
      errors: ['e.pes: folder not reachable', 'f.pes: folder not reachable', 'remove a.pes: folder not reachable', 'remove b.pes: folder not reachable'],
      recorded: ['a', 'b', 'c', 'd'],
      // e was fetched once in vain, while the folder could not take it.
      fetched: { a: 1, b: 1, c: 1, d: 1, e: 2, f: 1 },
    },
    {
      name: 'at the first removal',
      match: () => (command) => command === 'remove_file',
      errors: ['remove a.pes: folder not reachable', 'remove b.pes: folder not reachable'],
      recorded: ['a', 'b', 'c', 'd', 'e', 'f'],
      fetched: { a: 1, b: 1, c: 1, d: 1, e: 1, f: 1 },
    },
  ];

  for (const moment of moments) {
    it(`${moment.name}: nothing is dropped, and once back the sewn designs go and nothing is fetched twice`, async () => {
      const restore = pullWhen(moment.match(), { during: moment.during });
      const result = await tick();
      restore();
      assert.deepEqual(result.errors, moment.errors);
      assert.equal(result.removed, 0);
      assert.equal(page.lastSync.offline, false);
      assert.deepEqual(Object.values(manifest()).sort(), moment.recorded.map((name) => `${name}.pes`));
      assert.deepEqual(await listing(away), [...new Set(['a', 'b', 'c', 'd', ...moment.recorded])].map((name) => `${name}.pes`));

      await rename(away, folder);
      const back = await tick();
      assert.deepEqual(back.errors, []);
      assert.equal(back.removed, 2);
      assert.deepEqual(await listing(folder), ['c.pes', 'd.pes', 'e.pes', 'f.pes']);
      assert.deepEqual(Object.values(manifest()).sort(), ['c.pes', 'd.pes', 'e.pes', 'f.pes']);
      assert.deepEqual(await fileRequests(), moment.fetched);
    });
  }
});
