// An operator unpairs a station from the settings screen and is taken back to pairing.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { seedAccount } from '../../support/devcloud.js';
import { waitFor } from '../support/wait.js';
import { skipWithoutDisplay, startStory } from './support/story.js';

describe('unpairing from the settings screen', { skip: skipWithoutDisplay }, () => {
  let story;
  let account;
  before(async () => {
    story = await startStory();
    account = await seedAccount(story.cloud);
  });
  after(async () => {
    await story?.stop();
  });

  // The device token as the program's store answers it: [value, exists].
  async function storedToken() {
    const options = { autoSave: true, protectedKeys: ['deviceToken'] };
    const rid = (await story.program.invoke('plugin:store|load', { path: 'config.json', options })).value;
    return (await story.program.invoke('plugin:store|get', { rid, key: 'deviceToken' })).value;
  }

  it('pairs and chooses a listed machine; the folder kept from before leads to the status', async () => {
    await story.start({ targetDir: story.folder, printerName: 'HoopwrightPDF' });
    await story.pairWithListedMachine(account);
    assert.equal((await storedToken())[1], true);
  });

  it('opens the settings screen, which shows the token nowhere', async () => {
    const { screen } = story;
    await screen.click('#menu');
    await screen.waitForScreen('settings');
    assert.equal(await screen.text('#menu'), '✕');
    const [token] = await storedToken();
    const html = await screen.evaluate('document.documentElement.outerHTML');
    assert.equal(html.includes(token), false);
    const diagnostics = await screen.evaluate(`document.getElementById('diag').value`);
    assert.match(diagnostics, /^Hoopwright Voru 1\.3\.0\nSystem: linux /);
    assert.match(diagnostics, /\nMachine: Front hoop \(PES\)\n/);
    assert.match(diagnostics, /\nServer: http:\/\/localhost:3030\nPaired: /);
    await screen.screenshot('08-settings');
  });

  it('"Unpair this computer" forgets the pairing and lands on step 1', async () => {
    const { screen } = story;
    await screen.click('#unpair');
    await screen.waitForScreen('pair');
    assert.equal(await screen.text('#menu'), '☰');
    const settings = story.settingsFile();
    for (const key of ['deviceToken', 'machineId', 'machineName', 'machineFormat', 'targetDir', 'pairedAt']) {
      assert.equal(Object.hasOwn(settings, key), false, key);
    }
    assert.equal(settings.printerName, 'HoopwrightPDF');
    assert.equal(settings.serverUrl, 'http://localhost:3030');
    assert.equal((await storedToken())[1], false, 'the credential store no longer holds the token');
    await screen.screenshot('09-unpaired');
  });
});
