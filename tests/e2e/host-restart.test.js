// The program's restart (after an installed update): the old process ends with code 0 after
// its last save, and a new one comes up with the same settings, window and tray icon.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { connectToPage } from './support/cdp.js';
import { windowPid, windowsTitled } from './support/desktop.js';
import { PAGE_URL, WINDOW_TITLE, startProgram } from './support/program.js';
import { endProgram, restartedProgram } from './support/restarted.js';
import { trayIcon } from './support/tray.js';
import { waitFor } from './support/wait.js';

test('restart ends the program and starts it again with its settings', async () => {
  const program = await startProgram();
  let newPid = null;
  let cdp = null;
  try {
    const options = { autoSave: false, protectedKeys: ['deviceToken'] };
    const rid = (await program.invoke('plugin:store|load', { path: 'config.json', options })).value;
    // Not saved explicitly: only the last save at exit can bring it across.
    await program.invoke('plugin:store|set', { rid, key: 'printerName', value: 'Label-1' });
    // Called a moment later, so that this evaluation is answered before the program ends.
    await program.cdp.evaluate(`setTimeout(() => window.hwHost.invoke('plugin:process|restart'), 200); 1`);
    assert.deepEqual(await program.waitExit(), { code: 0, signal: null });

    // The new process: its window, found by title, names its process.
    newPid = await restartedProgram(program.pid);
    await trayIcon(newPid);
    cdp = await connectToPage(program.debugPort, PAGE_URL);
    await waitFor('the restarted page', () =>
      cdp.evaluate(`typeof window.hwHost === 'object' && document.readyState === 'complete'`),
    );
    const value = await cdp.evaluate(`(async () => {
      const rid = await window.hwHost.invoke('plugin:store|load',
        { path: 'config.json', options: ${JSON.stringify(options)} });
      return window.hwHost.invoke('plugin:store|get', { rid, key: 'printerName' });
    })()`);
    assert.deepEqual(value, ['Label-1', true]);
  } finally {
    cdp?.close();
    // A restarted program the test lost track of must not outlive it either.
    for (const id of newPid ? [] : await windowsTitled(WINDOW_TITLE).catch(() => [])) {
      const pid = await windowPid(id).catch(() => null);
      if (pid && pid !== program.pid) newPid = pid;
    }
    await endProgram(newPid);
    await program.stop();
  }
});
