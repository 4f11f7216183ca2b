import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { screenshot } from './support/browser.js';
import { createFakeCloud } from './support/fake-cloud.js';
import { createFakeHost } from './support/fake-host.js';
import { advance, buttonsOf, complete, press, queueRequests, settle, shownScreen, useBrowser } from './support/suite.js';

const open = useBrowser();

const item = (id, filename, status = 'queued') => ({ id, filename, status });
const trickyFile = `<b>"Rose" & 'red'.pes`;
const trickyMachine = `<b>"Zig" & 'Zag'</b>`;

function hostWith({ items = [], settings = complete } = {}) {
  return createFakeHost({ settings, dirs: ['/media/usb'], cloud: createFakeCloud({ boundMachineId: 'm1', items }) });
}

const statusCard = (view) =>
  view.tab.evaluate(() => {
    const card = document.querySelector('#app > .card');
    const rows = [...card.querySelectorAll(':scope > .row')];
    return {
      dot: rows[0].querySelector('.status-dot').className,
      connection: rows[0].querySelector('b').textContent,
      time: rows[0].lastElementChild.textContent,
      machine: rows[1].textContent,
      folder: rows[2].textContent,
      error: card.querySelector('.error')?.innerHTML ?? null,
    };
  });

const ordersCard = (view) =>
  view.tab.evaluate(() => {
    const card = [...document.querySelectorAll('#app > .card')].find(
      (candidate) => candidate.querySelector('.section')?.textContent === 'Incoming orders',
    );
    if (!card) return null;
    return {
      orders: [...card.querySelectorAll('.order')].map((order) => ({
        file: order.querySelector('.mono').textContent,
        badge: order.querySelector('.row > :last-child')?.textContent ?? null,
        badgeClass: order.querySelector('.row > :last-child')?.className ?? null,
        buttons: [...order.querySelectorAll('button')].map((button) => `${button.textContent}${button.disabled ? ' (disabled)' : ''}`),
        note: order.querySelector('input.note')?.id ?? null,
      })),
      empty: card.querySelector(':scope > p.sub:not(.section)')?.textContent ?? null,
    };
  });

const orderButton = (kind, id) => `[data-${kind}="${id}"]`;
const events = (host) => host.cloud.events;

describe('status screen: the status card', () => {
  it('before the first run: "Online", "…", no error and no orders card', async () => {
    const cloud = createFakeCloud({ boundMachineId: 'm1' });
    const queue = cloud.hold('GET /api/bridge/queue');
    const view = await open(createFakeHost({ settings: { ...complete, machineName: trickyMachine }, cloud }));
    assert.deepEqual(await statusCard(view), {
      dot: 'status-dot ok',
      connection: 'Online',
      time: '…',
      machine: `Machine${trickyMachine}`,
      folder: 'Folder/media/usb',
      error: null,
    });
    assert.equal(await ordersCard(view), null);
    assert.equal(await view.tab.textContent('h1 + .sub'), 'Running — you can close this window, I live in the tray.');
    assert.equal(await view.tab.textContent('#sync'), 'Sync now');
    queue.release();
    await settle(view);
  });

  const runs = [
    {
      name: 'queue answered 503',
      route: () => ({ status: 503, body: {} }),
      card: { dot: 'status-dot bad', connection: 'Offline', time: '9:26:53 AM', error: 'queue: HTTP 503 /api/bridge/queue' },
      orders: null,
    },
    {
      name: 'run failed as a whole (queue without items)',
      route: () => ({ status: 200, body: { boundMachineId: 'm1' } }),
      card: { dot: 'status-dot bad', connection: 'Offline', time: '9:26:53 AM', error: null },
      orders: null,
    },
    {
      name: 'empty queue',
      route: undefined,
      card: { dot: 'status-dot ok', connection: 'Online', time: '9:26:53 AM', error: null },
      orders: { orders: [], empty: 'Nothing waiting — paid orders appear here.' },
    },
  ];
  for (const { name, route, card, orders } of runs) {
    it(`${name}: ${card.connection}`, async () => {
      const host = hostWith();
      if (route) host.cloud.routes['GET /api/bridge/queue'] = route;
      const view = await open(host);
      const drawn = await statusCard(view);
      assert.deepEqual(
        { dot: drawn.dot, connection: drawn.connection, time: drawn.time, error: drawn.error },
        card,
      );
      assert.deepEqual(await ordersCard(view), orders);
      if (name === 'queue answered 503') await screenshot(view, 'status-offline');
    });
  }

  it('shows the first three of five errors, in order, as plain text', async () => {
    const names = ['a/1.pes', 'b/2.pes', '<i>c</i>/3.pes', 'd/4.pes', 'e/5.pes'];
    const view = await open(hostWith({ items: names.map((name, n) => item(`i${n}`, name)) }));
    const error = await view.tab.evaluate(() => {
      const line = document.querySelector('#app > .card .error');
      return { lines: line.innerText.split('\n'), breaks: line.querySelectorAll('br').length, other: line.querySelectorAll(':not(br)').length };
    });
    assert.deepEqual(error.lines, [
      'a/1.pes: not a plain file name: has a folder or drive part',
      'b/2.pes: not a plain file name: has a folder or drive part',
      '<i>c</i>/3.pes: not a plain file name: has a folder or drive part',
    ]);
    assert.deepEqual([error.breaks, error.other], [2, 0]);
  });
});

describe('status screen: incoming orders', () => {
  it('shows each order with its badge and buttons, names as typed', async () => {
    const host = hostWith({
      items: [item('1', 'tulip.pes'), item('2', trickyFile, 'failed'), item('3', 'missing.pes'), item('4', 'late.pes', 'failed')],
    });
    host.cloud.routes['GET /api/bridge/items/:id/file'] = ({ id }) =>
      id === '1' || id === '2' ? { status: 200, body: 'stitches' } : { status: 404, body: '' };
    const view = await open(host);
    const sewnProblem = ['Sewn ✓', 'Problem'];
    assert.deepEqual((await ordersCard(view)).orders, [
      { file: 'tulip.pes', badge: 'On machine ✓', badgeClass: 'ok-text', buttons: sewnProblem, note: null },
      { file: trickyFile, badge: 'Problem ⚠', badgeClass: 'warn-text', buttons: sewnProblem, note: null },
      { file: 'missing.pes', badge: 'Sending…', badgeClass: 'sub', buttons: sewnProblem, note: null },
      { file: 'late.pes', badge: 'Problem ⚠', badgeClass: 'warn-text', buttons: sewnProblem, note: null },
    ]);
    const onMachineWeight = await view.tab.evaluate(() => getComputedStyle(document.querySelector('.ok-text')).fontWeight);
    assert.equal(onMachineWeight, '700');
    assert.deepEqual(await buttonsOf(view), [
      ...['1', '2', '3', '4'].flatMap((id) => [[`sewn=${id}`, 'Sewn ✓', 'mini okbtn'], [`problem=${id}`, 'Problem', 'mini warn']]),
      ['sync', 'Sync now', 'secondary'],
    ]);
    await screenshot(view, 'status-orders');
  });

  it('shows an order whose file name is not a text in its JSON form', async () => {
    const view = await open(hostWith({ items: [item('1', { toString: null }), item('2', 'rose.pes')] }));
    assert.deepEqual((await ordersCard(view)).orders.map((order) => [order.file, order.badge]), [
      ['{"toString":null}', 'Sending…'],
      ['rose.pes', 'On machine ✓'],
    ]);
    assert.equal((await statusCard(view)).error, '{"toString":null}: not a plain file name: not a text');
  });

  const counts = [
    { files: 6, blocks: 6, more: null },
    { files: 7, blocks: 6, more: '…and 1 more' },
    { files: 9, blocks: 6, more: '…and 3 more' },
  ];
  for (const { files, blocks, more } of counts) {
    it(`${files} orders: ${blocks} blocks${more ? `, "${more}"` : ', no count line'}`, async () => {
      const items = Array.from({ length: files }, (_, n) => item(`o${n + 1}`, `order-${n + 1}.dst`));
      const view = await open(hostWith({ items }));
      const card = await ordersCard(view);
      assert.deepEqual(
        card.orders.map((order) => order.file),
        items.slice(0, 6).map((entry) => entry.filename),
      );
      const drawn = await view.tab.evaluate(() => {
        const orders = [...document.querySelectorAll('.order')];
        const style = (element) => getComputedStyle(element);
        const countLine = orders.at(-1).parentElement.querySelector(':scope > p.sub:last-child:not(.section)');
        return {
          lastLine: style(orders.at(-1)).borderBottomWidth,
          lastPadding: style(orders.at(-1)).paddingBottom,
          firstLine: `${style(orders[0]).borderBottomWidth} ${style(orders[0]).borderBottomColor}`,
          countLine: countLine?.textContent ?? null,
          buttonsOfSeventh: document.querySelectorAll('[data-sewn="o7"], [data-problem="o7"]').length,
        };
      });
      assert.deepEqual(drawn, {
        lastLine: '0px',
        lastPadding: '2px',
        firstLine: '1px rgb(241, 245, 249)',
        countLine: more,
        buttonsOfSeventh: 0,
      });
    });
  }

  it('"Sewn ✓" disables the order\'s buttons while its event is out, then syncs', async () => {
    const host = hostWith({ items: [item('1', 'tulip.pes'), item('2', 'rose.pes')] });
    const view = await open(host);
    const sent = host.cloud.hold('POST /api/bridge/items/:id/events');
    await press(view, orderButton('sewn', '1'));
    assert.deepEqual(
      (await ordersCard(view)).orders.map((order) => order.buttons),
      [
        ['Sewn ✓ (disabled)', 'Problem (disabled)'],
        ['Sewn ✓', 'Problem'],
      ],
    );
    const runsBefore = queueRequests(host);
    host.cloud.items = [item('2', 'rose.pes')];
    sent.release();
    await settle(view);
    assert.deepEqual(events(host).filter((event) => event.type !== 'loaded'), [{ id: '1', type: 'sewn' }]);
    assert.equal(queueRequests(host), runsBefore + 1);
    assert.equal(host.files.has('/media/usb/tulip.pes'), false, 'the run removed the sewn file');
    assert.deepEqual((await ordersCard(view)).orders.map((order) => order.file), ['rose.pes']);
  });

  it('ignores a failing event: nothing is shown and the buttons come back', async () => {
    const host = hostWith({ items: [item('1', 'tulip.pes')] });
    host.cloud.routes['POST /api/bridge/items/:id/events'] = ({ json }) =>
      json.type === 'loaded' ? { status: 200, body: {} } : { status: 500, body: {} };
    const view = await open(host);
    await press(view, orderButton('sewn', '1'));
    assert.deepEqual((await ordersCard(view)).orders[0].buttons, ['Sewn ✓', 'Problem']);
    assert.equal(await view.tab.locator('#app .error').count(), 0);
  });

  it('"Sync now" starts a run', async () => {
    const host = hostWith();
    const view = await open(host);
    await press(view, '#sync');
    assert.equal(queueRequests(host), 2);
  });
});

describe('status screen: the problem note', () => {
  const twoOrders = () => hostWith({ items: [item('1', 'tulip.pes'), item('2', 'rose.pes')] });
  const focused = (view) => view.tab.evaluate(() => document.activeElement?.id ?? null);

  it('opens the note row with the focus in it, and "Save" sends the trimmed note', async () => {
    const host = twoOrders();
    const view = await open(host);
    await press(view, orderButton('problem', '1'));
    const card = await ordersCard(view);
    assert.deepEqual(card.orders[0], { file: 'tulip.pes', badge: null, badgeClass: null, buttons: ['Save'], note: 'note-1' });
    assert.equal(await view.tab.getAttribute('#note-1', 'placeholder'), 'What went wrong? (optional)');
    assert.equal(await focused(view), 'note-1');
    assert.deepEqual((await buttonsOf(view)).slice(0, 3), [
      ['saveNote=1', 'Save', 'mini warn'],
      ['sewn=2', 'Sewn ✓', 'mini okbtn'],
      ['problem=2', 'Problem', 'mini warn'],
    ]);
    await screenshot(view, 'status-note-row');
    await view.tab.fill('#note-1', '  thread broke  ');
    await press(view, '[data-save-note="1"]');
    assert.deepEqual(events(host).filter((event) => event.type === 'failed'), [{ id: '1', type: 'failed', note: 'thread broke' }]);
    assert.equal(await view.tab.locator('input.note').count(), 0);
  });

  it('"Save" with a blank note sends "failed" without a note', async () => {
    const host = twoOrders();
    const view = await open(host);
    await press(view, orderButton('problem', '2'));
    await view.tab.fill('#note-2', '   ');
    await press(view, '[data-save-note="2"]');
    assert.deepEqual(events(host).filter((event) => event.type === 'failed'), [{ id: '2', type: 'failed' }]);
  });

  it('a second "Problem" while a row is open changes nothing; "Save" reports the first order only', async () => {
    const host = twoOrders();
    const view = await open(host);
    await press(view, orderButton('problem', '1'));
    await view.tab.fill('#note-1', 'hoop slipped');
    const before = await view.tab.innerHTML('#app');
    await press(view, orderButton('problem', '2'));
    assert.equal(await view.tab.innerHTML('#app'), before);
    assert.equal(await view.tab.inputValue('#note-1'), 'hoop slipped');
    assert.notEqual(await focused(view), 'note-1', 'the open row lost nothing');
    assert.equal(await view.tab.evaluate(() => document.activeElement.dataset.problem), '2', 'no input took the focus');
    await press(view, '[data-save-note="1"]');
    assert.deepEqual(events(host).filter((event) => event.type === 'failed'), [{ id: '1', type: 'failed', note: 'hoop slipped' }]);
    assert.equal(await view.tab.locator('input.note').count(), 0, 'the second order\'s row never opens');
    await advance(view, 10000);
    assert.equal(await view.tab.locator('input.note').count(), 0);
  });

  it('keeps the open row through runs, even when the queue no longer lists its order', async () => {
    const host = twoOrders();
    const view = await open(host);
    await press(view, orderButton('problem', '1'));
    await view.tab.fill('#note-1', 'needle broke');
    host.cloud.items = [item('2', 'rose.pes')];
    await advance(view, 10000);
    assert.equal(queueRequests(host), 2);
    assert.equal(await view.tab.inputValue('#note-1'), 'needle broke');
    await press(view, '[data-save-note="1"]');
    assert.deepEqual(events(host).filter((event) => event.type === 'failed'), [{ id: '1', type: 'failed', note: 'needle broke' }]);
    assert.deepEqual((await ordersCard(view)).orders.map((order) => order.file), ['rose.pes']);
  });

  it('survives a visit to the settings screen, with an empty note', async () => {
    const host = twoOrders();
    const view = await open(host);
    await press(view, orderButton('problem', '2'));
    await view.tab.fill('#note-2', 'typed before');
    await press(view, '#menu');
    assert.equal(await shownScreen(view), 'settings');
    await press(view, '#menu');
    assert.equal(await shownScreen(view), 'status');
    const card = await ordersCard(view);
    assert.deepEqual(card.orders.map((order) => order.note), [null, 'note-2']);
    assert.equal(await view.tab.inputValue('#note-2'), '');
  });
});
