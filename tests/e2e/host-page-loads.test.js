// The page as only the host loads it: a user (or the page itself) cannot reload it or move it
// back or forward, its context menu offers editing only, and when the host does load it again
// (its renderer process ended) the new page never gets an answer meant for the old one. A
// renderer that keeps ending is not restarted for ever.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { execFile } from 'node:child_process';
import { promisify } from 'node:util';

import { clickIn, pressKeys, windowInfo, windowsOf } from './support/desktop.js';
import { engineProcesses } from './support/processes.js';
import { processAlive, startProgram } from './support/program.js';
import { slowPrinter } from './support/slow-printer.js';
import { trayIcon } from './support/tray.js';
import { sleep, waitFor } from './support/wait.js';
import { windowPicture } from './support/x11.js';

const PRINT = `window.hwHost.invoke('print_pdf', { printer: null, pdf: new Uint8Array([37, 80, 68, 70]) })`;
const outcome = (call) => `${call}.then((value) => ({ ok: true, value }), (value) => ({ ok: false, value }))`;

const renderers = (pid) => engineProcesses(pid).filter((p) => p.kind === 'renderer').map((p) => p.pid);

async function killRenderers(program) {
  const pids = await waitFor('a renderer process', () => renderers(program.pid).length > 0 && renderers(program.pid));
  for (const pid of pids) process.kill(pid, 'SIGKILL');
  return pids;
}

/** The program's visible windows other than its main window and its tray icon: open menus. */
async function popups(program) {
  const main = await program.mainWindow();
  const found = [];
  for (const id of await windowsOf(program.pid, { onlyVisible: true })) {
    if (id === main) continue;
    const info = await windowInfo(id).catch(() => null);
    if (info?.viewable && !(info.width <= 64 && info.height <= 64)) found.push(info);
  }
  return found;
}

/** Rests the pointer on the tray icon as a user would; → the popups showing then (a tooltip). */
async function hoverTrayIcon(program) {
  const run = promisify(execFile);
  const icon = await trayIcon(program.pid);
  await run('xdotool', ['mousemove', '0', '0']);
  await sleep(300);
  await run('xdotool', ['mousemove', '--window', String(icon.id), '6', '6']);
  await sleep(2_500);
  return popups(program);
}

/** How many pixels of the window's picture have each colour ("rrggbb"). */
async function colours(program) {
  const { rgb } = await windowPicture(await program.mainWindow());
  const counts = new Map();
  for (let i = 0; i < rgb.length; i += 3) {
    const colour = rgb.subarray(i, i + 3).toString('hex');
    counts.set(colour, (counts.get(colour) ?? 0) + 1);
  }
  return counts;
}

async function rightClick(program, selector) {
  const box = await program.cdp.evaluate(`(() => {
    const box = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect();
    return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
  })()`);
  await clickIn(await program.mainWindow(), box.x, box.y, 3);
}

describe('what the user can do to the page', () => {
  let program;
  let printer;
  before(async () => {
    printer = slowPrinter({ seconds: 4, exitCode: 3 });
    program = await startProgram({ env: printer.env });
  });
  after(async () => {
    await program?.stop();
    printer?.remove();
  });

  it('no reload, no back or forward, also while a slow command runs, which then settles', async () => {
    await program.cdp.evaluate(`window.__document = 'first'; window.__print = ${outcome(PRINT)}; 1`);
    await waitFor('the printing tool to start', () => printer.starts() === 1);
    // What the keyboard, the page's own script and the DevTools could ask for.
    await pressKeys(await program.mainWindow(), 'F5', 'ctrl+r', 'ctrl+shift+r', 'alt+Left', 'alt+Right');
    for (const attempt of ['location.reload()', "location.assign('hwhost://app/index.html?again')", 'history.go(0)']) {
      await program.cdp.evaluate(`${attempt}; 1`);
    }
    await program.cdp.send('Page.reload', {});
    await sleep(1_500);
    assert.equal(await program.cdp.evaluate('window.__document'), 'first', 'the page was loaded again');
    assert.equal(printer.ends(), 0, 'the attempts came too late to meet the running command');
    assert.deepEqual(await program.cdp.evaluate('window.__print'), {
      ok: false,
      value: 'tiskový nástroj skončil s kódem 3',
    });
    assert.equal(await program.cdp.evaluate('window.__document'), 'first');
  });

  it('a right click gives no menu on the page and an editing menu in a text field', async () => {
    await waitFor('the pairing step', () => program.cdp.evaluate(`document.querySelector('#code') !== null`));
    await rightClick(program, 'h1');
    await sleep(1_500);
    assert.deepEqual(await popups(program), [], 'a menu opened on the page');

    await rightClick(program, '#code');
    const [menu] = await waitFor('the editing menu', async () => {
      const open = await popups(program);
      return open.length > 0 && open;
    });
    // Cut, copy and paste: three rows, far fewer than the web view's own menu would have.
    assert.ok(menu.height < 120, `a menu ${menu.height} px high`);
    await pressKeys(await program.mainWindow(), 'Escape');
  });
});

describe('the page loaded again by the host', () => {
  let program;
  let printer;
  before(async () => {
    printer = slowPrinter({ seconds: 12, exitCode: 3 });
    program = await startProgram({ env: printer.env });
  });
  after(async () => {
    await program?.stop();
    printer?.remove();
  });

  it('never gets the answer of a command the page before it made', async () => {
    // The page's calls so far plus five hundred: the print job's number lies well within the
    // numbers the next page's calls take.
    const bumped = await program.cdp.evaluate(`Promise.all(Array.from({ length: 500 }, () =>
      window.hwHost.invoke('file_exists', { path: '/nonexistent' }))).then((all) => all.length)`);
    assert.equal(bumped, 500);
    await program.cdp.evaluate(`${PRINT}; 1`);
    await waitFor('the printing tool to start', () => printer.starts() === 1);

    const before = await killRenderers(program);
    await program.reconnect();
    assert.notDeepEqual(renderers(program.pid), before);
    assert.equal(printer.ends(), 0, 'the page came back after the job ended: nothing was tested');

    // Queued behind the old page's job: they settle once it has ended.
    const answers = await program.cdp.evaluate(`Promise.all(Array.from({ length: 1000 }, () =>
      window.hwHost.invoke('file_exists', { path: '/nonexistent' }).then((value) => value, (text) => 'rejected: ' + text)))`);
    assert.equal(printer.ends(), 1);
    const wrong = answers.filter((answer) => answer !== false);
    assert.deepEqual(wrong, [], 'an answer of the page before settled a call of this one');
  });
});

describe('a renderer that keeps ending', () => {
  let program;
  before(async () => {
    program = await startProgram();
  });
  after(async () => {
    await program?.stop();
  });

  it('is started again three times, then the window and the tray icon say the program stopped', async () => {
    assert.deepEqual(await hoverTrayIcon(program), [], 'the tray icon has a tooltip while all is well');
    for (let end = 1; end <= 3; end += 1) {
      await killRenderers(program);
      await program.reconnect();
    }
    await killRenderers(program);
    await waitFor('the program to give up', () => /the page is not loaded again/.test(program.output()));
    await sleep(2_000);
    assert.deepEqual(renderers(program.pid), [], 'the page was loaded again');
    assert.equal(processAlive(program.pid), true);

    // The window shows the message as text on its own background, nothing of the page.
    const shown = await colours(program);
    for (const pageColour of ['f8fafc', '1a6bf5']) assert.equal(shown.get(pageColour), undefined, pageColour);
    const dark = [...shown].filter(([colour]) => parseInt(colour.slice(0, 2), 16) < 64).reduce((n, [, count]) => n + count, 0);
    assert.ok(dark > 200, `${dark} dark pixels: no text in the window`);
    const [tooltip] = await hoverTrayIcon(program);
    assert.ok(tooltip && tooltip.width > 200 && tooltip.height < 60, `no tooltip on the tray icon: ${JSON.stringify(tooltip)}`);
    assert.deepEqual(await program.quit(), { code: 0, signal: null });
  });
});
