import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { screenshot } from './support/browser.js';
import { createFakeCloud } from './support/fake-cloud.js';
import { createFakeHost } from './support/fake-host.js';
import { advance, bound, buttonsOf, complete, paired, press, settle, shownScreen, useBrowser } from './support/suite.js';

const open = useBrowser();

function hostWith(settings, { items = [] } = {}) {
  return createFakeHost({
    settings,
    dirs: ['/media/usb'],
    printers: ['Label Printer', 'Office'],
    cloud: createFakeCloud({ boundMachineId: 'm1', items }),
  });
}

async function openSettings(host) {
  const view = await open(host);
  await press(view, '#menu');
  assert.equal(await shownScreen(view), 'settings');
  return view;
}

const cards = (view) =>
  view.tab.evaluate(() => [...document.querySelectorAll('#app > .card > .section')].map((title) => title.textContent));

const rowsOf = (view, title) =>
  view.tab.evaluate((wanted) => {
    const card = [...document.querySelectorAll('#app > .card')].find((candidate) => candidate.querySelector('.section').textContent === wanted);
    return Object.fromEntries([...card.querySelectorAll('div.row')].map((row) => [row.firstElementChild.textContent, row.querySelector('b').textContent]));
  }, title);

const diagnostics = (view) => view.tab.inputValue('#diag').then((text) => text.split('\n'));
const buttonText = (view, selector) => view.tab.textContent(selector);

describe('settings screen: cards by setup stage', () => {
  it('never paired: Software, Setup, Connection and Diagnostics; no unpair button', async () => {
    const view = await openSettings(hostWith({}));
    assert.deepEqual(await cards(view), ['Software', 'Setup', 'Connection', 'Diagnostics']);
    const top = await view.tab.evaluate(() => ({
      heading: document.querySelector('#app > h1').textContent,
      version: document.querySelector('#app > h1 + .sub').textContent,
      setup: [...document.querySelectorAll('.card')][1].querySelector('p.sub').textContent,
      update: document.getElementById('upd').textContent,
      check: document.getElementById('check').textContent,
      back: document.getElementById('back').className,
    }));
    assert.deepEqual(top, {
      heading: 'Settings',
      version: 'Hoopwright Voru 1.3.0',
      setup: "This computer isn't paired yet. Close the menu and enter the pairing code from Hoopwright Cloud → Machines.",
      update: 'You have the latest version. Checked 3/14/2026, 9:26:53 AM.',
      check: 'Check for updates',
      back: '',
    });
    assert.deepEqual(await rowsOf(view, 'Connection'), { Server: 'cloud.hoopwright.example', Paired: 'not paired' });
    assert.equal(await view.tab.locator('#unpair').count(), 0);
    assert.deepEqual(await diagnostics(view), [
      'Hoopwright Voru 1.3.0',
      'System: linux Debian 12',
      'Machine: — (PES)',
      'Folder: — (NOT reachable)',
      'Files in machine: 0',
      'Last sync: —',
      'Last error: none',
      'Server: https://cloud.hoopwright.example',
      'Paired: —',
      'Token kept in: system credential store',
    ]);
    await screenshot(view, 'settings-never-paired');
  });

  it('paired without machine or folder: Software, Sync, Label printing, Connection, Diagnostics', async () => {
    const view = await openSettings(hostWith(paired));
    assert.deepEqual(await cards(view), ['Software', 'Sync', 'Label printing', 'Connection', 'Diagnostics']);
    assert.deepEqual(await rowsOf(view, 'Connection'), { Server: 'cloud.hoopwright.example', Paired: '3/1/2026' });
    assert.equal(await buttonText(view, '#unpair'), 'Unpair this computer');
  });

  it('after "Change machine" the folder card stays', async () => {
    const view = await openSettings(hostWith({ ...paired, targetDir: '/media/usb' }));
    assert.deepEqual(await cards(view), ['Software', 'Folder', 'Sync', 'Label printing', 'Connection', 'Diagnostics']);
  });

  it('fully set up: every card, and the diagnostics line by line', async () => {
    const host = hostWith(
      { ...complete, machineFormat: undefined, serverUrl: 'http://localhost:3030' },
      { items: [{ id: '1', filename: 'tulip.pes', status: 'queued' }, { id: '2', filename: 'bad/name.pes', status: 'queued' }, { id: '3', filename: 'x:y.pes', status: 'queued' }] },
    );
    delete host.store.file.machineFormat;
    const view = await openSettings(host);
    assert.deepEqual(await cards(view), ['Software', 'Machine', 'Folder', 'Sync', 'Label printing', 'Connection', 'Diagnostics']);
    assert.deepEqual(await rowsOf(view, 'Machine'), { Name: 'Brother PR680W', 'File format': 'PES' });
    assert.deepEqual(await rowsOf(view, 'Folder'), { Status: 'Reachable ✓' });
    assert.equal(await view.tab.textContent('.path'), '/media/usb');
    assert.deepEqual(await rowsOf(view, 'Sync'), { 'Last sync': '3/14/2026, 9:26:53 AM', 'Files in machine': '1' });
    assert.equal(await view.tab.textContent('.card .error'), 'bad/name.pes: not a plain file name: has a folder or drive part');
    assert.deepEqual(await rowsOf(view, 'Connection'), { Server: 'localhost:3030', Paired: '3/1/2026' });
    assert.deepEqual(await diagnostics(view), [
      'Hoopwright Voru 1.3.0',
      'System: linux Debian 12',
      'Machine: Brother PR680W (PES)',
      'Folder: /media/usb (reachable)',
      'Files in machine: 1',
      'Last sync: 3/14/2026, 9:26:53 AM',
      'Last error: bad/name.pes: not a plain file name: has a folder or drive part',
      'Server: http://localhost:3030',
      'Paired: 3/1/2026, 8:00:00 AM',
      'Token kept in: system credential store',
    ]);
    assert.deepEqual(await buttonsOf(view), [
      ['check', 'Check for updates', 'secondary'],
      ['machine', 'Change machine', 'secondary'],
      ['open', 'Open folder', 'secondary'],
      ['folder', 'Change folder', 'secondary'],
      ['sync', 'Sync now', 'secondary'],
      ['testprint', 'Print test label', 'secondary'],
      ['unpair', 'Unpair this computer', 'secondary'],
      ['copy', 'Copy diagnostics', 'secondary'],
      ['back', 'Back', ''],
    ]);
    const html = await view.tab.content();
    assert.equal(html.includes('device-secret-token'), false, 'the device token is nowhere on the page');
    await screenshot(view, 'settings-complete-top');
    await view.tab.evaluate(() => {
      const app = document.getElementById('app');
      app.scrollTop = app.scrollHeight;
    });
    await screenshot(view, 'settings-complete-bottom');
  });

  it('a folder that cannot be reached: "Not reachable" and "NOT reachable"', async () => {
    const host = hostWith({ ...complete, targetDir: '/media/gone' });
    const view = await openSettings(host);
    assert.deepEqual(await rowsOf(view, 'Folder'), { Status: 'Not reachable' });
    assert.equal((await diagnostics(view))[3], 'Folder: /media/gone (NOT reachable)');
  });

  it('shows outside texts as typed', async () => {
    const tricky = `<b>"Zig" & 'Zag'</b>`;
    const host = hostWith({ ...complete, machineName: tricky, machineFormat: '<i>DST</i>', targetDir: '/media/<b>"usb"</b>' });
    host.dirs.add('/media/<b>"usb"</b>');
    host.version = '<b>9</b>';
    host.os = { platform: '<i>linux</i>', version: `"12" & 'up'` };
    const view = await openSettings(host);
    assert.deepEqual(await rowsOf(view, 'Machine'), { Name: tricky, 'File format': '<i>DST</i>' });
    assert.equal(await view.tab.textContent('.path'), '/media/<b>"usb"</b>');
    assert.equal(await view.tab.textContent('#app > h1 + .sub'), 'Hoopwright Voru <b>9</b>');
    const lines = await diagnostics(view);
    assert.deepEqual(lines.slice(0, 4), [
      'Hoopwright Voru <b>9</b>',
      `System: <i>linux</i> "12" & 'up'`,
      `Machine: ${tricky} (<i>DST</i>)`,
      'Folder: /media/<b>"usb"</b> (reachable)',
    ]);
    assert.equal(await view.tab.locator('#app b b, #app i, .path b').count(), 0);
  });

  it('opened before the start has read the settings: drawn from the settings in use once read', async () => {
    const host = hostWith(complete);
    const reads = host.hold('plugin:store|get');
    const view = await open(host);
    await press(view, '#menu');
    assert.equal(await shownScreen(view), 'empty');
    reads.release();
    await settle(view);
    assert.equal(await shownScreen(view), 'settings');
    assert.deepEqual(await cards(view), ['Software', 'Machine', 'Folder', 'Sync', 'Label printing', 'Connection', 'Diagnostics']);
    assert.equal((await diagnostics(view))[7], 'Server: https://cloud.hoopwright.example');

    // The printer chosen here is the one the next run prints its labels on.
    await view.tab.selectOption('#printer', 'Office');
    await settle(view);
    host.cloud.routes['GET /api/bridge/labels/pending'] = () => ({ status: 200, body: { ids: ['k1'] } });
    host.cloud.routes['GET /api/bridge/items/k1/label'] = () => ({ status: 200, body: '%PDF-1.4 label' });
    host.cloud.routes['POST /api/bridge/items/k1/label/printed'] = () => ({ status: 200, body: {} });
    await advance(view, 10000);
    assert.deepEqual(host.printed.map((job) => job.printer), ['Office']);
  });

  it('says where the token is kept: the fallback file and why, or why the host cannot tell', async () => {
    const place =
      '/home/op/.local/share/com.hoopwright.voru/secrets.json (credential store unavailable: there is no default collection)';
    const host = hostWith(complete);
    host.store.secretPlace = place;
    let view = await openSettings(host);
    assert.equal((await diagnostics(view))[9], `Token kept in: ${place}`);
    assert.equal(host.calls.filter((call) => call.command === 'plugin:store|secret_location').at(-1).args.key, 'deviceToken');

    const failing = hostWith(complete);
    failing.failing['plugin:store|secret_location'] = 'Command plugin:store|secret_location not found';
    view = await openSettings(failing);
    const lines = await diagnostics(view);
    assert.equal(lines.length, 10);
    assert.equal(lines[9], 'Token kept in: unknown (Command plugin:store|secret_location not found)');
  });

  it('draws nothing when a query other than the printers fails', async () => {
    const host = hostWith(complete);
    host.failing['plugin:app|version'] = 'no version';
    const view = await open(host);
    await press(view, '#menu');
    assert.equal(await shownScreen(view), 'status');
    assert.equal(await view.tab.textContent('#menu'), '✕');
    await press(view, '#menu');
    assert.equal(await shownScreen(view), 'status');
  });
});

describe('settings screen: label printing', () => {
  const printerList = (view) =>
    view.tab.evaluate(() => ({
      options: [...document.querySelectorAll('#printer option')].map((option) => [option.value, option.textContent]),
      shown: document.getElementById('printer').selectedOptions[0].textContent,
      none: document.querySelector('#printer ~ p.sub b')?.parentElement.textContent ?? null,
    }));

  it('lists the printers after "Default printer" and selects the stored one', async () => {
    const view = await openSettings(hostWith({ ...paired, printerName: 'Office' }));
    assert.deepEqual(await printerList(view), {
      options: [['', 'Default printer'], ['Label Printer', 'Label Printer'], ['Office', 'Office']],
      shown: 'Office',
      none: null,
    });
  });

  it('shows "Default printer" when the stored printer is not listed', async () => {
    const view = await openSettings(hostWith({ ...paired, printerName: 'Gone' }));
    assert.equal((await printerList(view)).shown, 'Default printer');
    assert.equal(view.host.setting('printerName'), 'Gone');
  });

  for (const [name, setUp] of [
    ['no printer', (host) => { host.printers = []; }],
    ['a failing printer query', (host) => { host.printersFail = true; }],
  ]) {
    it(`${name}: only "Default printer" and "No printers found."`, async () => {
      const host = hostWith(paired);
      setUp(host);
      const view = await openSettings(host);
      assert.deepEqual(await printerList(view), {
        options: [['', 'Default printer']],
        shown: 'Default printer',
        none: 'No printers found. Install the label printer in the OS first.',
      });
      if (name === 'no printer') await screenshot(view, 'settings-no-printers');
    });
  }

  it('stores a chosen printer exactly, removes it for "Default printer", and does not redraw', async () => {
    const tricky = `<b>"Label" & 'Co'</b>`;
    const host = hostWith(paired);
    host.printers = [tricky, 'Office'];
    const view = await openSettings(host);
    await view.tab.evaluate(() => {
      document.getElementById('diag').dataset.marker = 'drawn once';
    });
    await view.tab.selectOption('#printer', tricky);
    await settle(view);
    assert.equal(host.setting('printerName'), tricky);
    await view.tab.selectOption('#printer', '');
    await settle(view);
    assert.equal(Object.hasOwn(host.store.file, 'printerName'), false);
    assert.equal(await view.tab.getAttribute('#diag', 'data-marker'), 'drawn once');
    assert.equal(await shownScreen(view), 'settings');
  });

  it('the label switch is stored and used by the next run without routing', async () => {
    const host = hostWith(complete);
    const view = await openSettings(host);
    assert.equal(await view.tab.isChecked('#printhere'), true);
    await view.tab.click('text=Print labels on this station');
    await settle(view);
    assert.equal(host.setting('printLabelsHere'), false);
    const pending = () => host.requests.filter((request) => request.path === '/api/bridge/labels/pending').length;
    const before = pending();
    await advance(view, 10000);
    assert.equal(pending(), before, 'no label request while switched off');
    await view.tab.click('#printhere');
    await settle(view);
    assert.equal(host.setting('printLabelsHere'), true);
    await advance(view, 10000);
    assert.equal(pending(), before + 1);
  });

  it('"Print test label": "Printing…", "Sent ✓", and back after 2,500 ms', async () => {
    const host = hostWith({ ...paired, printerName: 'Office' });
    const view = await openSettings(host);
    const download = host.cloud.hold('GET /api/bridge/label/test');
    await press(view, '#testprint');
    assert.deepEqual(
      [await buttonText(view, '#testprint'), await view.tab.isDisabled('#testprint')],
      ['Printing…', true],
    );
    download.release();
    await settle(view);
    assert.deepEqual([await buttonText(view, '#testprint'), await view.tab.isDisabled('#testprint')], ['Sent ✓', true]);
    assert.deepEqual(host.printed.map((job) => [job.printer, job.bytes.toString()]), [['Office', '%PDF-1.4 test label']]);
    await advance(view, 2499);
    assert.equal(await buttonText(view, '#testprint'), 'Sent ✓');
    await advance(view, 1);
    assert.deepEqual([await buttonText(view, '#testprint'), await view.tab.isDisabled('#testprint')], ['Print test label', false]);
  });

  const failures = [
    { name: '401 answer', setUp: (host) => { host.cloud.routes['GET /api/bridge/label/test'] = () => ({ status: 401, body: {} }); }, text: 'Failed: unauthorized' },
    { name: '404 answer', setUp: (host) => { host.cloud.routes['GET /api/bridge/label/test'] = () => ({ status: 404, body: {} }); }, text: 'Failed: HTTP 404 test label' },
    { name: 'printing fails', setUp: (host) => { host.printFail = 'print spawn: <no tool>'; }, text: 'Failed: print spawn: <no tool>' },
  ];
  for (const { name, setUp, text } of failures) {
    it(`test label, ${name}: "${text}", and the computer stays paired`, async () => {
      const host = hostWith(paired);
      setUp(host);
      const view = await openSettings(host);
      await press(view, '#testprint');
      assert.equal(await buttonText(view, '#testprint'), text);
      assert.equal(host.setting('deviceToken'), 'device-secret-token');
      await advance(view, 2500);
      assert.equal(await buttonText(view, '#testprint'), 'Print test label');
    });
  }
});

describe('settings screen: actions', () => {
  const cases = [
    { button: '#machine', screen: 'machine', removed: ['machineId', 'machineName', 'machineFormat'], kept: ['targetDir', 'deviceToken'] },
    { button: '#folder', screen: 'folder', removed: ['targetDir'], kept: ['machineId', 'deviceToken'] },
    { button: '#unpair', screen: 'pair', removed: ['deviceToken', 'machineId', 'machineName', 'machineFormat', 'targetDir', 'pairedAt'], kept: ['printerName', 'serverUrl'] },
    { button: '#back', screen: 'status', removed: [], kept: ['deviceToken', 'machineId', 'targetDir'] },
  ];
  for (const { button, screen, removed, kept } of cases) {
    it(`${button}: ${removed.length ? `removes ${removed.join(', ')}, ` : ''}closes the settings and shows ${screen}`, async () => {
      const host = hostWith({ ...complete, printerName: 'Office', serverUrl: 'http://localhost:3030' });
      const view = await openSettings(host);
      await press(view, button);
      for (const key of removed) assert.equal(host.setting(key), undefined, key);
      for (const key of kept) assert.notEqual(host.setting(key), undefined, key);
      assert.equal(await shownScreen(view), screen);
      assert.equal(await view.tab.textContent('#menu'), '☰');
    });
  }

  it('"Sync now" runs and draws the screen again with the new time', async () => {
    const host = hostWith({ ...paired, targetDir: '' });
    const view = await openSettings(host);
    assert.equal((await rowsOf(view, 'Sync'))['Last sync'], '—');
    await advance(view, 65000);
    await press(view, '#sync');
    assert.deepEqual(await rowsOf(view, 'Sync'), { 'Last sync': '3/14/2026, 9:27:58 AM', 'Files in machine': '0' });
    assert.equal(await view.tab.locator('.card .error').count(), 0, 'a run that failed as a whole has no error text');
    assert.equal(await shownScreen(view), 'settings');
  });

  it('"Open folder" asks the host to open the stored folder', async () => {
    const host = hostWith(complete);
    const view = await openSettings(host);
    await press(view, '#open');
    assert.deepEqual(host.opened, ['/media/usb']);
    host.dirs.clear();
    host.store.file.targetDir = '/elsewhere'; // the host now refuses: nothing is shown
    await press(view, '#open');
    assert.equal(await view.tab.locator('.error').count(), 0);
  });

  it('"Copy diagnostics" copies the text and reads "Copied ✓" for 2,000 ms', async () => {
    const view = await openSettings(hostWith(complete));
    await view.context.grantPermissions(['clipboard-read', 'clipboard-write']);
    await press(view, '#copy');
    assert.equal(await buttonText(view, '#copy'), 'Copied ✓');
    const copied = await view.tab.evaluate(() => navigator.clipboard.readText());
    assert.equal(copied, await view.tab.inputValue('#diag'));
    await advance(view, 1999);
    assert.equal(await buttonText(view, '#copy'), 'Copied ✓');
    await advance(view, 1);
    assert.equal(await buttonText(view, '#copy'), 'Copy diagnostics');
  });

  it('"Copy diagnostics" reads "Copied ✓" also when the clipboard refuses', async () => {
    const view = await openSettings(hostWith(complete));
    await view.tab.evaluate(() => {
      Object.defineProperty(navigator, 'clipboard', { value: { writeText: () => Promise.reject(new Error('denied')) } });
    });
    await press(view, '#copy');
    assert.equal(await buttonText(view, '#copy'), 'Copied ✓');
  });
});
