// An operator sets up a new station: pairs it with a code, creates its machine, picks the
// machine's folder, and sees the machine's orders arrive in that folder.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { addItem, seedAccount } from '../../support/devcloud.js';
import { waitFor } from '../support/wait.js';
import { answerFolderPicker } from './support/screen.js';
import { skipWithoutDisplay, startStory } from './support/story.js';

describe('first setup of a station', { skip: skipWithoutDisplay }, () => {
  let story;
  let account;
  before(async () => {
    story = await startStory();
    account = await seedAccount(story.cloud);
  });
  after(async () => {
    await story?.stop();
  });

  it('pairs with the code typed in small letters', async () => {
    const screen = await story.start({});
    await screen.waitForScreen('pair');
    await screen.screenshot('01-pair');
    await screen.type('#code', account.code.toLowerCase());
    await screen.click('#go');
    await screen.waitForScreen('machine');
    const settings = story.settingsFile();
    assert.match(settings.pairedAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    assert.equal(Object.hasOwn(settings, 'deviceToken'), false, 'the token is kept out of the settings file');
  });

  it('lists the account\'s machines and creates a new one', async () => {
    const { screen } = story;
    const names = await waitFor('the machine list', async () => {
      const rows = await screen.texts('#list label.radio');
      return rows.length ? rows : null;
    });
    assert.deepEqual(names, ['Front hoop(PES)', 'Cap station(DST)']);
    await screen.screenshot('02-machines');
    await screen.type('#new-name', '  Cap station <CS6> "left"  ');
    await screen.select('#new-format', 'DST');
    await screen.click('#create');
    await screen.waitForScreen('folder');
    assert.equal(await screen.text('h1 + .sub'), 'Step 3 of 3 — where do files for “Cap station <CS6> "left"” go?');
    const settings = story.settingsFile();
    assert.equal(settings.machineName, 'Cap station <CS6> "left"');
    assert.equal(settings.machineFormat, 'DST');
    const state = await story.cloud.control('GET', '/state');
    const device = state.accounts.flatMap((entry) => entry.devices).find((entry) => !entry.revoked);
    assert.equal(device.boundMachineId, settings.machineId);
  });

  it('picks the machine folder and starts keeping it in step', async () => {
    const { screen, program } = story;
    await screen.screenshot('03-folder');
    await screen.click('#pick');
    await answerFolderPicker(program, story.folder);
    await screen.waitForScreen('status');
    assert.equal(story.settingsFile().targetDir, story.folder);
    await screen.screenshot('04-status-empty');
  });

  it('shows orders arriving as "On machine ✓" with their files in the folder', async () => {
    const { screen } = story;
    const machineId = story.settingsFile().machineId;
    await addItem(story.cloud, machineId, { filename: 'rose-patch.dst', content: 'rose stitches' });
    await addItem(story.cloud, machineId, { filename: 'cap-logo.dst', content: 'cap stitches' });
    await screen.click('#sync');
    const badges = await waitFor('both orders on the machine', async () => {
      const shown = await screen.texts('.order .ok-text');
      return shown.length === 2 ? shown : null;
    });
    assert.deepEqual(badges, ['On machine ✓', 'On machine ✓']);
    assert.deepEqual(await screen.texts('.order .mono'), ['rose-patch.dst', 'cap-logo.dst']);
    assert.equal(readFileSync(path.join(story.folder, 'rose-patch.dst'), 'utf8'), 'rose stitches');
    assert.equal(existsSync(path.join(story.folder, 'cap-logo.dst')), true);
    const loaded = (await story.events()).filter((event) => event.type === 'loaded');
    assert.equal(loaded.length, 2);
    await screen.screenshot('05-status-orders');
  });
});
