// The bridge settings: one store file, one key per field, plus one manifest key per
// machine folder. The device token is a protected key of the store, so the host keeps it
// in the OS credential store and only ever reads a clear-text copy left by older files.
import { page } from '../frame/state.js';
import { openStore } from '../host/store.js';
import { defaultServerUrl } from './server.js';
import { errorText } from './errors.js';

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

/**
 * Reads the settings as far as the store answers: → {config, failed, failure, failedAt}. The
 * reads stop at the first failing step; the record then holds the fields read before it (a
 * field not reached takes no default, so no server address is made up), `failed` is true,
 * `failure` is what the store failed with and `failedAt` the field whose read failed (none
 * when the store could not be opened). Otherwise the record is the one `loadConfig` gives.
 */
export async function readConfig() {
  const config = {};
  let failedAt;
  try {
    const store = await getConfigStore();
    for (const field of settingsFields) {
      failedAt = field;
      const value = await readSetting(store, field);
      if (value !== undefined) config[field] = value;
      else if (field === 'serverUrl') config.serverUrl = defaultServerUrl;
      else if (field === 'printLabelsHere') config.printLabelsHere = true;
    }
  } catch (failure) {
    return { config: withoutRefusedPairing(config), failed: true, failure, failedAt };
  }
  return { config: withoutRefusedPairing(config), failed: false, failure: undefined, failedAt: undefined };
}

export async function loadConfig() {
  const { config, failed, failure } = await readConfig();
  if (failed) throw failure;
  return config;
}

export const settingsNotSavedMessage = (failure) => `Settings could not be saved — ${errorText(failure)}`;

/**
 * Writes the whole store to the settings file, and keeps whether it reached it: a failure
 * stays on record until a later save succeeds (see settingsUnsaved).
 */
export async function saveStore(store) {
  try {
    await store.save();
  } catch (failure) {
    page.unsavedSettings = { failure };
    throw failure;
  }
  page.unsavedSettings = null;
}

/** True while the last save of the settings store failed and none has succeeded since. */
export const settingsUnsaved = () => page.unsavedSettings !== null && page.unsavedSettings !== undefined;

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
  await saveStore(store);
}

// What unpairing removes, in this order; the server address, the printer choice, the label
// switch and every folder manifest stay.
const pairingFields = ['deviceToken', 'machineId', 'machineName', 'machineFormat', 'targetDir', 'pairedAt'];

const withoutPairing = (config) =>
  Object.fromEntries(Object.entries(config ?? {}).filter(([field]) => !pairingFields.includes(field)));

export function unpairDevice() {
  return saveConfig(Object.fromEntries(pairingFields.map((field) => [field, undefined])));
}

/**
 * Unpairs after the cloud refused `token` (a 401). The page stops using the token whatever
 * the store answers: the settings in use lose the pairing at once, and while the store still
 * holds that token (it failed to forget it) every read leaves the pairing out, so routing
 * shows step 1 rather than starting a run that meets the 401 again. Never fails.
 */
export async function forgetPairing(token) {
  page.currentConfig = page.currentConfig && withoutPairing(page.currentConfig);
  try {
    await unpairDevice();
  } catch (failure) {
    if (token) page.refusedPairing = { token, failure: errorText(failure) };
  }
}

// The refusal lasts as long as the store still holds the refused token.
function withoutRefusedPairing(config) {
  const refused = page.refusedPairing;
  if (!refused) return config;
  if (config.deviceToken === refused.token) return withoutPairing(config);
  page.refusedPairing = null;
  return config;
}

/** What step 1 says while the store keeps a pairing that the cloud refused, else "". */
export function refusedPairingNotice() {
  const refused = page.refusedPairing;
  return refused ? `Unpaired — but the pairing could not be removed from this computer: ${refused.failure}` : '';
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
