import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { screenshot } from './support/browser.js';
import { createFakeCloud } from './support/fake-cloud.js';
import { createFakeHost } from './support/fake-host.js';
import { advance, complete, press, settle, shownScreen, useBrowser } from './support/suite.js';

const open = useBrowser();

const MB = 1024 * 1024;
const offer = { rid: 7, version: '1.3.1', currentVersion: '1.3.0' };
const sixHours = 21600000;

const hostWith = (settings) =>
  createFakeHost({ settings, dirs: ['/media/usb'], cloud: createFakeCloud({ boundMachineId: 'm1' }) });

const callsOf = (host, command) => host.calls.filter((call) => call.command === command).length;
const checks = (host) => callsOf(host, 'plugin:updater|check');
const restarts = (host) => callsOf(host, 'plugin:process|restart');

async function openSettings(host) {
  const view = await open(host);
  await press(view, '#menu');
  assert.equal(await shownScreen(view), 'settings');
  return view;
}

// The update line and bar as the operator sees them, and whether the button can be pressed.
const software = (view) =>
  view.tab.evaluate(() => {
    const fill = document.querySelector('#updbar > #bar > div');
    return {
      line: document.getElementById('upd').textContent,
      bar: fill ? `${fill.className} ${fill.style.width}`.trim() : null,
      enabled: !document.getElementById('check').disabled,
    };
  });

async function sendEvent(view, event) {
  await view.host.download.send(event);
  await settle(view);
}

describe('settings screen: "Check for updates"', () => {
  it('at start the page checks once, by itself', async () => {
    const host = hostWith(complete);
    const view = await open(host);
    assert.equal(checks(host), 1);
    await press(view, '#menu');
    assert.deepEqual(await software(view), {
      line: 'You have the latest version. Checked 3/14/2026, 9:26:53 AM.',
      bar: null,
      enabled: true,
    });
  });

  it('runs a check whose download and installation the line and bar follow', async () => {
    const host = hostWith(complete);
    const view = await openSettings(host);
    host.update = offer;
    const answer = host.hold('plugin:updater|check');
    await press(view, '#check');
    assert.deepEqual(await software(view), { line: 'Checking…', bar: null, enabled: true });

    answer.release();
    await settle(view);
    assert.deepEqual(await software(view), { line: 'Downloading 1.3.1', bar: 'bar-fill indeterminate', enabled: true });
    assert.equal(host.download.rid, 7);

    await sendEvent(view, { event: 'Started', data: { contentLength: 3 * MB } });
    assert.deepEqual(await software(view), {
      line: 'Downloading 1.3.1 (0.0 MB of 3.0 MB) — 0 %',
      bar: 'bar-fill 0%',
      enabled: true,
    });
    await sendEvent(view, { event: 'Progress', data: { chunkLength: MB } });
    await sendEvent(view, { event: 'Progress', data: { chunkLength: MB / 4 } });
    const downloading = {
      line: 'Downloading 1.3.1 (1.3 MB of 3.0 MB) — 42 %',
      bar: 'bar-fill 42%',
      enabled: true,
    };
    assert.deepEqual(await software(view), downloading);
    await screenshot(view, 'settings-update-downloading');

    // A press in the middle of the download: no second check, nothing on the screen moves.
    await press(view, '#check');
    assert.equal(checks(host), 2);
    assert.deepEqual(await software(view), downloading);

    await sendEvent(view, { event: 'Progress', data: { chunkLength: 1.75 * MB } });
    await sendEvent(view, { event: 'Finished' });
    assert.deepEqual(await software(view), {
      line: 'Installing 1.3.1 — the app will close and open again.',
      bar: 'bar-fill 100%',
      enabled: true,
    });
    await screenshot(view, 'settings-update-installing');

    host.failing['plugin:process|restart'] = 'restart refused: <no permission>';
    host.download.finish();
    await settle(view);
    assert.equal(restarts(host), 1);
    assert.deepEqual(await software(view), { line: 'Check failed: restart refused: <no permission>', bar: null, enabled: true });
    assert.equal(await view.tab.locator('#upd *').count(), 0, 'the failure text stays text');
    assert.equal(checks(host), 2);
  });

  it('a failed check shows its text, and the next press checks again', async () => {
    const host = hostWith({});
    const view = await openSettings(host);
    host.failing['plugin:updater|check'] = 'update server answered 503 Service Unavailable';
    await press(view, '#check');
    assert.deepEqual(await software(view), {
      line: 'Check failed: update server answered 503 Service Unavailable',
      bar: null,
      enabled: true,
    });
    delete host.failing['plugin:updater|check'];
    await press(view, '#check');
    assert.equal(checks(host), 3);
    assert.equal((await software(view)).line, 'You have the latest version. Checked 3/14/2026, 9:26:53 AM.');
  });

  it('a failed download shows the host text; the restart is never asked for', async () => {
    const host = hostWith({});
    const view = await openSettings(host);
    host.update = offer;
    await press(view, '#check');
    await sendEvent(view, { event: 'Started', data: { contentLength: 3 * MB } });
    host.download.fail('download cut off after 0 of 3145728 bytes');
    await settle(view);
    assert.equal((await software(view)).line, 'Check failed: download cut off after 0 of 3145728 bytes');
    assert.equal(restarts(host), 0);
  });

  it('the six-hour timer counts from page start; the button does not move it', async () => {
    const host = hostWith({});
    const view = await openSettings(host);
    await advance(view, 3600000);
    await press(view, '#check');
    assert.equal(checks(host), 2);
    await advance(view, sixHours - 3600000 - 1);
    assert.equal(checks(host), 2);
    await advance(view, 1);
    assert.equal(checks(host), 3);
    assert.equal((await software(view)).line, 'You have the latest version. Checked 3/14/2026, 3:26:53 PM.');
  });
});
