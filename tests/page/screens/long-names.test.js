// Names without spaces are common for design files and machines (underscores, long order
// numbers). At 120 characters they must break inside their element on every screen: the
// page never scrolls sideways, and an order's badge stays whole on one line.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { screenshot } from './support/browser.js';
import { createFakeCloud } from './support/fake-cloud.js';
import { createFakeHost } from './support/fake-host.js';
import { bound, complete, paired, press, settle, shownScreen, useBrowser } from './support/suite.js';

const open = useBrowser();

const long = (stem) => `${stem}_${'0123456789'.repeat(12)}`.slice(0, 120);
const machineName = long('Brother_PR680W_left_hoop');
const fileName = (n) => `${long(`order_${n}_rose_patch`).slice(0, 116)}.pes`;
const folder = `/media/${long('EMBROIDERY_USB_STICK')}`;
const printer = long('Zebra_ZD421_label_printer');

// What sticks out of the content area's width (text measured line by line), and how far the
// content area and the document can scroll sideways.
const overflow = (view) =>
  view.tab.evaluate(() => {
    const app = document.getElementById('app');
    const box = app.getBoundingClientRect();
    const style = getComputedStyle(app);
    const right = box.left + app.clientWidth - parseFloat(style.paddingRight) + 0.5;
    const clipped = (node) => {
      for (let at = node.parentElement; at && at !== app; at = at.parentElement) {
        if (getComputedStyle(at).overflowX !== 'visible') return at;
      }
      return null;
    };
    const out = [];
    const walker = document.createTreeWalker(app, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      let rects;
      if (node.nodeType === Node.TEXT_NODE) {
        if (node.textContent.trim() === '') continue;
        const range = document.createRange();
        range.selectNodeContents(node);
        rects = [...range.getClientRects()];
        const clip = clipped(node);
        if (clip) rects = [clip.getBoundingClientRect()];
      } else {
        rects = [node.getBoundingClientRect()];
      }
      for (const rect of rects) {
        if (rect.width > 0 && rect.right > right) {
          out.push(`${node.nodeType === Node.TEXT_NODE ? `"${node.textContent.slice(0, 30)}…"` : node.outerHTML.slice(0, 60)} ends at ${Math.round(rect.right)} > ${Math.round(right)}`);
        }
      }
    }
    return {
      out,
      appScroll: app.scrollWidth - app.clientWidth,
      pageScroll: document.documentElement.scrollWidth - window.innerWidth,
    };
  });

async function assertFits(view, name) {
  const found = await overflow(view);
  assert.deepEqual(found, { out: [], appScroll: 0, pageScroll: 0 }, name);
  await screenshot(view, `long-names-${name}`);
}

// Each badge: on one line, and inside its card.
const badges = (view) =>
  view.tab.evaluate(() =>
    [...document.querySelectorAll('.order .row > :last-child')].map((badge) => {
      const range = document.createRange();
      range.selectNodeContents(badge);
      const lines = new Set([...range.getClientRects()].map((rect) => Math.round(rect.top))).size;
      const card = badge.closest('.card').getBoundingClientRect();
      const rect = badge.getBoundingClientRect();
      return { text: badge.textContent, lines, inside: rect.left >= card.left && rect.right <= card.right };
    }),
  );

describe('long names without spaces', () => {
  it('step 1: a long error message', async () => {
    const host = createFakeHost({ settings: {} });
    host.cloud.routes['POST /api/bridge/pair'] = () => ({ fail: long('getaddrinfo_ENOTFOUND_cloud.hoopwright.example') });
    const view = await open(host);
    await view.tab.fill('#code', 'K7M2XQ9P');
    await press(view, '#go');
    assert.match(await view.tab.textContent('.error'), /^Pairing failed — network: getaddrinfo/);
    await assertFits(view, 'pair');
  });

  it('step 2: a long machine name in the list, and a failed "Create & connect" brought into view', async () => {
    const machines = Array.from({ length: 7 }, (_, n) => ({ id: `m${n}`, name: n === 0 ? machineName : `Machine ${n}`, format: 'PES' }));
    const host = createFakeHost({ settings: paired, cloud: createFakeCloud({ machines }) });
    const view = await open(host);
    await assertFits(view, 'machine-list');

    host.cloud.routes['POST /api/bridge/machines'] = () => ({ status: 500, body: {} });
    await view.tab.fill('#new-name', machineName);
    await press(view, '#create');
    assert.equal(await view.tab.textContent('.error'), 'Could not create machine.');
    const seen = await view.tab.evaluate(() => {
      const app = document.getElementById('app').getBoundingClientRect();
      const error = document.querySelector('.error').getBoundingClientRect();
      return error.top >= app.top && error.bottom <= app.bottom;
    });
    assert.equal(seen, true, 'the new error is in view');
    await assertFits(view, 'machine-error');
  });

  it('step 3: a long machine name in the subtitle', async () => {
    const view = await open(createFakeHost({ settings: { ...bound, machineName } }));
    assert.equal(await shownScreen(view), 'folder');
    await assertFits(view, 'folder');
  });

  it('status screen: long file names keep their badges whole; long errors and machine name wrap', async () => {
    const items = [
      { id: 'a', filename: fileName(1), status: 'queued' },
      { id: 'b', filename: fileName(2), status: 'failed' },
      { id: 'c', filename: fileName(3), status: 'queued' },
    ];
    const host = createFakeHost({
      settings: { ...complete, machineName, targetDir: folder },
      dirs: [folder],
      cloud: createFakeCloud({ boundMachineId: 'm1', items }),
    });
    host.cloud.routes['GET /api/bridge/items/:id/file'] = ({ id }) => (id === 'c' ? { status: 404, body: {} } : { status: 200, body: 'x' });
    const view = await open(host);
    assert.equal(await shownScreen(view), 'status');
    assert.deepEqual(await badges(view), [
      { text: 'On machine ✓', lines: 1, inside: true },
      { text: 'Problem ⚠', lines: 1, inside: true },
      { text: 'Sending…', lines: 1, inside: true },
    ]);
    await assertFits(view, 'status');

    await press(view, '[data-problem="a"]');
    await assertFits(view, 'status-note');
  });

  it('settings screen: long machine name, folder, printer and error', async () => {
    const host = createFakeHost({
      settings: { ...complete, machineName, targetDir: folder, printerName: printer },
      dirs: [folder],
      printers: [printer],
      cloud: createFakeCloud({ boundMachineId: 'm1', items: [{ id: 'a', filename: `${fileName(4)}/x`, status: 'queued' }] }),
    });
    const view = await open(host);
    await press(view, '#menu');
    assert.equal(await shownScreen(view), 'settings');
    await assertFits(view, 'settings');
    await settle(view);
  });
});
