// The program's data folder turns read-only between two runs (a full or write-protected
// disk), and back. No screen may claim what is not saved, and no design may be written that
// the station could not find again after a restart.
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { addItem, seedPairedDevice } from '../../support/devcloud.js';
import { APP_ID, settingsPath } from '../support/program.js';
import { makeReadOnly, makeWritable } from '../support/read-only.js';
import { waitFor } from '../support/wait.js';
import { skipWithoutDisplay, startStory } from './support/story.js';

describe('a data folder that turns read-only between two runs', { skip: skipWithoutDisplay }, () => {
  let story;
  let device;
  let dataDir;
  let appData;
  const items = {};
  before(async () => {
    story = await startStory();
    device = await seedPairedDevice(story.cloud);
    items.kept = await addItem(story.cloud, device.machineId, { filename: 'kept.pes' });
    dataDir = mkdtempSync(path.join(os.tmpdir(), 'hw-e2e-data-'));
    appData = path.join(dataDir, APP_ID);
    await story.start(story.setUpSettings(device), { dataDir });
  });
  after(async () => {
    if (appData && existsSync(appData)) makeWritable(appData);
    await story?.stop();
    if (dataDir) rmSync(dataDir, { recursive: true, force: true });
  });

  const statusText = () => story.screen.text('.card .row b');
  const errorLines = () => story.screen.evaluate(`document.querySelector('.card .error')?.innerHTML.split('<br>') ?? []`);
  const badges = () => story.screen.texts('.order .row > :last-child');
  const inFolder = () => readdirSync(story.folder).sort();
  const savedManifest = () => JSON.parse(readFileSync(settingsPath(dataDir), 'utf8'))[`manifest:${story.folder}`] ?? {};

  it('says the settings could not be saved, from the first run on, and claims no order on the machine', async () => {
    const { screen } = story;
    await screen.waitForScreen('status');
    await waitFor('the first order on the machine', async () => (await badges()).join() === 'On machine ✓');
    assert.deepEqual(savedManifest(), { [items.kept.id]: 'kept.pes' });

    makeReadOnly(appData);
    items.late = await addItem(story.cloud, device.machineId, { filename: 'late.pes' });
    await waitFor('the save failure on the status screen', async () =>
      (await errorLines())[0]?.startsWith('Settings could not be saved — '),
    );
    assert.equal(await statusText(), 'Offline');
    assert.deepEqual(await badges(), ['Sending…', 'Sending…']);
    assert.deepEqual(inFolder(), ['kept.pes'], 'a design written without its record');

    // Still so on the next runs, and in the diagnostics.
    const firstFailure = await screen.text('.card .row span:last-child');
    await waitFor('another run', async () => (await screen.text('.card .row span:last-child')) !== firstFailure, {
      timeoutMs: 30_000,
    });
    assert.equal(await statusText(), 'Offline');
    assert.match((await errorLines())[0], /^Settings could not be saved — .+/);
    await screen.click('#menu');
    await screen.waitForScreen('settings');
    const diagnostics = await screen.evaluate(`document.getElementById('diag').value`);
    assert.match(diagnostics.split('\n')[6], /^Last error: Settings could not be saved — .+/);
    await screen.screenshot('data-folder-read-only');
    await screen.click('#menu');
    await screen.waitForScreen('status');
  });

  it('after a restart with the folder back, the folder holds exactly what the record lists', async () => {
    // The last save at exit fails too; both orders leave the queue while the program is away,
    // and the folder is writable again at the next start.
    const screen = await story.restart({
      between: async () => {
        await story.cloud.control('DELETE', `/items/${items.late.id}`);
        await story.cloud.control('DELETE', `/items/${items.kept.id}`);
        makeWritable(appData);
      },
    });
    await screen.waitForScreen('status');
    await waitFor('the departed design removed', () => inFolder().length === 0, { timeoutMs: 30_000 });
    await waitFor('the station online', async () => (await statusText()) === 'Online');
    assert.deepEqual(await errorLines(), []);
    // The run's last save may land a moment after the screen is drawn.
    await waitFor('the record emptied', () => Object.keys(savedManifest()).length === 0, { timeoutMs: 15_000 })
      .catch(() => assert.deepEqual(savedManifest(), {}));
  });
});
