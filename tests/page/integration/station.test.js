// Real ticks against the replacement cloud over loopback HTTP, with the Node host doing the
// host's work on a real temporary folder. One station's life, in order.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, readFile, readdir, rename, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startDevcloud } from '../../support/devcloud.js';
import { createNodeHost } from './node-host.js';
import { installHost } from '../engine/fake-host.js';
import { page } from '../../../page/src/frame/state.js';
import {
  bindMachine,
  connectScreens,
  createMachine,
  listMachines,
  loadConfig,
  pairDevice,
  postItemEvent,
  saveConfig,
  syncTick,
} from '../../../page/src/engine/index.js';

const designBytes = (label) => Buffer.from(`#PES0001 ${label} stitches`);

describe('a station against the replacement cloud', () => {
  let cloud;
  let host;
  let folder;
  let account;
  let machine;
  let routed = 0;
  let redrawn = 0;
  const items = {};

  const tick = async () => {
    page.currentConfig = await loadConfig();
    await syncTick();
  };
  const inFolder = async () => (await readdir(folder)).sort();
  const device = async () => (await cloud.control('GET', '/_control/state')).accounts[0].devices[0];

  before(async () => {
    cloud = await startDevcloud();
    folder = await mkdtemp(join(tmpdir(), 'hw-station-'));
    host = installHost(createNodeHost({ requestTimeoutMs: 500 }));
    connectScreens({ route: () => (routed += 1), renderStatus: () => (redrawn += 1) });
    ({ account } = await cloud.control('POST', '/_control/accounts', { name: 'Workshop' }));
    await saveConfig({ serverUrl: cloud.url });
  });

  after(async () => {
    await cloud?.stop();
    if (folder) await rm(folder, { recursive: true, force: true });
  });

  it('pairs with a typed code and keeps the token out of the settings file', async () => {
    const { code } = await cloud.control('POST', '/_control/pairing-codes', { accountId: account.id });
    const token = await pairDevice(await loadConfig(), `  ${code.toLowerCase()} \n`);
    assert.equal(typeof token, 'string');
    await saveConfig({ deviceToken: token, pairedAt: new Date().toISOString() });
    assert.equal(host.store.protected.deviceToken, token);
    assert.equal(Object.hasOwn(host.store.file, 'deviceToken'), false);
    assert.equal((await device()).token, token);
  });

  it('creates, lists and binds a machine', async () => {
    const config = await loadConfig();
    ({ machine } = await createMachine(config, 'Left machine', 'PES'));
    const { machines } = await listMachines(config);
    assert.deepEqual(machines.map((m) => m.id), [machine.id]);
    await bindMachine(config, machine.id);
    await saveConfig({ machineId: machine.id, machineName: machine.name, machineFormat: machine.format });
    assert.equal((await device()).boundMachineId, machine.id);
  });

  it('syncs three orders into the folder and reports them loaded', async () => {
    for (const name of ['rose', 'tulip', 'lily']) {
      const { item } = await cloud.control('POST', '/_control/items', {
        machineId: machine.id,
        filename: `${name}.pes`,
        contentBase64: designBytes(name).toString('base64'),
      });
      items[name] = item.id;
    }
    await saveConfig({ targetDir: folder });
    await tick();
    assert.deepEqual(page.lastSync.result.errors, []);
    assert.equal(page.lastSync.result.written, 3);
    assert.equal(page.lastSync.offline, false);
    assert.deepEqual(await inFolder(), ['lily.pes', 'rose.pes', 'tulip.pes']);
    assert.deepEqual(await readFile(join(folder, 'rose.pes')), designBytes('rose'));
    const { events } = await cloud.control('GET', '/_control/events');
    assert.deepEqual(events.map((e) => e.type), ['loaded', 'loaded', 'loaded']);
    assert.equal(redrawn, 1);
  });

  it('removes a sewn order\'s file at the next tick', async () => {
    await postItemEvent(await loadConfig(), items.rose, 'sewn');
    await tick();
    assert.equal(page.lastSync.result.removed, 1);
    assert.equal(page.lastSync.result.written, 0);
    assert.deepEqual(await inFolder(), ['lily.pes', 'tulip.pes']);
  });

  it('prints a pending label after the run and reports it printed', async () => {
    const pdf = Buffer.from('%PDF-1.4 kiosk label');
    await cloud.control('POST', '/_control/labels/pending', { itemId: items.tulip, pdfBase64: pdf.toString('base64') });
    await tick();
    assert.deepEqual(page.lastSync.result.errors, []);
    assert.deepEqual(host.printed.map((p) => Buffer.from(p.bytes)), [pdf]);
    const state = await cloud.control('GET', '/_control/state');
    assert.deepEqual(state.accounts[0].pendingLabels, []);
  });

  it('keeps the files of orders sewn while the flash drive was away, and removes them once it is back', async () => {
    const away = `${folder}-at-the-machine`;
    await rename(folder, away);
    await postItemEvent(await loadConfig(), items.tulip, 'sewn');
    await tick();
    assert.equal(page.lastSync.result.removed, 0);
    assert.deepEqual(page.lastSync.result.errors, ['remove tulip.pes: folder not reachable']);

    await rename(away, folder);
    const downloadsBefore = (await cloud.control('GET', '/_control/requests')).requests.filter((r) => r.path?.endsWith('/file')).length;
    await tick();
    assert.deepEqual(page.lastSync.result.errors, []);
    assert.equal(page.lastSync.result.removed, 1);
    assert.equal(page.lastSync.result.written, 0);
    assert.deepEqual(await inFolder(), ['lily.pes']);
    const downloadsAfter = (await cloud.control('GET', '/_control/requests')).requests.filter((r) => r.path?.endsWith('/file')).length;
    assert.equal(downloadsAfter, downloadsBefore);
  });

  it('a queue request that never answers ends the tick as offline', async () => {
    const { fault } = await cloud.control('POST', '/_control/faults', { path: '/api/bridge/queue', action: 'hang' });
    await tick();
    await cloud.control('DELETE', `/_control/faults/${fault.id}`);
    assert.equal(page.lastSync.offline, true);
    assert.deepEqual(page.lastSync.result.errors, ['queue: network: request timed out']);
    assert.equal(page.tickUnderWay, null);
  });

  it('a rebind on the cloud drops the machine and the folder and hands over to routing', async () => {
    const { machine: other } = await cloud.control('POST', '/_control/machines', { accountId: account.id, name: 'Right', format: 'DST' });
    await cloud.control('PATCH', `/_control/devices/${(await device()).id}`, { boundMachineId: other.id });
    const routedBefore = routed;
    const recordBefore = page.lastSync;
    await tick();
    const config = await loadConfig();
    assert.equal(config.machineId, undefined);
    assert.equal(config.targetDir, undefined);
    assert.equal(typeof config.deviceToken, 'string');
    assert.equal(page.lastSync, recordBefore);
    assert.equal(routed, routedBefore + 1);
    // The run's folder work stands: the other machine's queue is empty, so lily left it.
    assert.deepEqual(await inFolder(), []);

    await bindMachine(config, machine.id);
    await saveConfig({ machineId: machine.id, machineName: machine.name, machineFormat: machine.format, targetDir: folder });
    await tick();
    assert.deepEqual(await inFolder(), ['lily.pes']);
  });

  it('a revoked token unpairs the computer at the next tick', async () => {
    const token = (await loadConfig()).deviceToken;
    await cloud.control('POST', '/_control/revoke', { deviceToken: token });
    const routedBefore = routed;
    await tick();
    const config = await loadConfig();
    for (const field of ['deviceToken', 'machineId', 'machineName', 'machineFormat', 'targetDir', 'pairedAt']) {
      assert.equal(config[field], undefined, field);
    }
    assert.equal(config.serverUrl, cloud.url);
    assert.deepEqual(host.store.protected, {});
    assert.deepEqual(host.store.file[`manifest:${folder}`], { [items.lily]: 'lily.pes' });
    assert.equal(routed, routedBefore + 1);
  });
});
