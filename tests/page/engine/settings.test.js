import { describe, it, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { createFakeHost, installHost } from './fake-host.js';
import {
  countManifestFiles,
  defaultServerUrl,
  getConfigStore,
  loadConfig,
  readConfig,
  saveConfig,
  unpairDevice,
} from '../../../page/src/engine/settings.js';

let host;
beforeEach(() => {
  host = installHost(createFakeHost());
});

const fullySetUp = {
  serverUrl: 'http://localhost:3030',
  machineId: 'm1',
  machineName: 'Brother',
  machineFormat: 'PES',
  targetDir: 'E:\\',
  pairedAt: '2026-01-02T03:04:05.678Z',
  printerName: 'Label Printer',
  printLabelsHere: false,
  'manifest:E:\\': { a: 'a.pes' },
};

describe('settings store', () => {
  it('opens config.json once, with the token as a protected key', async () => {
    const first = await getConfigStore();
    const second = await getConfigStore();
    assert.equal(first, second);
    assert.deepEqual(host.store.opened, [
      { path: 'config.json', options: { autoSave: true, protectedKeys: ['deviceToken'] } },
    ]);
  });

  it('opens again after a failed opening', async () => {
    host.store.fail = (op) => (op === 'load' ? 'store unavailable' : undefined);
    await assert.rejects(getConfigStore(), (failure) => failure === 'store unavailable');
    host.store.fail = () => undefined;
    await getConfigStore();
    assert.equal(host.store.opened.length, 1);
  });
});

describe('loadConfig', () => {
  it('gives the defaults on an empty store, reading the nine keys in order and writing nothing', async () => {
    assert.deepEqual(await loadConfig(), { serverUrl: defaultServerUrl, printLabelsHere: true });
    assert.deepEqual(host.log, [
      'store load',
      ...['serverUrl', 'deviceToken', 'machineId', 'machineName', 'machineFormat', 'targetDir', 'pairedAt', 'printerName', 'printLabelsHere'].map(
        (key) => `store get ${key}`,
      ),
    ]);
    assert.equal(host.store.saves, 0);
  });

  const cases = [
    { name: 'null server address and label switch', file: { serverUrl: null, printLabelsHere: null }, expect: { serverUrl: defaultServerUrl, printLabelsHere: true } },
    { name: 'label switch off', file: { printLabelsHere: false }, expect: { serverUrl: defaultServerUrl, printLabelsHere: false } },
    { name: 'a null field reads as absent', file: { machineId: null, targetDir: 'D:\\Designs' }, expect: { serverUrl: defaultServerUrl, targetDir: 'D:\\Designs', printLabelsHere: true } },
    { name: 'values are taken as stored', file: { printLabelsHere: 'no', machineId: 7 }, expect: { serverUrl: defaultServerUrl, machineId: 7, printLabelsHere: 'no' } },
  ];
  for (const { name, file, expect } of cases) {
    it(name, async () => {
      host.store.file = file;
      assert.deepEqual(await loadConfig(), expect);
    });
  }

  it('builds a fresh record in field order at every call', async () => {
    host.store.file = { ...fullySetUp };
    host.store.protected = { deviceToken: 'secret' };
    const first = await loadConfig();
    assert.deepEqual(Object.keys(first), ['serverUrl', 'deviceToken', 'machineId', 'machineName', 'machineFormat', 'targetDir', 'pairedAt', 'printerName', 'printLabelsHere']);
    first.machineId = 'changed';
    assert.equal((await loadConfig()).machineId, 'm1');
  });
});

describe('readConfig', () => {
  it('stops at the first failing read and keeps the fields read before it', async () => {
    host.store.file = { ...fullySetUp };
    host.store.protected = { deviceToken: 'secret' };
    host.store.fail = (op, key) => (op === 'get' && key === 'machineId' ? 'keyring locked' : undefined);
    assert.deepEqual(await readConfig(), {
      config: { serverUrl: 'http://localhost:3030', deviceToken: 'secret' },
      failed: true,
      failure: 'keyring locked',
      failedAt: 'machineId',
    });
    assert.equal(host.log.at(-1), 'store get machineId', 'nothing is read after the failure');
    await assert.rejects(loadConfig(), (failure) => failure === 'keyring locked');
  });

  it('makes up no server address when the store cannot be opened', async () => {
    host.store.fail = (op) => (op === 'load' ? 'store unavailable' : undefined);
    assert.deepEqual(await readConfig(), { config: {}, failed: true, failure: 'store unavailable', failedAt: undefined });
  });

  it('gives loadConfig\'s record when every read answers', async () => {
    host.store.file = { ...fullySetUp };
    assert.deepEqual(await readConfig(), { config: await loadConfig(), failed: false, failure: undefined, failedAt: undefined });
  });
});

describe('saveConfig', () => {
  it('applies the fields in the caller\'s order, deletes those without a value, then saves once', async () => {
    host.store.file = { printerName: 'Office', targetDir: 'E:\\' };
    await saveConfig({ machineId: 'm2', printerName: undefined, machineFormat: null });
    assert.deepEqual(host.log.slice(1), ['store set machineId', 'store delete printerName', 'store set machineFormat', 'store save']);
    assert.deepEqual(host.store.saved, { targetDir: 'E:\\', machineId: 'm2', machineFormat: null });
  });

  it('only saves when given no field', async () => {
    await saveConfig({});
    assert.deepEqual(host.log, ['store load', 'store save']);
  });

  it('removing the machine keeps the folder and its manifest', async () => {
    host.store.file = { ...fullySetUp };
    await saveConfig({ machineId: undefined, machineName: undefined, machineFormat: undefined });
    assert.equal(host.store.saved.targetDir, 'E:\\');
    assert.deepEqual(host.store.saved['manifest:E:\\'], { a: 'a.pes' });
  });

  it('passes a store failure on unchanged, keeping the keys changed before it', async () => {
    host.store.fail = (op, key) => (op === 'set' && key === 'machineName' ? 'disk full' : undefined);
    await assert.rejects(saveConfig({ machineId: 'm1', machineName: 'x' }), (failure) => failure === 'disk full');
    assert.equal(host.store.file.machineId, 'm1');
    assert.equal(host.store.saves, 0);
  });
});

describe('device token', () => {
  it('goes to the protected storage, never into the file, and drops a clear-text copy', async () => {
    host.store.file = { deviceToken: 'old clear text' };
    await saveConfig({ deviceToken: 'fresh', pairedAt: '2026-01-02T03:04:05.678Z' });
    assert.deepEqual(host.store.saved, { pairedAt: '2026-01-02T03:04:05.678Z' });
    assert.equal(host.store.protected.deviceToken, 'fresh');
    assert.equal((await loadConfig()).deviceToken, 'fresh');
  });

  it('is still read from the clear text of an older file, and unpairing removes it there', async () => {
    host.store.file = { deviceToken: 'old clear text' };
    assert.equal((await loadConfig()).deviceToken, 'old clear text');
    await unpairDevice();
    assert.equal(Object.hasOwn(host.store.saved, 'deviceToken'), false);
    assert.equal((await loadConfig()).deviceToken, undefined);
  });
});

describe('unpairDevice', () => {
  it('deletes the six pairing keys in order with one save and keeps the rest', async () => {
    host.store.file = { ...fullySetUp };
    host.store.protected = { deviceToken: 'secret' };
    await unpairDevice();
    assert.deepEqual(host.log.slice(1), [
      ...['deviceToken', 'machineId', 'machineName', 'machineFormat', 'targetDir', 'pairedAt'].map((key) => `store delete ${key}`),
      'store save',
    ]);
    assert.deepEqual(host.store.saved, {
      serverUrl: 'http://localhost:3030',
      printerName: 'Label Printer',
      printLabelsHere: false,
      'manifest:E:\\': { a: 'a.pes' },
    });
    assert.deepEqual(host.store.protected, {});
  });
});

describe('countManifestFiles', () => {
  const cases = [
    { name: 'no folder', config: {}, stored: { 'manifest:': { a: 'a' } }, expect: 0, touchesStore: false },
    { name: 'empty folder text', config: { targetDir: '' }, stored: {}, expect: 0, touchesStore: false },
    { name: 'no manifest yet', config: { targetDir: 'E:\\' }, stored: {}, expect: 0, touchesStore: true },
    { name: 'a null manifest', config: { targetDir: 'E:\\' }, stored: { 'manifest:E:\\': null }, expect: 0, touchesStore: true },
    { name: 'recorded orders', config: { targetDir: 'E:\\' }, stored: { 'manifest:E:\\': { a: 'a.pes', b: 'b.pes' } }, expect: 2, touchesStore: true },
    { name: 'the same folder written another way', config: { targetDir: 'E:\\x\\' }, stored: { 'manifest:E:\\x': { a: 'a.pes' } }, expect: 0, touchesStore: true },
  ];
  for (const { name, config, stored, expect, touchesStore } of cases) {
    it(name, async () => {
      host.store.file = stored;
      assert.equal(await countManifestFiles(config), expect);
      assert.equal(host.log.length > 0, touchesStore);
    });
  }
});
