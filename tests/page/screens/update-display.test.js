import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { screenshot } from './support/browser.js';
import { createFakeCloud } from './support/fake-cloud.js';
import { createFakeHost } from './support/fake-host.js';
import { complete, paired, press, settle, shownScreen, useBrowser } from './support/suite.js';

// The page script is served with a handle on its update state (support/update-entry.js).
const open = useBrowser({ entry: './update-entry.js' });

const hostWith = (settings) =>
  createFakeHost({
    settings,
    dirs: ['/media/usb'],
    cloud: createFakeCloud({ boundMachineId: 'm1', machines: [{ id: 'm1', name: 'Brother PR680W', format: 'PES' }] }),
  });

const MB = 1024 * 1024;

async function setUpdate(view, state) {
  await view.tab.evaluate((next) => window.__setUpdateState(next), state);
  await settle(view);
}

// Marks the drawn screen so that a later check can tell whether it was drawn again.
const mark = (view) =>
  view.tab.evaluate(() => {
    for (const element of document.querySelectorAll('#app > *')) element.dataset.drawing = 'old';
  });
const redrawn = (view) => view.tab.evaluate(() => document.querySelector('#app > [data-drawing]') === null);

describe('update state on the status screen', () => {
  const statusUpdatePart = (view) =>
    view.tab.evaluate(() => {
      const card = document.querySelector('#app > .card');
      const line = [...card.querySelectorAll(':scope > p.sub')].map((p) => [p.textContent, p.getAttribute('style')]);
      const bar = card.querySelector(':scope > .bar');
      return {
        line,
        bar: bar ? { id: bar.id, fill: bar.firstElementChild.className, width: bar.firstElementChild.style.width } : null,
      };
    });

  const cases = [
    { name: 'idle', state: { kind: 'idle' }, part: { line: [], bar: null } },
    { name: 'checking', state: { kind: 'checking' }, part: { line: [], bar: null } },
    { name: 'failed', state: { kind: 'failed', message: 'offline', checkedAt: 0 }, part: { line: [], bar: null } },
    {
      name: 'updating before the download started',
      state: { kind: 'updating', version: '1.4.0', downloaded: 0 },
      part: { line: [['Downloading update 1.4.0…', 'margin:8px 0 4px']], bar: { id: '', fill: 'bar-fill indeterminate', width: '' } },
    },
    {
      name: 'updating with a total of 0',
      state: { kind: 'updating', version: '1.4.0', downloaded: 10, total: 0 },
      part: { line: [['Downloading update 1.4.0…', 'margin:8px 0 4px']], bar: { id: '', fill: 'bar-fill indeterminate', width: '' } },
    },
    {
      name: 'updating at 12.5 %',
      state: { kind: 'updating', version: '1.4.0', downloaded: MB, total: 8 * MB },
      part: { line: [['Downloading update 1.4.0…', 'margin:8px 0 4px']], bar: { id: '', fill: 'bar-fill', width: '13%' } },
    },
    {
      name: 'updating past the announced size',
      state: { kind: 'updating', version: '1.4.0', downloaded: 9 * MB, total: 8 * MB },
      part: { line: [['Downloading update 1.4.0…', 'margin:8px 0 4px']], bar: { id: '', fill: 'bar-fill', width: '100%' } },
    },
    {
      name: 'installing',
      state: { kind: 'installing', version: '<b>1.4.0</b>' },
      part: { line: [['Installing <b>1.4.0</b> — closing and reopening…', 'margin:8px 0 0']], bar: null },
    },
  ];
  for (const { name, state, part } of cases) {
    it(`${name}: redraws the status screen`, async () => {
      const view = await open(hostWith(complete));
      await mark(view);
      await setUpdate(view, state);
      assert.equal(await redrawn(view), true);
      assert.deepEqual(await statusUpdatePart(view), part);
      if (name === 'updating at 12.5 %') await screenshot(view, 'status-updating');
    });
  }

  it('leaves a setup step alone', async () => {
    const view = await open(hostWith({ ...paired, targetDir: '/media/usb' }));
    assert.equal(await shownScreen(view), 'machine');
    await mark(view);
    await setUpdate(view, { kind: 'updating', version: '1.4.0', downloaded: 0, total: 100 });
    assert.equal(await redrawn(view), false);
  });

  it('leaves step 3 alone when the settings behind it were read only in part', async () => {
    const host = hostWith(complete);
    host.failing['plugin:store|get'] = ({ key }) => (key === 'printerName' ? 'file gone' : undefined);
    const view = await open(host);
    assert.equal(await shownScreen(view), 'folder');
    await mark(view);
    await setUpdate(view, { kind: 'updating', version: '1.4.0', downloaded: 0, total: 100 });
    assert.equal(await redrawn(view), false);
  });

  it('leaves an open problem note alone', async () => {
    const host = hostWith(complete);
    host.cloud.items = [{ id: '1', filename: 'tulip.pes', status: 'queued' }];
    const view = await open(host);
    await press(view, '[data-problem="1"]');
    await view.tab.fill('#note-1', 'typed');
    await setUpdate(view, { kind: 'installing', version: '1.4.0' });
    assert.equal(await view.tab.inputValue('#note-1'), 'typed');
  });
});

describe('update state on the settings screen', () => {
  const settingsUpdatePart = (view) =>
    view.tab.evaluate(() => ({
      line: document.getElementById('upd').textContent,
      bar: document.getElementById('updbar').innerHTML,
    }));

  const cases = [
    { state: { kind: 'idle' }, line: 'Not checked yet.', bar: '' },
    { state: { kind: 'checking' }, line: 'Checking…', bar: '' },
    {
      state: { kind: 'current', checkedAt: new Date('2026-03-14T09:20:00Z').getTime() },
      line: 'You have the latest version. Checked 3/14/2026, 9:20:00 AM.',
      bar: '',
    },
    { state: { kind: 'failed', message: '<b>signature</b> invalid', checkedAt: 0 }, line: 'Check failed: <b>signature</b> invalid', bar: '' },
    {
      state: { kind: 'updating', version: '1.4.0', downloaded: 0 },
      line: 'Downloading 1.4.0',
      bar: '<div class="bar" id="bar"><div class="bar-fill indeterminate"></div></div>',
    },
    {
      state: { kind: 'updating', version: '1.4.0', downloaded: 1572864, total: 10485760 },
      line: 'Downloading 1.4.0 (1.5 MB of 10.0 MB) — 15 %',
      bar: '<div class="bar" id="bar"><div class="bar-fill" style="width:15%"></div></div>',
    },
    {
      state: { kind: 'updating', version: '1.4.0', downloaded: 9 * MB, total: 8 * MB },
      line: 'Downloading 1.4.0 (9.0 MB of 8.0 MB) — 100 %',
      bar: '<div class="bar" id="bar"><div class="bar-fill" style="width:100%"></div></div>',
    },
    {
      state: { kind: 'installing', version: '1.4.0' },
      line: 'Installing 1.4.0 — the app will close and open again.',
      bar: '<div class="bar" id="bar"><div class="bar-fill" style="width:100%"></div></div>',
    },
  ];

  it('refreshes only the update line and bar, as text', async () => {
    const view = await open(hostWith(complete));
    await press(view, '#menu');
    assert.equal(await shownScreen(view), 'settings');
    await view.tab.evaluate(() => {
      document.getElementById('diag').dataset.marker = 'drawn once';
    });
    for (const { state, line, bar } of cases) {
      await setUpdate(view, state);
      assert.deepEqual(await settingsUpdatePart(view), { line, bar }, state.kind);
      if (state.total === 10485760) await screenshot(view, 'settings-updating');
    }
    assert.equal(await view.tab.getAttribute('#diag', 'data-marker'), 'drawn once');
    assert.equal(await view.tab.locator('#upd *').count(), 0);
  });
});
