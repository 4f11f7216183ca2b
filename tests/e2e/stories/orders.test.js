// An operator works through the orders of a station that is set up: marks one sewn and sees
// its file go, reports a problem with another and sees the cloud record the note.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { addItem, seedPairedDevice } from '../../support/devcloud.js';
import { waitFor } from '../support/wait.js';
import { skipWithoutDisplay, startStory } from './support/story.js';

describe('orders on a station that is set up', { skip: skipWithoutDisplay }, () => {
  let story;
  let device;
  const items = {};
  before(async () => {
    story = await startStory();
    device = await seedPairedDevice(story.cloud);
    for (const filename of ['tulip.pes', 'rose.pes', 'star.pes']) {
      items[filename] = await addItem(story.cloud, device.machineId, { filename });
    }
    // A token left in clear text by an earlier version is still read.
    await story.start(story.setUpSettings(device));
  });
  after(async () => {
    await story?.stop();
  });

  const badgeOf = (filename) =>
    story.screen.evaluate(`(() => {
      const order = [...document.querySelectorAll('.order')].find((o) => o.querySelector('.mono').textContent === ${JSON.stringify(filename)});
      return order ? order.querySelector('.row > :last-child')?.textContent ?? 'note row' : null;
    })()`);

  it('shows every order on the machine once the first run has written it', async () => {
    const { screen } = story;
    await screen.waitForScreen('status');
    for (const filename of Object.keys(items)) {
      await waitFor(`${filename} on the machine`, async () => (await badgeOf(filename)) === 'On machine ✓');
      assert.equal(existsSync(path.join(story.folder, filename)), true);
    }
  });

  it('"Sewn ✓" reports the order and the next run removes its file', async () => {
    const { screen } = story;
    await screen.click(`[data-sewn="${items['tulip.pes'].id}"]`);
    await waitFor('the order to leave the list', async () => (await badgeOf('tulip.pes')) === null);
    assert.equal(existsSync(path.join(story.folder, 'tulip.pes')), false);
    const sewn = (await story.events()).filter((event) => event.type === 'sewn');
    assert.deepEqual(sewn.map((event) => event.itemId), [items['tulip.pes'].id]);
  });

  it('"Problem" with a note: the cloud records it and the order shows "Problem ⚠"', async () => {
    const { screen } = story;
    const id = items['rose.pes'].id;
    await screen.click(`[data-problem="${id}"]`);
    await waitFor('the note field', () => screen.exists(`#note-${id}`));
    assert.equal(await screen.evaluate('document.activeElement.id'), `note-${id}`);
    await screen.evaluate(`document.activeElement.blur()`);
    await screen.type(`#note-${id}`, '  thread broke at the hoop  ');
    await screen.screenshot('06-problem-note');
    await screen.click(`[data-save-note="${id}"]`);
    await waitFor('the problem badge', async () => (await badgeOf('rose.pes')) === 'Problem ⚠');
    const failed = (await story.events()).filter((event) => event.type === 'failed');
    assert.deepEqual(
      failed.map((event) => [event.itemId, event.note]),
      [[id, 'thread broke at the hoop']],
    );
    assert.equal(existsSync(path.join(story.folder, 'rose.pes')), true, 'a failed order stays on the machine');
    await screen.screenshot('07-problem-reported');
  });
});
