// The host services the screens use besides the store and the HTTP client.
import { invoke, openChannel } from './channel.js';

export const hostName = () => invoke('plugin:os|hostname', {});
export const appVersion = () => invoke('plugin:app|version', {});
export const pickFolder = (title) =>
  invoke('plugin:dialog|open', { options: { directory: true, multiple: false, title } });
export const openPath = (path) => invoke('plugin:opener|open_path', { path });
export const restartApp = () => invoke('plugin:process|restart', {});
export const checkForUpdate = () => invoke('plugin:updater|check', {});

/** Downloads and installs the update found by a check; onEvent gets each progress event. */
export function downloadAndInstall(rid, onEvent) {
  return invoke('plugin:updater|download_and_install', { rid, onEvent: openChannel(onEvent) });
}
