// Opens the built page in headless Chromium with a fake host in place of the desktop host.
// The page's window.hwHost forwards every call to the fake host in Node, so a test scripts
// the host's answers and reads back what the page asked for.
import { mkdir } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';
import { chromium } from 'playwright-core';
import { startStaticServer } from './static-server.js';

export const screenshotDir = fileURLToPath(new URL('../../../../test-artifacts/screens/', import.meta.url));

const chromiumArgs = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--no-first-run',
];

// The fixed moment the page's clock starts at, so shown times are known in advance.
export const startTime = new Date('2026-03-14T09:26:53Z');

const scriptPath = '/assets/index-BQizEftx.js';

// The page script bundled with a test entry in place of its own, one module graph as in
// the built page.
async function bundleEntry(entry) {
  const result = await build({
    entryPoints: [fileURLToPath(new URL(entry, import.meta.url))],
    bundle: true,
    format: 'esm',
    write: false,
    logLevel: 'warning',
  });
  return result.outputFiles[0].contents;
}

/** `entry`: a module beside this one to serve as the page script instead of the built one. */
export async function startBrowser({ entry } = {}) {
  const replace = entry ? { [scriptPath]: await bundleEntry(entry) } : {};
  const browser = await chromium.launch({
    executablePath: process.env.HW_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: chromiumArgs,
    // Headless Chromium hides scroll bars by default; the program's web view shows them, and
    // the layout (the content area's reserved gutter) must be tested with them.
    ignoreDefaultArgs: ['--hide-scrollbars'],
  });
  const server = await startStaticServer(undefined, replace);
  return {
    browser,
    server,
    close: async () => {
      await browser.close();
      await server.close();
    },
  };
}

// Runs in every document before its own script. The OS record comes in the address's
// query, as each test's host has its own; the page itself never reads it.
function installHost() {
  const os = JSON.parse(new URLSearchParams(location.search).get('os') ?? '{}');
  let nextChannel = 1;
  const receivers = new Map();
  window.hwHost = {
    // A result that is bytes comes as base64 here, and reaches the page as a Uint8Array, as
    // the host's runtime hands it over.
    invoke: (command, args = {}) =>
      window.__hwHostCall(command, args).then((answer) => {
        if (!answer.ok) return Promise.reject(answer.error);
        return 'bytes' in answer ? Uint8Array.from(atob(answer.bytes), (c) => c.charCodeAt(0)) : answer.value;
      }),
    channel: (handler) => {
      const id = nextChannel++;
      receivers.set(id, handler);
      return id;
    },
    os,
  };
  window.__hwHostEvent = (id, event) => receivers.get(id)?.(event);
}

// One tab per browser session, loaded afresh for every test: opening a tab costs seconds
// here, a navigation a fraction of that. Host calls go to the host of the current test.
async function sessionTab(session) {
  if (session.tab) return session.tab;
  const context = await session.browser.newContext({
    viewport: { width: 420, height: 680 },
    locale: 'en-US',
    timezoneId: 'UTC',
  });
  const tab = await context.newPage();
  tab.on('pageerror', (error) => session.current?.errors.push(error));
  await tab.exposeFunction('__hwHostCall', async (command, args) => {
    const host = session.current?.host;
    if (!host) return { ok: false, error: 'no host' };
    try {
      const value = (await host.invoke(command, args)) ?? null;
      if (value instanceof Uint8Array) return { ok: true, bytes: Buffer.from(value).toString('base64') };
      return { ok: true, value };
    } catch (failure) {
      return { ok: false, error: typeof failure === 'string' ? failure : String(failure?.message ?? failure) };
    }
  });
  await tab.addInitScript(installHost);
  // Installed a little earlier, so that pausing at the start time is never in the past.
  await tab.clock.install({ time: startTime.getTime() - 60000 });
  await tab.clock.pauseAt(startTime);
  session.context = context;
  session.tab = tab;
  return tab;
}

/**
 * The page at 420 × 680 with the fake host, its clock paused at startTime: timers fire
 * only when the test moves the clock on.
 */
export async function openPage(session, host) {
  const tab = await sessionTab(session);
  const view = { tab, context: session.context, host, errors: [] };
  session.current = view;
  host.sendEvent = (channel, event) => tab.evaluate(([id, sent]) => window.__hwHostEvent(id, sent), [channel, event]);
  await tab.clock.setSystemTime(startTime);
  await tab.goto(`${session.server.url}/index.html?os=${encodeURIComponent(JSON.stringify(host.os))}`);
  // Leaving the page ends its timers and drops its calls before the next test's host comes.
  view.close = async () => {
    await tab.goto('about:blank');
    if (session.current === view) session.current = null;
  };
  return view;
}

/** Waits until the page has no host call in flight and makes no new one for a moment. */
export async function settle(view) {
  let quiet = 0;
  while (quiet < 2) {
    const seen = view.host.calls.length;
    await view.tab.evaluate(() => new Promise((resolve) => queueMicrotask(resolve)));
    await new Promise((resolve) => setTimeout(resolve, 25));
    quiet = seen === view.host.calls.length && view.host.busy() === 0 ? quiet + 1 : 0;
  }
}

export async function screenshot(view, name) {
  await mkdir(screenshotDir, { recursive: true });
  await view.tab.screenshot({ path: `${screenshotDir}${name}.png`, animations: 'disabled' });
}

export const text = (view, selector) => view.tab.locator(selector).innerText();
export const texts = (view, selector) => view.tab.locator(selector).allInnerTexts();
export const count = (view, selector) => view.tab.locator(selector).count();
