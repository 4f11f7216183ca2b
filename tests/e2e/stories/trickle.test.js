// A cloud front that trickles its answers, a byte every 20 s, so no idle time-out ever ends
// them: the queue request fails as "request timed out" once a minute has brought less than
// the least speed the client accepts, the station says "Offline", and its synchronisation goes
// on with the next tick.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { seedPairedDevice } from '../../support/devcloud.js';
import { waitFor } from '../support/wait.js';
import { skipWithoutDisplay, startStory } from './support/story.js';

describe('a cloud front that trickles', { skip: skipWithoutDisplay }, () => {
  let story;
  before(async () => {
    story = await startStory();
    const device = await seedPairedDevice(story.cloud);
    await story.start(story.setUpSettings(device));
  });
  after(async () => {
    await story?.cloud.control('DELETE', '/faults').catch(() => {});
    await story?.stop();
  });

  const statusText = () => story.screen.text('.card .row b');
  const queueRequests = async () =>
    (await story.cloud.control('GET', '/requests')).requests.filter((r) => r.path === '/api/bridge/queue');

  it('fails the trickled request within its speed window and ticks on', async () => {
    const { screen, cloud } = story;
    await screen.waitForScreen('status');
    await waitFor('the station online', async () => (await statusText()) === 'Online', { timeoutMs: 30_000 });

    const { fault } = await cloud.control('POST', '/faults', {
      path: '/api/bridge/queue',
      action: 'slow',
      chunkBytes: 1,
      intervalMs: 20_000,
      sticky: true,
    });
    const trickleAt = await waitFor(
      'a queue request trickled by the cloud',
      async () => ((await cloud.control('GET', '/requests')).requests.some((r) => r.fault === fault.id) ? Date.now() : null),
      { timeoutMs: 30_000, intervalMs: 100 },
    );
    await waitFor('the station offline', async () => (await statusText()) === 'Offline', { timeoutMs: 120_000, intervalMs: 100 });
    const seconds = (Date.now() - trickleAt) / 1000;
    assert.ok(seconds >= 58 && seconds < 70, `"Offline" came ${seconds.toFixed(1)} s after the queue request`);
    // The head came at once; it is the body that trickles.
    assert.equal(await screen.text('.card .error'), 'queue: request timed out');

    // The run was not held: the next tick asks again, and once the front is sound, all is well.
    await cloud.control('DELETE', '/faults');
    const before = (await queueRequests()).length;
    await waitFor('a later queue request', async () => (await queueRequests()).length > before, { timeoutMs: 60_000 });
    await waitFor('the station online again', async () => (await statusText()) === 'Online', { timeoutMs: 60_000 });
  });
});
