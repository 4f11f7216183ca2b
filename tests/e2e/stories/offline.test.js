// The cloud stops answering a station that is set up: the status turns "Offline" with the
// time-out's text once the hung queue request has waited its 30 s, and not later.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { seedPairedDevice } from '../../support/devcloud.js';
import { waitFor } from '../support/wait.js';
import { skipWithoutDisplay, startStory } from './support/story.js';

describe('a cloud that stops answering', { skip: skipWithoutDisplay }, () => {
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

  it('shows "Offline" within the time-out of the hung queue request', async () => {
    const { screen, cloud } = story;
    await screen.waitForScreen('status');
    await waitFor('the station online', async () => (await statusText()) === 'Online', { timeoutMs: 30_000 });

    const { fault } = await cloud.control('POST', '/faults', { path: '/api/bridge/queue', action: 'hang', sticky: true });
    const hungAt = await waitFor(
      'a queue request held by the cloud',
      async () => ((await cloud.control('GET', '/requests')).requests.some((r) => r.fault === fault.id) ? Date.now() : null),
      { timeoutMs: 30_000, intervalMs: 100 },
    );
    await waitFor('the station offline', async () => (await statusText()) === 'Offline', { timeoutMs: 60_000, intervalMs: 100 });
    const seconds = (Date.now() - hungAt) / 1000;
    assert.ok(seconds >= 29 && seconds < 36, `"Offline" came ${seconds.toFixed(1)} s after the queue request`);
    assert.equal(await screen.text('.card .error'), 'queue: network: request timed out');
  });
});
