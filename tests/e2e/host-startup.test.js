// Start-up failures of the real program end it with exit code 101 and a message.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { startProgram } from './support/program.js';

test('without a tray the setup step fails: exit code 101 and a message', async () => {
  const program = await startProgram({ tray: false, waitForPage: false });
  try {
    assert.deepEqual(await program.waitExit(), { code: 101, signal: null });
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
