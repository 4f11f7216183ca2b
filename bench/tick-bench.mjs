// One steady-state synchronisation tick with 100 queued orders already in the machine
// folder, against the replacement cloud on loopback, compared with a minimal client that
// makes the same requests back to back.
//
//   node bench/tick-bench.mjs [--orders 100] [--ticks 50]     (HW_BUILD_DIR picks the build)
//
// Two steady states are measured. "loaded": the cloud has recorded every order as loaded,
// so a tick is one queue request, one existence test per order, the manifest save and the
// pending-labels request. "queued": every order is still "queued" (reset before each tick,
// outside the timing), so the tick also reports each one "loaded" again.
import { mkdtemp, rm, stat } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';
import { parseArgs } from 'node:util';
import { startDevcloud } from '../tests/support/devcloud.js';
import { createNodeHost } from '../tests/page/integration/node-host.js';
import { page } from '../page/src/frame/state.js';
import { loadConfig, saveConfig } from '../page/src/engine/settings.js';
import { syncTick } from '../page/src/engine/tick.js';

const { values } = parseArgs({
  options: { orders: { type: 'string', default: '100' }, ticks: { type: 'string', default: '50' } },
});
const orderCount = Number(values.orders);
const tickCount = Number(values.ticks);

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const percentile = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))];

async function timed(times, prepare, work) {
  const samples = [];
  for (let i = 0; i < times; i += 1) {
    await prepare();
    const start = performance.now();
    await work();
    samples.push(performance.now() - start);
  }
  return samples;
}

const cloud = await startDevcloud();
const folder = await mkdtemp(join(tmpdir(), 'hw-tick-bench-'));
try {
  const { account } = await cloud.control('POST', '/_control/accounts', { name: 'Bench workshop' });
  const { machine } = await cloud.control('POST', '/_control/machines', { accountId: account.id, name: 'Bench', format: 'DST' });
  const { device } = await cloud.control('POST', '/_control/devices', { accountId: account.id, machineId: machine.id });
  const ids = [];
  for (let i = 0; i < orderCount; i += 1) {
    const { item } = await cloud.control('POST', '/_control/items', { machineId: machine.id, filename: `order-${i}.dst`, size: 20000 });
    ids.push(item.id);
  }

  const host = createNodeHost();
  globalThis.window = { hwHost: host };
  page.configStore = null;
  await saveConfig({ serverUrl: cloud.url, deviceToken: device.token, machineId: machine.id, targetDir: folder });
  page.currentConfig = await loadConfig();

  // First tick: downloads every order; from here on the folder is in step.
  await syncTick();
  if (page.lastSync.result?.written !== orderCount) throw new Error(`first tick wrote ${page.lastSync.result?.written}`);

  const requeue = async () => {
    for (const id of ids) await cloud.control('PATCH', `/_control/items/${id}`, { status: 'queued' });
  };
  const nothing = async () => {};
  const auth = { Authorization: `Bearer ${device.token}` };

  // The minimal client: the same requests and existence tests, straight from Node.
  const minimalTick = async (reportLoaded) => {
    const queue = await (await fetch(`${cloud.url}/api/bridge/queue`, { headers: auth })).json();
    for (const { filename } of queue.items) await stat(join(folder, filename));
    if (reportLoaded) {
      for (const { id } of queue.items) {
        const answer = await fetch(`${cloud.url}/api/bridge/items/${id}/events`, {
          method: 'POST',
          headers: { ...auth, 'Content-Type': 'application/json' },
          body: '{"type":"loaded"}',
        });
        await answer.json();
      }
    }
    await (await fetch(`${cloud.url}/api/bridge/labels/pending`, { headers: auth })).json();
  };

  const rows = [];
  for (const [state, prepare, reportLoaded] of [
    ['loaded', nothing, false],
    ['queued', requeue, true],
  ]) {
    const requestsBefore = host.stats.requests;
    const engine = await timed(tickCount, prepare, () => syncTick());
    const requestsPerTick = (host.stats.requests - requestsBefore) / tickCount;
    if (page.lastSync.result.errors.length > 0) throw new Error(page.lastSync.result.errors[0]);
    const minimal = await timed(tickCount, prepare, () => minimalTick(reportLoaded));
    rows.push({
      state,
      requestsPerTick,
      engineMedianMs: median(engine),
      engineP95Ms: percentile(engine, 0.95),
      minimalMedianMs: median(minimal),
      ratio: median(engine) / median(minimal),
    });
  }

  console.log(`tick with ${orderCount} orders on the machine, ${tickCount} ticks each, loopback`);
  console.log('state   requests/tick  tick median  tick p95  minimal median  ratio');
  for (const r of rows) {
    console.log(
      `${r.state.padEnd(7)} ${String(r.requestsPerTick).padStart(13)} ${r.engineMedianMs.toFixed(2).padStart(9)} ms ${r.engineP95Ms
        .toFixed(2)
        .padStart(6)} ms ${r.minimalMedianMs.toFixed(2).padStart(11)} ms ${r.ratio.toFixed(2).padStart(6)}`,
    );
  }
} finally {
  await cloud.stop();
  await rm(folder, { recursive: true, force: true });
}
