// The bridge settings: one store file, one key per field, plus one manifest key per
// machine folder. The device token is a protected key of the store, so the host keeps it
// in the OS credential store and only ever reads a clear-text copy left by older files.
import { page } from '../frame/state.js';
import { openStore } from '../host/store.js';
import { defaultServerUrl } from './server.js';

export { defaultServerUrl };

export const settingsFields = [
  'serverUrl',
  'deviceToken',
  'machineId',
  'machineName',
  'machineFormat',
  'targetDir',
  'pairedAt',
  'printerName',
  'printLabelsHere',
];

const storeFile = 'config.json';
const storeOptions = { autoSave: true, protectedKeys: ['deviceToken'] };

export const manifestKey = (targetDir) => `manifest:${targetDir}`;

export async function getConfigStore() {
  if (page.configStore) return page.configStore;
  const store = await openStore(storeFile, storeOptions);
  page.configStore = store;
  return store;
}

/** Reads a key; absent and null both come back as undefined. */
export async function readSetting(store, key) {
  const { value, exists } = await store.get(key);
  return exists && value !== null ? value : undefined;
}

export async function loadConfig() {
  const store = await getConfigStore();
  const config = {};
  for (const field of settingsFields) {
    const value = await readSetting(store, field);
    if (value !== undefined) config[field] = value;
    else if (field === 'serverUrl') config.serverUrl = defaultServerUrl;
    else if (field === 'printLabelsHere') config.printLabelsHere = true;
  }
  return config;
}

/**
 * Applies the changes in the order the caller lists them: a field whose value is undefined
 * is deleted, any other value (null included) is set as it is. One save at the end.
 */
export async function saveConfig(changes) {
  const store = await getConfigStore();
  for (const [key, value] of Object.entries(changes)) {
    if (value === undefined) await store.delete(key);
    else await store.set(key, value);
  }
  await store.save();
}

export function unpairDevice() {
  return saveConfig({
    deviceToken: undefined,
    machineId: undefined,
    machineName: undefined,
    machineFormat: undefined,
    targetDir: undefined,
    pairedAt: undefined,
  });
}

/** Where the host keeps the device token (the credential store, or the file it fell back to). */
export async function tokenLocation() {
  const store = await getConfigStore();
  return store.secretLocation('deviceToken');
}

export async function countManifestFiles(config) {
  if (!config?.targetDir) return 0;
  const store = await getConfigStore();
  const manifest = await readSetting(store, manifestKey(config.targetDir));
  return manifest === undefined ? 0 : Object.keys(manifest).length;
}

/** True when the settings hold a device token, a machine and a folder. */
export function isSetUp(config) {
  return Boolean(config?.deviceToken && config.machineId && config.targetDir);
}
