// The host's settings store held in memory, for the test hosts that stand in for the real
// one: `file` is what config.json would hold, `protected` what the OS credential store
// holds. Protected keys behave as the real host's do: read from the credential store first,
// written only there, and deleted from both places. `fail(operation, key)` returning a text
// makes that operation fail with it, as a broken file or a locked credential store would;
// `saved` is the file as the last save left it; `secretPlace` is where the host says
// they are kept.
export function createMemoryStore(protectedKeys = []) {
  return { file: {}, protected: {}, protectedKeys, saves: 0, saved: undefined, opened: [], fail: () => undefined, secretPlace: 'system credential store' };
}

function failIf(text) {
  if (text !== undefined) throw text;
}

export function memoryStoreCommands(store) {
  return {
    'plugin:store|load': ({ path, options } = {}) => {
      failIf(store.fail('load'));
      store.opened.push({ path, options });
      store.protectedKeys = options?.protectedKeys ?? [];
      return 1;
    },
    'plugin:store|get': ({ key }) => {
      failIf(store.fail('get', key));
      if (store.protectedKeys.includes(key) && Object.hasOwn(store.protected, key)) {
        return [store.protected[key], true];
      }
      return Object.hasOwn(store.file, key) ? [store.file[key], true] : [null, false];
    },
    'plugin:store|set': ({ key, value }) => {
      failIf(store.fail('set', key));
      if (store.protectedKeys.includes(key)) {
        store.protected[key] = value;
        delete store.file[key];
      } else {
        store.file[key] = structuredClone(value);
      }
      return null;
    },
    'plugin:store|delete': ({ key }) => {
      failIf(store.fail('delete', key));
      const existed = Object.hasOwn(store.file, key) || Object.hasOwn(store.protected, key);
      delete store.file[key];
      delete store.protected[key];
      return existed;
    },
    'plugin:store|save': () => {
      failIf(store.fail('save'));
      store.saves += 1;
      store.saved = structuredClone(store.file);
      return null;
    },
    'plugin:store|secret_location': ({ key }) => {
      if (!store.protectedKeys.includes(key)) throw `not a protected key: ${key}`;
      return store.secretPlace;
    },
  };
}
