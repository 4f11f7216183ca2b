// The program's page as an operator meets it, over the DevTools connection of the real
// program: real mouse clicks and typed text through the web view's input pipeline, the
// folder picker answered on the X display, and screenshots of what the window shows.
import { execFile } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

import { windowInfo, windowsOf } from '../../support/desktop.js';
import { sleep, waitFor } from '../../support/wait.js';

const run = promisify(execFile);
const shotDir = fileURLToPath(new URL('../../../../test-artifacts/stories/', import.meta.url));

export function screenOf(program) {
  const cdp = program.cdp;
  const evaluate = (expression) => cdp.evaluate(expression);
  const js = (value) => JSON.stringify(value);

  const screen = {
    evaluate,

    /** Which screen the content area shows, by its heading and subtitle. */
    shown: () =>
      evaluate(`(() => {
        const app = document.getElementById('app');
        if (app.querySelector('h1')?.textContent === 'Settings') return 'settings';
        const subtitle = app.querySelector('h1 + .sub')?.textContent ?? '';
        if (subtitle.startsWith('Step 1 of 3')) return 'pair';
        if (subtitle.startsWith('Step 2 of 3')) return 'machine';
        if (subtitle.startsWith('Step 3 of 3')) return 'folder';
        if (subtitle.startsWith('Running')) return 'status';
        if (subtitle.startsWith('Waiting for the settings')) return 'unreadable';
        return 'other';
      })()`),

    async waitForScreen(name, timeoutMs = 20_000) {
      await waitFor(`the ${name} screen`, async () => (await screen.shown()) === name, { timeoutMs });
    },

    text: (selector) => evaluate(`document.querySelector(${js(selector)})?.textContent ?? null`),
    texts: (selector) => evaluate(`[...document.querySelectorAll(${js(selector)})].map((e) => e.textContent)`),
    exists: (selector) => evaluate(`document.querySelector(${js(selector)}) !== null`),

    /** A left click in the middle of the element, as the mouse gives it. */
    async click(selector) {
      const point = await waitFor(`${selector} to click`, () =>
        evaluate(`(() => {
          const element = document.querySelector(${js(selector)});
          if (!element || element.disabled) return null;
          element.scrollIntoView({ block: 'center' });
          const box = element.getBoundingClientRect();
          return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
        })()`),
      );
      for (const type of ['mousePressed', 'mouseReleased']) {
        await cdp.send('Input.dispatchMouseEvent', { type, ...point, button: 'left', clickCount: 1 });
      }
    },

    /** Clicks into a text field and types the text into it. */
    async type(selector, text) {
      await screen.click(selector);
      await cdp.send('Input.insertText', { text });
    },

    /** Chooses an option of a drop-down list as the keyboard would. */
    async select(selector, value) {
      await evaluate(`(() => {
        const list = document.querySelector(${js(selector)});
        list.value = ${js(value)};
        list.dispatchEvent(new Event('change', { bubbles: true }));
      })()`);
    },

    async screenshot(name) {
      mkdirSync(shotDir, { recursive: true });
      const shot = await cdp.send('Page.captureScreenshot', { format: 'png' });
      writeFileSync(`${shotDir}${name}.png`, Buffer.from(shot.data, 'base64'));
    },
  };
  return screen;
}

/**
 * Answers the program's folder picker: waits for its window, types the path into its file
 * name field and confirms, as an operator would with the keyboard.
 */
export async function answerFolderPicker(program, folder) {
  const main = await program.mainWindow();
  const dialog = await waitFor('the folder picker', async () => {
    for (const id of await windowsOf(program.pid, { onlyVisible: true })) {
      if (id === main) continue;
      const info = await windowInfo(id);
      if (info.viewable && info.title === 'Machine disk or flash drive') return info;
    }
    return null;
  });
  await run('xdotool', ['windowfocus', '--sync', String(dialog.id)]);
  await run('xdotool', ['type', '--delay', '20', folder]);
  await sleep(200);
  await run('xdotool', ['key', 'Return']);
  await waitFor('the folder picker to close', async () => {
    const open = await windowsOf(program.pid, { onlyVisible: true });
    return !open.includes(dialog.id);
  });
}
