import { describe, it, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { createFakeHost, installHost } from './fake-host.js';
import { createFakeCloud, item } from './fake-cloud.js';
import { page } from '../../../page/src/frame/state.js';
import {
  connectScreens,
  startSyncTimer,
  stopSyncTimer,
  syncIntervalMs,
  syncTick,
} from '../../../page/src/engine/tick.js';
import { isSetUp, loadConfig, refusedPairingNotice } from '../../../page/src/engine/settings.js';

const folder = '/media/usb';
const settings = {
  serverUrl: 'https://cloud.test',
  deviceToken: 'tok',
  machineId: 'm1',
  machineName: 'Left',
  machineFormat: 'PES',
  targetDir: folder,
  pairedAt: '2026-01-02T03:04:05.678Z',
  printLabelsHere: true,
};

let host;
let cloud;
let screens;
const previous = { at: new Date(0), result: { written: 0, removed: 0, errors: [] }, offline: false };

beforeEach(() => {
  cloud = createFakeCloud({ items: [item('a', 'a.pes')], boundMachineId: 'm1', pending: ['k1'] });
  host = installHost(createFakeHost({ respond: (request) => cloud.respond(request) }));
  host.fs.dirs.add(folder);
  const { deviceToken, ...inFile } = settings;
  host.store.file = { ...inFile };
  host.store.protected = { deviceToken };
  page.currentConfig = { ...settings };
  page.lastSync = previous;
  screens = { routed: 0, redrawn: 0 };
  connectScreens({ route: () => (screens.routed += 1), renderStatus: () => (screens.redrawn += 1) });
});

const labelRequests = () => host.requests.filter((r) => r.path.includes('label'));
const settingsRemoved = () => host.log.filter((line) => line.startsWith('store delete')).map((line) => line.slice(13));
const flush = () => new Promise((resolve) => setImmediate(resolve));

async function tick() {
  const before = Date.now();
  await syncTick();
  await flush();
  return before;
}

function assertFreshRecord(before, { offline, errors }) {
  assert.ok(page.lastSync !== previous, 'a new record');
  assert.ok(page.lastSync.at instanceof Date && page.lastSync.at.getTime() >= before);
  assert.equal(page.lastSync.offline, offline);
  if (errors) assert.deepEqual(page.lastSync.result.errors, errors);
}

describe('tick: outcomes', () => {
  // The data folder read-only or full: the station says so and is never shown as "Online"
  // until a save has gone through again.
  it('a record that cannot be saved: offline with the reason first, labels still printed', async () => {
    host.store.fail = (op) => (op === 'save' ? 'disk full' : undefined);
    const before = await tick();
    assertFreshRecord(before, { offline: true });
    assert.equal(page.lastSync.result.errors[0], 'Settings could not be saved — disk full');
    assert.deepEqual(page.lastSync.result.files.map((f) => f.onMachine), [false]);
    assert.deepEqual(cloud.printedReports, ['k1']);
    assert.deepEqual(screens, { routed: 0, redrawn: 1 });

    // Nothing changed since, but the next tick saves again, and is online once it could.
    await tick();
    assert.equal(page.lastSync.offline, true, 'the second tick claims nothing either');
    host.store.fail = () => undefined;
    const back = await tick();
    assertFreshRecord(back, { offline: false, errors: [] });
    assert.deepEqual(page.lastSync.result.files.map((f) => f.onMachine), [true]);
  });

  it('queue fetched, bound to this machine: record, labels, redraw', async () => {
    const before = await tick();
    assert.deepEqual(settingsRemoved(), []);
    assertFreshRecord(before, { offline: false, errors: [] });
    assert.deepEqual(Object.keys(page.lastSync), ['at', 'result', 'offline']);
    assert.equal(page.lastSync.result.written, 1);
    assert.deepEqual(cloud.printedReports, ['k1']);
    assert.deepEqual(screens, { routed: 0, redrawn: 1 });
  });

  it('queue fetched without boundMachineId is no rebind', async () => {
    delete cloud.boundMachineId;
    const before = await tick();
    assertFreshRecord(before, { offline: false });
    assert.deepEqual(screens, { routed: 0, redrawn: 1 });
  });

  for (const bound of [null, 'm2']) {
    it(`queue fetched, boundMachineId ${bound}: machine and folder removed, routing, nothing else`, async () => {
      cloud.boundMachineId = bound;
      await tick();
      assert.deepEqual(settingsRemoved(), ['machineId', 'machineName', 'machineFormat', 'targetDir']);
      assert.equal(host.store.saved.deviceToken, undefined);
      assert.equal(host.store.saved.pairedAt, settings.pairedAt);
      assert.equal(page.lastSync, previous);
      assert.deepEqual(labelRequests(), []);
      assert.deepEqual(screens, { routed: 1, redrawn: 0 });
      assert.deepEqual(host.store.saved[`manifest:${folder}`], { a: 'a.pes' }, 'the run\'s folder work stays');
    });
  }

  for (const [name, answer, error] of [
    ['a failing status', { status: 503 }, 'queue: HTTP 503 /api/bridge/queue'],
    ['no connection', { fail: 'Connection refused' }, 'queue: network: Connection refused'],
    ['a time-out', { fail: 'request timed out' }, 'queue: network: request timed out'],
  ]) {
    it(`queue failed with ${name}: offline record, labels still printed behind the error, redraw`, async () => {
      cloud.answer('GET /api/bridge/queue', answer);
      cloud.answer('GET /api/bridge/items/k1/label', { status: 500 });
      const before = await tick();
      assertFreshRecord(before, { offline: true, errors: [error, 'label k1: HTTP 500 label'] });
      assert.deepEqual(screens, { routed: 0, redrawn: 1 });
    });
  }

  it('an order named "queue" whose download fails leaves the station online', async () => {
    cloud.items = [item('q', 'queue')];
    cloud.answer('GET /api/bridge/items/q/file', { status: 404 });
    const before = await tick();
    assertFreshRecord(before, { offline: false, errors: ['queue: HTTP 404 file'] });
  });

  it('an order whose file name is not a text leaves the station online and the others loaded once', async () => {
    cloud.items = [item('o', { toString: null }), item('a', 'a.pes')];
    await tick();
    await tick();
    assert.equal(page.lastSync.offline, false);
    assert.deepEqual(page.lastSync.result.errors, ['{"toString":null}: not a plain file name: not a text']);
    assert.deepEqual(host.store.saved[`manifest:${folder}`], { a: 'a.pes' });
    assert.equal(host.requests.filter((r) => r.path === '/api/bridge/items/a/file').length, 1);
    assert.deepEqual(screens, { routed: 0, redrawn: 2 });
  });

  it('queue answered 401: unpaired, routing, record unchanged, no labels', async () => {
    cloud.answer('GET /api/bridge/queue', { status: 401 });
    await tick();
    assert.deepEqual(settingsRemoved(), ['deviceToken', 'machineId', 'machineName', 'machineFormat', 'targetDir', 'pairedAt']);
    assert.deepEqual(host.store.protected, {});
    assert.equal(page.lastSync, previous);
    assert.deepEqual(labelRequests(), []);
    assert.deepEqual(screens, { routed: 1, redrawn: 0 });
  });

  // Every way a run or its rebind fails as a whole ends the same: a bare offline record.
  const failedRuns = [
    {
      name: 'the queue answer carries no item list',
      arrange: () => cloud.answer('GET /api/bridge/queue', { status: 200, body: '{"boundMachineId":"m1"}' }),
    },
    {
      name: 'the store fails during the rebind',
      arrange: () => {
        cloud.boundMachineId = 'm2';
        host.store.fail = (op, key) => (op === 'delete' && key === 'machineName' ? 'disk full' : undefined);
      },
    },
  ];
  for (const { name, arrange } of failedRuns) {
    it(`run failed as a whole (${name}): {at, offline} only, no labels, redraw`, async () => {
      arrange();
      const before = await tick();
      assert.deepEqual(Object.keys(page.lastSync), ['at', 'offline']);
      assert.ok(page.lastSync.at.getTime() >= before);
      assert.equal(page.lastSync.offline, true);
      assert.deepEqual(labelRequests(), []);
      assert.deepEqual(screens, { routed: 0, redrawn: 1 });
    });
  }

  // A 401 anywhere in the label step: the labels before it stay done, texts gathered before
  // it are dropped, and the record of this tick stays.
  const labelUnauthorized = [
    { at: 'the pending list', key: 'GET /api/bridge/labels/pending', printed: 0, reported: [] },
    { at: 'the third label', key: 'GET /api/bridge/items/k2/label', printed: 1, reported: ['k1'] },
    { at: 'the third label\'s printed report', key: 'POST /api/bridge/items/k2/label/printed', printed: 2, reported: ['k1'] },
  ];
  for (const { at, key, printed, reported } of labelUnauthorized) {
    it(`a 401 on ${at}: unpaired after the labels before it, this tick's record kept`, async () => {
      cloud.pending = ['k0', 'k1', 'k2', 'k3'];
      cloud.answer('GET /api/bridge/items/k0/label', { status: 500 });
      cloud.answer(key, { status: 401 });
      const before = await tick();
      assertFreshRecord(before, { offline: false, errors: [] });
      assert.deepEqual(cloud.printedReports, reported);
      assert.equal(host.printed.length, printed);
      assert.equal(labelRequests().some((r) => r.path.includes('/k3/')), false);
      assert.deepEqual(settingsRemoved(), ['deviceToken', 'machineId', 'machineName', 'machineFormat', 'targetDir', 'pairedAt']);
      assert.deepEqual(screens, { routed: 1, redrawn: 0 });
    });
  }
});

describe('tick: settings in use', () => {
  // Only false switches label printing off; an absent switch, or any other value, is on.
  for (const [value, prints] of [[false, false], ['absent', true], [true, true], ['no', true], [0, true]]) {
    it(`label switch ${JSON.stringify(value)}: ${prints ? 'labels printed' : 'no label request at all'}`, async () => {
      if (value === 'absent') delete page.currentConfig.printLabelsHere;
      else page.currentConfig.printLabelsHere = value;
      await tick();
      assert.equal(labelRequests().length > 0, prints);
      assert.deepEqual(cloud.printedReports, prints ? ['k1'] : []);
      assert.deepEqual(screens, { routed: 0, redrawn: 1 });
    });
  }

  it('a pending list that fails otherwise leaves no trace', async () => {
    cloud.answer('GET /api/bridge/labels/pending', { status: 500 });
    await tick();
    assert.deepEqual(page.lastSync.result.errors, []);
    assert.deepEqual(screens, { routed: 0, redrawn: 1 });
  });

  it('the rebind test compares with the run\'s settings, not a machine changed meanwhile', async () => {
    cloud.answer('GET /api/bridge/queue', () => {
      page.currentConfig = { ...settings, machineId: 'm2' };
      return { status: 200, body: JSON.stringify({ items: [], boundMachineId: 'm1' }) };
    });
    await tick();
    assert.deepEqual(settingsRemoved(), []);
    assert.deepEqual(screens, { routed: 0, redrawn: 1 });
  });

  it('with no machine in the settings, a carried boundMachineId removes the folder too', async () => {
    delete page.currentConfig.machineId;
    await tick();
    assert.deepEqual(settingsRemoved(), ['machineId', 'machineName', 'machineFormat', 'targetDir']);
    assert.equal(screens.routed, 1);
  });

  it('without a folder the run fails as a whole and nothing is asked of the cloud', async () => {
    delete page.currentConfig.targetDir;
    const before = await tick();
    assert.deepEqual(Object.keys(page.lastSync), ['at', 'offline']);
    assert.ok(page.lastSync.at.getTime() >= before);
    assert.deepEqual(host.requests, []);
    assert.deepEqual(screens, { routed: 0, redrawn: 0 }, 'no status screen without a complete setup');
  });

  it('routing during a tick: labels use the settings now in use, and no redraw over a setup step', async () => {
    cloud.answer('GET /api/bridge/queue', () => {
      page.currentConfig = { serverUrl: settings.serverUrl, printLabelsHere: true };
      return { status: 200, body: JSON.stringify({ items: [], boundMachineId: 'm1' }) };
    });
    await tick();
    assert.deepEqual(labelRequests(), []);
    assert.deepEqual(screens, { routed: 0, redrawn: 0 });
  });
});

describe('tick: never two at once', () => {
  it('"Sync now" twice and an order event during a tick give one tick at a time', async () => {
    let release;
    let running = 0;
    let most = 0;
    const queueAnswers = [];
    cloud.answer('GET /api/bridge/queue', async () => {
      running += 1;
      most = Math.max(most, running);
      await new Promise((resolve) => (release = resolve));
      running -= 1;
      queueAnswers.push('answered');
      return { status: 200, body: JSON.stringify({ items: [], boundMachineId: 'm1' }) };
    });

    const first = syncTick();
    await flush();
    const pressed = [syncTick(), syncTick()];
    const orderEvent = (async () => {
      await host.invoke('plugin:http|fetch_send', { rid: await host.invoke('plugin:http|fetch', { method: 'POST', url: 'https://cloud.test/api/bridge/items/a/events', headers: [], body: Buffer.from('{"type":"sewn"}').toString('base64') }) });
      await syncTick();
      return 'done';
    })();
    await flush();
    assert.equal(host.requests.filter((r) => r.path === '/api/bridge/queue').length, 1);

    release();
    await Promise.all([first, ...pressed]);
    assert.equal(await orderEvent, 'done');
    assert.equal(most, 1);
    assert.equal(queueAnswers.length, 1);
    assert.equal(page.tickUnderWay, null);

    // Once it has ended, the next request starts a tick of its own.
    const next = syncTick();
    await flush();
    release();
    await next;
    assert.equal(queueAnswers.length, 2);
  });

  it('the mark is cleared however the tick ends', async () => {
    for (const answer of [{ status: 401 }, { status: 200, body: '{}' }, { status: 200, body: '{"items":[],"boundMachineId":null}' }]) {
      cloud.answer('GET /api/bridge/queue', answer);
      await syncTick();
      assert.equal(page.tickUnderWay, null);
    }
  });

  // The credential store refuses to forget the token: the page must stop using it anyway, or
  // routing finds the setup complete, starts a tick at once and meets the 401 again.
  // The 401 comes a turn of the event loop later, as over the network, so that a loop of ticks
  // shows as a count of requests rather than starving the test.
  const later = (answer) => () => new Promise((resolve) => setImmediate(() => resolve(answer)));
  for (const [at, key] of [
    ['the queue', 'GET /api/bridge/queue'],
    ['a label', 'GET /api/bridge/items/k1/label'],
  ]) {
    it(`a 401 on ${at} while the store cannot forget the token: one request, step 1, the failure told`, async () => {
      cloud.answer(key, later({ status: 401 }));
      host.store.fail = (op) => (op === 'delete' ? 'credential store locked' : undefined);
      let routed = 0;
      // Routing as the frame does it: fresh settings, and a tick at once on a complete setup.
      connectScreens({
        route: async () => {
          routed += 1;
          page.currentConfig = await loadConfig();
          if (isSetUp(page.currentConfig)) syncTick();
        },
        renderStatus: () => {},
      });
      await tick();
      for (let turn = 0; turn < 50; turn += 1) await flush();

      assert.equal(host.requests.filter((r) => r.path === '/api/bridge/queue').length, 1);
      assert.equal(routed, 1);
      assert.equal(host.store.protected.deviceToken, 'tok', 'the store still holds it');
      for (const field of ['deviceToken', 'machineId', 'targetDir', 'pairedAt']) {
        assert.equal(page.currentConfig[field], undefined, field);
        assert.equal((await loadConfig())[field], undefined, field);
      }
      assert.equal(page.currentConfig.serverUrl, settings.serverUrl);
      assert.equal(
        refusedPairingNotice(),
        'Unpaired — but the pairing could not be removed from this computer: credential store locked',
      );

      // A new pairing is used as soon as it is stored; the notice goes with the refused token.
      host.store.fail = () => undefined;
      host.store.protected.deviceToken = 'tok-2';
      assert.equal((await loadConfig()).deviceToken, 'tok-2');
      assert.equal((await loadConfig()).machineId, 'm1');
      assert.equal(refusedPairingNotice(), '');
    });
  }

  it('a 401 whose unpairing the store carries out leaves no notice', async () => {
    cloud.answer('GET /api/bridge/queue', { status: 401 });
    await tick();
    assert.equal(page.currentConfig.deviceToken, undefined);
    assert.equal(refusedPairingNotice(), '');
  });
});

describe('tick: the screens seam', () => {
  it('without connected screens a tick runs to its end and draws nothing', async () => {
    page.screens = null;
    cloud.answer('GET /api/bridge/queue', { status: 401 });
    await tick();
    await syncTick();
    assert.equal(page.tickUnderWay, null);
  });

  it('routes after a 401 and redraws after a normal run through the connected operations', async () => {
    const calls = [];
    connectScreens({ route: () => calls.push('route'), renderStatus: () => calls.push('renderStatus') });
    await tick();
    cloud.answer('GET /api/bridge/queue', { status: 401 });
    await tick();
    assert.deepEqual(calls, ['renderStatus', 'route']);
  });

  it('routing is started without the tick waiting for it', async () => {
    connectScreens({ route: () => new Promise(() => {}), renderStatus: () => {} });
    cloud.answer('GET /api/bridge/queue', { status: 401 });
    await syncTick();
    assert.equal(page.tickUnderWay, null);
  });
});

describe('sync timer', () => {
  // The mocked clock alone drives the timer: each tick it starts is awaited through the tick
  // mark, never started by the test itself.
  async function ticksAfter(t, ms) {
    t.mock.timers.tick(ms);
    await flush();
    if (page.tickUnderWay) await page.tickUnderWay;
  }

  it('ticks at 10,000 ms from its start, not at 9,999; starting again leaves one timer; stopping ends it', async (t) => {
    t.mock.timers.enable({ apis: ['setInterval'] });
    cloud.items = [];
    cloud.pending = [];
    assert.equal(syncIntervalMs, 10000);
    startSyncTimer();
    startSyncTimer();
    assert.notEqual(page.syncTimer, null);
    const queueRequests = () => host.requests.filter((r) => r.path === '/api/bridge/queue').length;

    await ticksAfter(t, 9999);
    assert.equal(queueRequests(), 0);
    await ticksAfter(t, 1);
    assert.equal(queueRequests(), 1);
    assert.equal(screens.redrawn, 1, 'the timer\'s tick ran to its end');
    await ticksAfter(t, 9999);
    assert.equal(queueRequests(), 1);
    await ticksAfter(t, 1);
    assert.equal(queueRequests(), 2);

    stopSyncTimer();
    assert.equal(page.syncTimer, null);
    await ticksAfter(t, 30000);
    assert.equal(queueRequests(), 2);
    stopSyncTimer();
  });
});

describe('tick: the time of the record', () => {
  // The clock moves on while the queue is fetched and again while the labels print: the
  // record's time is the moment the run returned, before the first label.
  it('is taken right after the queue run returns, before the labels print', async (t) => {
    const start = Date.parse('2026-03-14T09:00:00Z');
    t.mock.timers.enable({ apis: ['Date'], now: start });
    cloud.answer('GET /api/bridge/queue', () => {
      t.mock.timers.tick(1000);
      return { status: 200, body: JSON.stringify({ items: [], boundMachineId: 'm1' }) };
    });
    cloud.answer('GET /api/bridge/items/k1/label', () => {
      t.mock.timers.tick(5000);
      return { status: 200, body: 'label k1' };
    });
    await syncTick();
    assert.equal(page.lastSync.at.getTime(), start + 1000);
    assert.deepEqual(cloud.printedReports, ['k1']);
  });

  it('after a run that failed as a whole, is the moment the failure was met', async (t) => {
    const start = Date.parse('2026-03-14T09:00:00Z');
    t.mock.timers.enable({ apis: ['Date'], now: start });
    cloud.answer('GET /api/bridge/queue', () => {
      t.mock.timers.tick(1000);
      return { status: 200, body: '{}' };
    });
    await syncTick();
    assert.deepEqual(page.lastSync, { at: new Date(start + 1000), offline: true });
  });
});
