// The web engine's renderer process is killed in the middle of a synchronisation run (out of
// memory, a crash): the host loads the page again and the station synchronises again within
// one period, the run of the page that died leaving nothing behind.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { addItem, seedPairedDevice } from '../../support/devcloud.js';
import { engineProcesses } from '../support/processes.js';
import { waitFor } from '../support/wait.js';
import { screenOf } from './support/screen.js';
import { skipWithoutDisplay, startStory } from './support/story.js';

const SYNC_PERIOD_MS = 10_000;

describe('the renderer killed during a run', { skip: skipWithoutDisplay }, () => {
  let story;
  let device;
  const items = [];
  before(async () => {
    story = await startStory();
    device = await seedPairedDevice(story.cloud);
    items.push(await addItem(story.cloud, device.machineId, { filename: 'before.pes' }));
    await story.start(story.setUpSettings(device));
  });
  after(async () => {
    await story?.stop();
  });

  it('the page comes back and the station synchronises again within one period', async () => {
    const { cloud, folder, program } = story;
    await waitFor('the first run', () => existsSync(path.join(folder, 'before.pes')), { timeoutMs: 30_000 });

    // The next run waits for its queue: the renderer dies in the middle of it.
    await cloud.control('DELETE', '/requests');
    await cloud.control('POST', '/faults', { method: 'GET', path: '/api/bridge/queue', action: 'hang' });
    await waitFor('a run waiting for the queue', async () =>
      (await cloud.control('GET', '/requests')).requests.some((r) => r.decodedPath === '/api/bridge/queue'),
      { timeoutMs: 20_000 },
    );
    const renderers = engineProcesses(program.pid).filter((p) => p.kind === 'renderer');
    assert.notEqual(renderers.length, 0);
    for (const renderer of renderers) process.kill(renderer.pid, 'SIGKILL');
    items.push(await addItem(cloud, device.machineId, { filename: 'after.pes' }));
    await cloud.control('DELETE', '/faults'); // the dead page's request gets its answer now

    await program.reconnect();
    story.screen = screenOf(program);
    await waitFor('the order queued meanwhile on the machine', () => existsSync(path.join(folder, 'after.pes')), {
      timeoutMs: SYNC_PERIOD_MS,
    });
    await story.screen.waitForScreen('status');
    await waitFor('the status screen to show it', async () =>
      (await story.screen.texts('.order .mono')).includes('after.pes'),
    );
    const loaded = (await story.events()).filter((event) => event.type === 'loaded');
    assert.deepEqual(
      loaded.map((event) => event.itemId),
      items.map((item) => item.id),
    );
  });
});
