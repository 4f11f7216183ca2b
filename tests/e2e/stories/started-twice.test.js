// The program started a second time by the same user, as an autostart entry and a start
// from the menu do: the second start hands over to the running one and ends, even while that
// one is in the middle of printing a label; and a lock a crashed program left behind does not
// keep the next start from running.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { addItem, seedPairedDevice } from '../../support/devcloud.js';
import { APP_ID, startProgram } from '../support/program.js';
import { slowPrinter } from '../support/slow-printer.js';
import { sleep, waitFor } from '../support/wait.js';
import { skipWithoutDisplay, startStory } from './support/story.js';

const HANDED_OVER = 'Hoopwright Voru is already running for this user and data folder; its window is shown.';

describe('a second start of the program', { skip: skipWithoutDisplay }, () => {
  let story;
  let printer;
  let second;
  before(async () => {
    story = await startStory();
  });
  after(async () => {
    await second?.stop();
    await story?.stop();
    printer?.remove();
  });

  it('during a label print hands over to the running program: one job, one report', async () => {
    const device = await seedPairedDevice(story.cloud);
    const item = await addItem(story.cloud, device.machineId, { filename: 'kiosk-order.pes' });
    await story.cloud.control('POST', '/labels/pending', { itemId: item.id });
    // Long enough for a second program to start, run and reach the same pending label.
    printer = slowPrinter({ seconds: 8 });
    await story.start(story.setUpSettings(device), { env: printer.env });
    const first = story.program;
    await waitFor('the label print to start', () => printer.starts() === 1, { timeoutMs: 30_000 });
    await first.requestClose();
    await waitFor('the window to hide', async () => !(await first.windowInfo()).viewable);

    second = await startProgram({ dataDir: first.dataDir, env: printer.env, tray: false, waitForPage: false });
    const ended = await second.waitExit(30_000).catch(() => null);

    await waitFor('the printed report', async () =>
      (await story.events()).some((event) => event.type === 'labelPrinted'),
      { timeoutMs: 30_000 },
    );
    await sleep(2_000); // a job of the second program would have started long before
    assert.equal(printer.starts(), 1, 'the label went to the printing tool more than once');
    const reports = (await story.events()).filter((event) => event.type === 'labelPrinted');
    assert.deepEqual(reports.map((event) => event.itemId), [item.id]);
    const loaded = (await story.events()).filter((event) => event.type === 'loaded');
    assert.deepEqual(loaded.map((event) => event.itemId), [item.id]);

    assert.deepEqual(ended, { code: 0, signal: null }, `the second start did not end:\n${second.output()}`);
    assert.ok(second.output().split('\n').includes(HANDED_OVER), second.output());
    await waitFor('the running program to show its window', async () => (await first.windowInfo()).viewable);
    assert.equal(first.exited(), false);
  });

  it('after the running program crashed runs as the one instance, and a third start hands over to it', async () => {
    const first = story.program;
    const lockFile = path.join(first.dataDir, APP_ID, 'instance.lock');
    assert.equal(existsSync(lockFile), true);
    process.kill(first.pid, 'SIGKILL');
    await first.waitExit();
    assert.equal(existsSync(lockFile), true, 'the crash left its lock behind');

    // Docked in the tray host the crashed program used.
    const next = await startProgram({ dataDir: first.dataDir, env: printer.env, tray: false });
    try {
      assert.equal(readFileSync(lockFile, 'utf8').split('\n')[0], String(next.pid));
      assert.deepEqual(await next.invoke('plugin:app|version'), { ok: true, value: '1.3.0' });
      const third = await startProgram({ dataDir: first.dataDir, tray: false, waitForPage: false });
      assert.deepEqual(await third.waitExit(30_000), { code: 0, signal: null });
      assert.ok(third.output().split('\n').includes(HANDED_OVER), third.output());
      assert.deepEqual(await next.quit(), { code: 0, signal: null });
      assert.equal(existsSync(lockFile), false, 'the lock stays after "Quit"');
    } finally {
      await next.stop();
    }
  });
});
