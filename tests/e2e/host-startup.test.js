// Start-up of the real program without a system tray (it waits for one, the window shown
// meanwhile), the start-up failures that end it with exit code 101 and a message, and the
// web engine's processes the program's switches make.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { engineProcesses } from './support/processes.js';
import { shortTrayWaitExecutable, startProgram } from './support/program.js';
import { startTrayHost, trayIcon } from './support/tray.js';
import { sleep, waitFor } from './support/wait.js';

test('a tray host that comes up after the program gets its icon, and the program runs on', async () => {
  const program = await startProgram({ tray: false });
  let trayHost;
  try {
    await sleep(3_000);
    assert.equal(program.exited(), false);
    assert.equal((await program.windowInfo()).viewable, true, 'the window is shown meanwhile');
    assert.deepEqual(await program.invoke('plugin:app|version'), { ok: true, value: '1.3.0' });

    trayHost = await startTrayHost();
    await trayIcon(program.pid);
    assert.deepEqual(await program.quit(), { code: 0, signal: null });
    assert.doesNotMatch(program.output(), /no system tray/);
  } finally {
    await program.stop();
    await trayHost?.stop();
  }
});

test('without any tray the program gives up after its wait: exit code 101 and a message', async () => {
  const program = await startProgram({ tray: false, waitForPage: false, executable: shortTrayWaitExecutable() });
  try {
    await waitFor('the window shown while waiting', async () => (await program.windowInfo()).viewable);
    assert.equal(program.exited(), false);
    const { code, signal } = await program.waitExit();
    assert.deepEqual({ code, signal }, { code: 101, signal: null });
    assert.ok(Date.now() - program.startedAt >= 8_000, 'it waited for a tray first');
    assert.match(
      program.output(),
      /^error while setting up the application: no system tray is available$/m,
    );
  } finally {
    await program.stop();
  }
});

test('without a display the host cannot be built: exit code 101 and a message', async () => {
  const program = await startProgram({
    tray: false,
    waitForPage: false,
    env: { DISPLAY: '', WAYLAND_DISPLAY: '', QT_QPA_PLATFORM: '' },
  });
  try {
    assert.deepEqual(await program.waitExit(), { code: 101, signal: null });
    assert.match(program.output(), /^error while running the application: /m);
  } finally {
    await program.stop();
  }
});

test('the web engine draws in software, and as root runs without the sandbox and its zygotes', async () => {
  const program = await startProgram();
  try {
    const engine = engineProcesses(program.pid);
    if (process.getuid() === 0) {
      assert.deepEqual(engine.map((p) => p.kind), ['renderer'], JSON.stringify(engine));
      assert.match(engine[0].command, /(^| )--no-sandbox( |$)/);
      assert.match(engine[0].command, /(^| )--disable-gpu-compositing( |$)/);
    } else {
      // A sandboxed zygote's children keep its command line: only the sandbox shows.
      assert.ok(engine.some((p) => p.kind === 'zygote'), 'an ordinary user keeps the sandbox and its zygote');
      assert.ok(engine.every((p) => !/--no-sandbox/.test(p.command)), JSON.stringify(engine));
    }
  } finally {
    await program.stop();
  }
});
