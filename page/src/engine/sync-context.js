// Everything one synchronisation run does outside itself: three cloud calls, three folder
// operations and the folder's manifest. The run decides; the context carries out.
import * as native from '../host/native.js';
import { downloadItemFile, fetchQueue, postItemEvent } from './api.js';
import { dirExists, joinPath, refusalOf } from './folder.js';
import { getConfigStore, manifestKey, readSetting, saveStore, settingsUnsaved } from './settings.js';

export function createSyncContext(config) {
  const folder = config?.targetDir;
  if (!folder) throw new Error('no machine folder');

  // Only plain names reach a native command, so a run never touches anything outside the
  // folder whatever the queue or an edited manifest says.
  const inFolder = (name) => {
    const refusal = refusalOf(name);
    if (refusal) throw new Error(refusal);
    return joinPath(folder, name);
  };

  return {
    folder,
    reachable: () => dirExists(folder),
    api: {
      queue: () => fetchQueue(config),
      file: (id) => downloadItemFile(config, id),
      loaded: async (id) => {
        await postItemEvent(config, id, 'loaded');
      },
    },
    fs: {
      write: async (name, bytes) => {
        await native.writeFile(inFolder(name), bytes);
      },
      remove: async (name) => {
        await native.removeFile(inFolder(name));
      },
      exists: async (name) => (await native.fileExists(inFolder(name))) === true,
    },
    manifest: {
      load: async () => (await readSetting(await getConfigStore(), manifestKey(folder))) ?? {},
      save: async (manifest) => {
        const store = await getConfigStore();
        await store.set(manifestKey(folder), manifest);
        await saveStore(store);
      },
      // Whether the settings file lags behind the store: an earlier save failed.
      unsaved: () => settingsUnsaved(),
    },
  };
}
