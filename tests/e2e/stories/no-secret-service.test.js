// A station on a desktop without any Secret Service (a kiosk session, a minimal window
// manager): pairing still works, the token is kept in an owner-only file of the data folder,
// the diagnostics say so, and unpairing removes it from there.
import assert from 'node:assert/strict';
import { readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { seedAccount } from '../../support/devcloud.js';
import { APP_ID } from '../support/program.js';
import { startBusWithoutServices } from '../support/session-bus.js';
import { skipWithoutDisplay, startStory } from './support/story.js';

describe('a station without a Secret Service', { skip: skipWithoutDisplay }, () => {
  let story;
  let account;
  let bus;
  before(async () => {
    bus = await startBusWithoutServices();
    story = await startStory();
    account = await seedAccount(story.cloud);
  });
  after(async () => {
    await story?.stop();
    await bus?.stop();
  });

  const tokenFile = () => path.join(story.program.dataDir, APP_ID, 'secrets.json');
  const keptToken = () => JSON.parse(readFileSync(tokenFile(), 'utf8')).deviceToken;

  it('pairs and reaches the status screen with the token in an owner-only file', async () => {
    await story.start({ targetDir: story.folder }, { env: { DBUS_SESSION_BUS_ADDRESS: bus.address } });
    const machineId = await story.pairWithListedMachine(account);

    assert.equal(statSync(tokenFile()).mode & 0o777, 0o600);
    const token = JSON.parse(keptToken());
    assert.match(token, /\S{16,}/);
    const state = await story.cloud.control('GET', '/state');
    const device = state.accounts.flatMap((entry) => entry.devices).find((entry) => !entry.revoked);
    assert.equal(device.boundMachineId, machineId, 'the cloud knows the station by that token');
    assert.equal(Object.hasOwn(story.settingsFile(), 'deviceToken'), false);
  });

  it('says in the diagnostics where the token is kept, and why', async () => {
    const { screen } = story;
    await screen.click('#menu');
    await screen.waitForScreen('settings');
    const lines = (await screen.evaluate(`document.getElementById('diag').value`)).split('\n');
    assert.equal(
      lines.at(-1),
      `Token kept in: ${tokenFile()} (credential store unavailable: ` +
        'The name org.freedesktop.secrets was not provided by any .service files)',
    );
    const html = await screen.evaluate('document.documentElement.outerHTML');
    assert.equal(html.includes(JSON.parse(keptToken())), false, 'the token itself is nowhere on the screen');
    await screen.screenshot('no-secret-service-settings');
  });

  it('unpairing removes the token from the file', async () => {
    const { screen } = story;
    const token = JSON.parse(keptToken());
    await screen.click('#unpair');
    await screen.waitForScreen('pair');
    assert.equal(readFileSync(tokenFile(), 'utf8').includes(token), false);
    assert.equal(keptToken(), null);
  });
});
