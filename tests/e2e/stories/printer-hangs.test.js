// A label printer whose spooler hangs while an order waits behind the print job: the tool is
// ended once its time is up, the label's failure says so on the status screen, and the folder
// is synchronised again. The program here gives the tool 4 s instead of two minutes.
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { addItem, seedPairedDevice } from '../../support/devcloud.js';
import { processAlive, programExecutable } from '../support/program.js';
import { waitFor } from '../support/wait.js';
import { skipWithoutDisplay, startStory } from './support/story.js';

const shortPrintTimeExecutable = () =>
  path.join(path.dirname(programExecutable()), '..', '..', 'tests', 'cpp', 'app', 'hoopwright-voru-short-print-time');

describe('a printing tool that never ends', { skip: skipWithoutDisplay }, () => {
  let story;
  let device;
  let tools;
  const started = [];
  before(async () => {
    // `lp` on the program's search path: notes each start, then hangs for good.
    tools = mkdtempSync(path.join(os.tmpdir(), 'hw-e2e-tools-'));
    const log = path.join(tools, 'lp.log');
    writeFileSync(path.join(tools, 'lp'), `#!/bin/sh\necho $$ >> '${log}'\nexec sleep 600\n`);
    chmodSync(path.join(tools, 'lp'), 0o755);
    started.read = () => (existsSync(log) ? readFileSync(log, 'utf8').trim().split('\n').map(Number) : []);

    story = await startStory();
    device = await seedPairedDevice(story.cloud);
    const first = await addItem(story.cloud, device.machineId, { filename: 'first.pes' });
    await story.cloud.control('POST', '/labels/pending', { itemId: first.id });
    device.labelled = first;
    await story.start(story.setUpSettings(device), {
      executable: shortPrintTimeExecutable(),
      env: { PATH: `${tools}:${process.env.PATH}` },
    });
  });
  after(async () => {
    for (const pid of started.read?.() ?? []) if (processAlive(pid)) process.kill(pid, 'SIGKILL');
    await story?.stop();
    if (tools) rmSync(tools, { recursive: true, force: true });
  });

  it('ends the tool, reports the label, and writes the order that waited behind it', async () => {
    const { screen } = story;
    await screen.waitForScreen('status');
    const tool = await waitFor('the printing tool to start', () => started.read()[0] ?? null, { timeoutMs: 30_000 });
    assert.equal(existsSync(path.join(story.folder, 'first.pes')), true);

    // An order that arrives while the tool hangs: its run queues behind the print job.
    await addItem(story.cloud, device.machineId, { filename: 'waiting.pes' });
    await waitFor('the waiting order on the machine', () => existsSync(path.join(story.folder, 'waiting.pes')), {
      timeoutMs: 40_000,
    });
    assert.equal(processAlive(tool), false, 'the hung tool was ended');

    const timeout = `label ${device.labelled.id}: print timeout: the printing tool did not end within 4 s and was stopped`;
    await waitFor('the label failure on the status screen', async () =>
      (await screen.texts('.card .error')).some((text) => text.includes(timeout)),
    );
    // Not reported printed: the cloud keeps it pending, and the next run tries again.
    const printed = (await story.events()).filter((event) => event.type === 'labelPrinted');
    assert.deepEqual(printed, []);
    await screen.screenshot('printer-hangs');
  });
});
