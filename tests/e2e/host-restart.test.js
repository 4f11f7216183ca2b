// The program's restart (after an installed update): the old process ends with code 0 after
// its last save, and a new one comes up with the same settings, window and tray icon.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { connectToPage } from './support/cdp.js';
import { windowInfo, windowPid, windowsTitled } from './support/desktop.js';
import { PAGE_URL, WINDOW_TITLE, processAlive, startProgram } from './support/program.js';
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
    newPid = await waitFor('the restarted program', async () => {
      for (const id of await windowsTitled(WINDOW_TITLE)) {
        // Helper windows without a process id, and windows gone meanwhile, are passed over.
        const pid = await windowPid(id).catch(() => null);
        if (!pid || pid === program.pid) continue;
        if ((await windowInfo(id).catch(() => ({}))).width === 420) return pid;
      }
      return null;
    });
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
    if (newPid && processAlive(newPid)) {
      process.kill(newPid, 'SIGTERM');
      await waitFor('the restarted program to end', () => !processAlive(newPid), { timeoutMs: 10_000 }).catch(
        () => process.kill(newPid, 'SIGKILL'),
      );
    }
    await program.stop();
  }
});
