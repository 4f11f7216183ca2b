// Client of the host's key-value store. A store is a plain record of its operations bound
// to the host's id for the opened file.
import { invoke } from './channel.js';

export async function openStore(path, options) {
  const rid = await invoke('plugin:store|load', { path, options });
  return {
    rid,
    /** → {value, exists}: a stored null is a value, a missing key is not. */
    async get(key) {
      const [value, exists] = await invoke('plugin:store|get', { rid, key });
      return { value, exists: Boolean(exists) };
    },
    set: (key, value) => invoke('plugin:store|set', { rid, key, value }),
    delete: (key) => invoke('plugin:store|delete', { rid, key }),
    save: () => invoke('plugin:store|save', { rid }),
    /** Where the host keeps a protected key's value: a text for support, never the value. */
    secretLocation: (key) => invoke('plugin:store|secret_location', { rid, key }),
  };
}
