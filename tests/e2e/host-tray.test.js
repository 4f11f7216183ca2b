// The real program in the tray: closing hides the window while the page keeps running at
// full speed, the tray menu brings the window back, and "Quit" ends the program.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { readSettings, startProgram } from './support/program.js';
import { sleep, waitFor } from './support/wait.js';

async function waitVisible(program, visible) {
  await waitFor(`the window to be ${visible ? 'shown' : 'hidden'}`, async () =>
    (await program.windowInfo()).viewable === visible &&
    (await program.cdp.evaluate('document.visibilityState')) === (visible ? 'visible' : 'hidden'),
  );
}

describe('closing the window and the tray menu', () => {
  let program;

  before(async () => {
    program = await startProgram();
  });

  after(async () => {
    await program?.stop();
  });

  test('closing hides the window; the page goes on and its timer keeps its period', async () => {
    await program.cdp.evaluate('window.__mark = "same page"; 1');
    await program.requestClose();
    await waitVisible(program, false);
    assert.equal(program.exited(), false);

    // Chromium would align a hidden page's timers to whole seconds (and after five minutes
    // run them once a minute); the host turns that off.
    await program.cdp.evaluate(`window.__ticks = [];
      window.__timer = setInterval(() => window.__ticks.push(performance.now()), 200); 1`);
    await sleep(3_000);
    const ticks = await program.cdp.evaluate('clearInterval(window.__timer); window.__ticks');
    const gaps = ticks.slice(1).map((t, i) => t - ticks[i]);
    assert.ok(ticks.length >= 11, `only ${ticks.length} ticks in 3 s while hidden`);
    assert.ok(Math.max(...gaps) < 700, `a gap of ${Math.round(Math.max(...gaps))} ms while hidden`);
  });

  test('a close request while hidden is vetoed again', async () => {
    await program.requestClose();
    await sleep(300);
    assert.equal((await program.windowInfo()).viewable, false);
    assert.equal(program.exited(), false);
  });

  test('"Open Hoopwright Voru" shows the same page again', async () => {
    await program.chooseTrayItem('Open Hoopwright Voru');
    await waitVisible(program, true);
    assert.equal(await program.cdp.evaluate('window.__mark'), 'same page');
    const window = await program.windowInfo();
    assert.equal(window.width, 420);
    assert.equal(window.height, 680);
  });

  test('a right click opens the same menu', async () => {
    await program.requestClose();
    await waitVisible(program, false);
    await program.chooseTrayItem('Open Hoopwright Voru', { button: 3 });
    await waitVisible(program, true);
  });

  test('"Quit" ends the program with exit code 0 while the window is hidden', async () => {
    await program.requestClose();
    await waitVisible(program, false);
    assert.deepEqual(await program.quit(), { code: 0, signal: null });
    // The last save at exit wrote the settings the page had opened.
    const settings = readSettings(program.dataDir);
    assert.notEqual(settings, null);
    assert.equal(typeof JSON.parse(settings), 'object');
  });
});
