// The keyring that holds the device token gets locked while the station is paired (the
// session locked, a resume, an administrator), and unlocked again. The station must say that
// its settings cannot be read and try again, never fall back to pairing: pairing again would
// make a second device in the cloud.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { seedAccount } from '../../support/devcloud.js';
import { defaultCollection, isLocked, lock, unlock } from '../support/keyring.js';
import { sleep, waitFor } from '../support/wait.js';
import { skipWithoutDisplay, startStory } from './support/story.js';

const lockedMessage =
  'Settings could not be read — deviceToken is kept in the system credential store, which cannot be used now: ' +
  'the default collection is locked and does not unlock without a password prompt';

describe('a keyring locked while the station is paired', { skip: skipWithoutDisplay }, () => {
  let story;
  let account;
  let collection;
  before(async () => {
    story = await startStory();
    account = await seedAccount(story.cloud);
    collection = await defaultCollection();
  });
  after(async () => {
    try {
      // The keyring serves the suites that follow.
      if (collection && (await isLocked(collection).catch(() => false))) await unlock(collection);
    } finally {
      await story?.stop();
    }
  });

  const devices = async () =>
    (await story.cloud.control('GET', '/state')).accounts.flatMap((entry) => entry.devices).filter((d) => !d.revoked);
  const errorLine = () => story.screen.text('#app .error');

  it('pairs with the token in the keyring', async () => {
    await story.start({ targetDir: story.folder });
    await story.pairWithListedMachine(account);
    assert.equal(Object.hasOwn(story.settingsFile(), 'deviceToken'), false);
    assert.equal((await devices()).length, 1);
  });

  it('locked: the next routing pass says the settings cannot be read, and keeps saying so', async () => {
    const { screen } = story;
    await lock(collection);
    assert.equal(await isLocked(collection), true);
    // Closing the settings screen routes afresh, reading the token.
    await screen.click('#menu');
    await screen.waitForScreen('settings');
    await screen.click('#menu');
    await waitFor('the read failure', async () => (await errorLine()) === lockedMessage);
    assert.equal(await screen.shown(), 'unreadable', 'no pairing form');
    await screen.screenshot('keyring-locked');

    // Tried again every period; the failure stays on the screen, and nothing is paired anew.
    await sleep(12_000);
    assert.equal(await errorLine(), lockedMessage);
    assert.equal((await devices()).length, 1);
  });

  it('unlocked again: the station runs with its pairing, without being paired again', async () => {
    const { screen } = story;
    await unlock(collection);
    assert.equal(await isLocked(collection), false);
    await screen.waitForScreen('status', 30_000);
    await waitFor('the station online', async () => (await screen.text('.card .row b')) === 'Online', { timeoutMs: 30_000 });
    assert.equal(await errorLine(), null);
    assert.equal((await devices()).length, 1);
  });
});
