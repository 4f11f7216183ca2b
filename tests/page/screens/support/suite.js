// Shared set-up of the screen suites: one browser per file, one fresh page per test, and
// a check after every test that the page raised no error.
import assert from 'node:assert/strict';
import { after, afterEach, before } from 'node:test';
import { openPage, settle, startBrowser } from './browser.js';

export function useBrowser(options) {
  let session;
  const views = [];
  before(async () => {
    session = await startBrowser(options);
  });
  after(async () => {
    await session?.close();
  });
  afterEach(async () => {
    for (const view of views.splice(0)) {
      const errors = view.errors.map((error) => error.message);
      await view.close();
      assert.deepEqual(errors, [], 'the page raised no error');
    }
  });
  /** Opens the page on the fake host and waits until its start has settled. */
  return async function open(host) {
    const view = await openPage(session, host);
    views.push(view);
    // The start always reads the settings: wait for that before waiting for quiet.
    const since = Date.now();
    while (host.calls.length === 0 && Date.now() - since < 10000) {
      await new Promise((resolve) => setTimeout(resolve, 10));
    }
    await settle(view);
    return view;
  };
}

/** Which screen the content area shows, by its heading and subtitle. */
export async function shownScreen(view) {
  return view.tab.evaluate(() => {
    const app = document.getElementById('app');
    if (app.querySelector('h1')?.textContent === 'Settings') return 'settings';
    const subtitle = app.querySelector('h1 + .sub')?.textContent ?? '';
    if (subtitle.startsWith('Step 1 of 3')) return 'pair';
    if (subtitle.startsWith('Step 2 of 3')) return 'machine';
    if (subtitle.startsWith('Step 3 of 3')) return 'folder';
    if (subtitle.startsWith('Running')) return 'status';
    if (subtitle.startsWith('Waiting for the settings')) return 'unreadable';
    return app.innerHTML === '' ? 'empty' : 'unknown';
  });
}

/**
 * Every button of the content area in order, as [what names it (its id, or its data
 * attribute with the value), its text, its classes]: the screens' button tables.
 */
export function buttonsOf(view) {
  return view.tab.evaluate(() =>
    [...document.querySelectorAll('#app button')].map((button) => {
      const data = Object.entries(button.dataset).map(([key, value]) => `${key}=${value}`)[0];
      return [button.id || data, button.textContent, button.className];
    }),
  );
}

/** Clicks and waits until the page has settled again. */
export async function press(view, selector) {
  await view.tab.click(selector);
  await settle(view);
}

/** Moves the page's paused clock on and lets what came due run to its end. */
export async function advance(view, ms) {
  await view.tab.clock.runFor(ms);
  await settle(view);
}

export const queueRequests = (host) =>
  host.requests.filter((request) => request.path === '/api/bridge/queue').length;

// Step 1's message after a 401 whose unpairing the credential store refused.
export const refusedNotice =
  'Unpaired — but the pairing could not be removed from this computer: credential store locked';

export const paired = { deviceToken: 'device-secret-token', pairedAt: '2026-03-01T08:00:00.000Z' };
export const bound = { ...paired, machineId: 'm1', machineName: 'Brother PR680W', machineFormat: 'PES' };
export const complete = { ...bound, targetDir: '/media/usb' };
export { settle };
