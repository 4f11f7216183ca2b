import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { screenshot } from './support/browser.js';
import { createFakeCloud } from './support/fake-cloud.js';
import { createFakeHost } from './support/fake-host.js';
import {
  advance,
  bound,
  complete,
  paired,
  press,
  queueRequests,
  refusedNotice,
  settle,
  shownScreen,
  useBrowser,
} from './support/suite.js';

const open = useBrowser();

const hostWith = (settings) =>
  createFakeHost({
    settings,
    dirs: ['/media/usb'],
    cloud: createFakeCloud({ boundMachineId: 'm1', machines: [{ id: 'm1', name: 'Brother PR680W', format: 'PES' }] }),
  });

const menu = (view) =>
  view.tab.evaluate(() => {
    const button = document.getElementById('menu');
    return { text: button.textContent, title: button.title, label: button.getAttribute('aria-label') };
  });

describe('routing', () => {
  const cases = [
    { name: 'empty settings', settings: {}, screen: 'pair', timer: false },
    { name: 'token only', settings: paired, screen: 'machine', timer: false },
    { name: 'token and folder, no machine', settings: { ...paired, targetDir: '/media/usb' }, screen: 'machine', timer: false },
    { name: 'token and machine', settings: bound, screen: 'folder', timer: false },
    { name: 'token, machine and folder', settings: complete, screen: 'status', timer: true },
    { name: 'machine only', settings: { machineId: 'm1', machineName: 'Brother PR680W' }, screen: 'pair', timer: false },
    { name: 'folder only', settings: { targetDir: '/media/usb' }, screen: 'pair', timer: false },
    { name: 'machine and folder without token', settings: { ...complete, deviceToken: undefined }, screen: 'pair', timer: false },
    { name: 'empty token', settings: { ...complete, deviceToken: '' }, screen: 'pair', timer: false },
    { name: 'empty machine id', settings: { ...complete, machineId: '' }, screen: 'machine', timer: false },
    { name: 'empty folder', settings: { ...complete, targetDir: '' }, screen: 'folder', timer: false },
  ];
  for (const { name, settings, screen, timer } of cases) {
    it(`${name}: shows ${screen}, ${timer ? 'runs at once and every 10 s' : 'no timer'}`, async () => {
      const clean = Object.fromEntries(Object.entries(settings).filter(([, value]) => value !== undefined));
      const view = await open(hostWith(clean));
      assert.equal(await shownScreen(view), screen);
      assert.equal(queueRequests(view.host), timer ? 1 : 0, 'runs at start');
      await advance(view, 9999);
      assert.equal(queueRequests(view.host), timer ? 1 : 0, 'not yet at 9,999 ms');
      await advance(view, 1);
      assert.equal(queueRequests(view.host), timer ? 2 : 0, 'runs at 10,000 ms');
      await advance(view, 10000);
      assert.equal(queueRequests(view.host), timer ? 3 : 0, 'runs after 20 s');
    });
  }

  // A locked credential store keeps the token the cloud refused; the page must not go on
  // using it (each run would meet the 401 again at once, without end).
  it('a 401 while the credential store refuses to forget: step 1 says so, and no run follows', { timeout: 60000 }, async () => {
    const host = hostWith(complete);
    host.cloud.routes['GET /api/bridge/queue'] = () => ({ status: 401, body: {} });
    host.failing['plugin:store|delete'] = 'credential store locked';
    const view = await open(host);
    assert.equal(await shownScreen(view), 'pair');
    assert.equal(await view.tab.textContent('.error'), refusedNotice);
    assert.equal(host.setting('deviceToken'), 'device-secret-token');
    assert.equal(queueRequests(host), 1);
    await advance(view, 30000);
    assert.equal(queueRequests(host), 1);

    // The settings screen and a fresh routing pass see an unpaired computer as well.
    await press(view, '#menu');
    assert.equal(await view.tab.locator('#unpair').count(), 0);
    assert.equal((await view.tab.inputValue('#diag')).split('\n')[8], 'Paired: —');
    await press(view, '#menu');
    assert.equal(await shownScreen(view), 'pair');
    assert.equal(queueRequests(host), 1);
  });

  it('keeps exactly one timer when routing runs again', async () => {
    const view = await open(hostWith(complete));
    await advance(view, 4000);
    await press(view, '#menu');
    await press(view, '#menu'); // closing routes afresh: one run at once, timer restarted
    assert.equal(await shownScreen(view), 'status');
    assert.equal(queueRequests(view.host), 2);
    await advance(view, 7000); // 11 s after start: the first timer would have fired
    assert.equal(queueRequests(view.host), 2);
    await advance(view, 3000); // 10 s after the restart
    assert.equal(queueRequests(view.host), 3);
  });
});

describe('settings that cannot be read', () => {
  // What the credential store says when no Secret Service is on the bus; markup in it must
  // stay text on the screen.
  const keyringText = 'The name <b>org.freedesktop.secrets</b> was not provided by any .service files';
  const failingGet = (failingKey, text) => ({ key }) => (key === failingKey ? text : undefined);

  const errorLines = (view) =>
    view.tab.evaluate(() => [...document.querySelectorAll('#app .error')].map((line) => ({
      text: line.textContent,
      markup: line.children.length,
    })));

  // key: the one store read that fails; without a key the store cannot be opened at all.
  const cases = [
    // Whether the computer is paired is not known: no pairing form, which would make a
    // second device in the cloud.
    { name: 'the store cannot be opened', text: 'store broken', screen: 'unreadable' },
    { name: 'the device token cannot be read', key: 'deviceToken', text: keyringText, screen: 'unreadable' },
    { name: 'the server address cannot be read', key: 'serverUrl', text: 'file gone', screen: 'unreadable' },
    { name: 'the machine cannot be read', key: 'machineId', text: 'file gone', screen: 'machine' },
    // Everything routing needs was read, but not the rest: the station is not run on it.
    { name: 'the printer choice cannot be read', key: 'printerName', text: 'file gone', screen: 'folder' },
  ];
  for (const { name, key, text, screen } of cases) {
    it(`${name}: shows ${screen} with the store's failure, no timer`, async () => {
      const host = hostWith(complete);
      if (key) host.failing['plugin:store|get'] = failingGet(key, text);
      else host.failing['plugin:store|load'] = text;
      const view = await open(host);
      assert.equal(await shownScreen(view), screen);
      assert.deepEqual(await errorLines(view), [{ text: `Settings could not be read — ${text}`, markup: 0 }]);
      await advance(view, 10000);
      assert.equal(queueRequests(host), 0, 'no run on settings read only in part');
      assert.equal(await shownScreen(view), screen);
    });
  }

  // A keyring locked while the station is paired: the settings are read again every 10 s,
  // without redrawing over what is typed, and the station runs again once they can be read.
  it('an unreadable token is tried again every period until it reads, then the station runs', async () => {
    const host = hostWith(complete);
    const locked = 'deviceToken is kept in the system credential store, which cannot be used now: locked';
    host.failing['plugin:store|get'] = failingGet('deviceToken', locked);
    const view = await open(host);
    assert.equal(await shownScreen(view), 'unreadable');
    assert.deepEqual(await errorLines(view), [{ text: `Settings could not be read — ${locked}`, markup: 0 }]);
    assert.equal(await view.tab.locator('#code').count(), 0, 'no pairing form');
    const tokenReads = () =>
      host.calls.filter(({ command, args }) => command === 'plugin:store|get' && args.key === 'deviceToken').length;
    const reads = tokenReads();
    await view.tab.evaluate(() => document.querySelector('#app .card').setAttribute('data-drawn', 'first'));
    await advance(view, 10000);
    assert.equal(tokenReads(), reads + 1, 'read again after one period');
    assert.equal(await view.tab.locator('#app .card[data-drawn="first"]').count(), 1, 'the same failure draws nothing');
    await advance(view, 10000);
    assert.equal(tokenReads(), reads + 2);
    assert.equal(queueRequests(host), 0);

    delete host.failing['plugin:store|get'];
    await advance(view, 10000);
    assert.equal(await shownScreen(view), 'status');
    assert.deepEqual(await errorLines(view), []);
    assert.equal(queueRequests(host), 1, 'the station runs once its settings are read whole');
  });

  it('a later pass that reads everything draws the screen without the message', async () => {
    const host = hostWith(complete);
    host.failing['plugin:store|get'] = failingGet('deviceToken', keyringText);
    const view = await open(host);
    assert.equal(await shownScreen(view), 'unreadable');
    await screenshot(view, 'settings-unreadable');
    delete host.failing['plugin:store|get'];
    await press(view, '#menu');
    await press(view, '#menu');
    assert.equal(await shownScreen(view), 'status');
    assert.deepEqual(await errorLines(view), []);
    assert.equal(queueRequests(host), 1, 'the station runs once its settings are read whole');
  });
});

describe('menu button', () => {
  it('shows the menu glyph, turns to the close glyph at once and back on closing', async () => {
    const view = await open(hostWith({}));
    assert.deepEqual(await menu(view), { text: '☰', title: 'Menu', label: 'Menu' });

    const printers = view.host.hold('list_printers');
    await press(view, '#menu');
    assert.deepEqual(await menu(view), { text: '✕', title: 'Close settings', label: 'Menu' });
    assert.equal(await shownScreen(view), 'pair', 'the screen below stays until the data are in');
    printers.release();
    await settle(view);
    assert.equal(await shownScreen(view), 'settings');

    await press(view, '#menu');
    assert.deepEqual(await menu(view), { text: '☰', title: 'Menu', label: 'Menu' });
    assert.equal(await shownScreen(view), 'pair');
  });

  it('never draws the settings screen once it was closed before its data came', async () => {
    const view = await open(hostWith(complete));
    const printers = view.host.hold('list_printers');
    await press(view, '#menu');
    await press(view, '#menu');
    assert.equal(await shownScreen(view), 'status');
    printers.release();
    await settle(view);
    assert.equal(await shownScreen(view), 'status');
    assert.deepEqual(await menu(view), { text: '☰', title: 'Menu', label: 'Menu' });
  });

  it('draws only the later of two openings whose gathering overlaps', async () => {
    const view = await open(hostWith(complete));
    let asked = 0;
    view.host.printers = () => [asked++ === 0 ? 'Answered first' : 'Answered last'];
    const printers = view.host.hold('list_printers');
    await press(view, '#menu'); // first opening, held
    await press(view, '#menu'); // closed
    await press(view, '#menu'); // second opening, held as well
    printers.releaseOne(1); // the later opening's query answers first …
    await settle(view);
    printers.releaseOne(0); // … and the earlier one's answer must not draw over it
    await settle(view);
    assert.equal(await shownScreen(view), 'settings');
    assert.deepEqual(await view.tab.locator('#printer option').allTextContents(), [
      'Default printer',
      'Answered first',
    ]);
  });

  it('keeps synchronising behind the settings screen without redrawing it', async () => {
    const view = await open(hostWith(complete));
    await press(view, '#menu');
    assert.equal(await shownScreen(view), 'settings');
    await view.tab.evaluate(() => {
      document.getElementById('diag').dataset.marker = 'drawn once';
    });
    await advance(view, 10000);
    assert.equal(queueRequests(view.host), 2);
    assert.equal(await view.tab.getAttribute('#diag', 'data-marker'), 'drawn once');
  });

  it('stays on the settings screen when a run unpairs, and closing it shows step 1', async () => {
    const host = hostWith(complete);
    const view = await open(host);
    await press(view, '#menu');
    host.cloud.routes['GET /api/bridge/queue'] = () => ({ status: 401, body: {} });
    await advance(view, 10000);
    assert.equal(await shownScreen(view), 'settings');
    assert.equal(host.setting('deviceToken'), undefined);
    await advance(view, 30000);
    assert.equal(queueRequests(host), 2, 'the timer stays stopped');
    await press(view, '#menu');
    assert.equal(await shownScreen(view), 'pair');
    // A tick of a running timer would have recorded a failed run since then.
    await press(view, '#menu');
    const lastSync = (await view.tab.inputValue('#diag')).split('\n')[5];
    assert.equal(lastSync, 'Last sync: 3/14/2026, 9:26:53 AM');
  });
});
