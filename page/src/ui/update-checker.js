// Checks for a newer version and, when one is offered, downloads and installs it at once and
// has the host restart the program. Every outcome reaches the screens as an update state.
import { page } from '../frame/state.js';
import { errorText } from '../engine/index.js';
import { checkForUpdate, downloadAndInstall, restartApp } from '../host/services.js';
import { getUpdateState, setUpdateState } from './update-state.js';

export const updateCheckIntervalMs = 6 * 60 * 60 * 1000;

// While one of these holds, a check asked for is dropped rather than queued: the station
// must never download or install twice side by side.
const underWay = new Set(['checking', 'updating', 'installing']);

/** One check, with download, installation and restart; never fails. */
export async function checkForUpdates() {
  if (underWay.has(getUpdateState().kind)) return;
  setUpdateState({ kind: 'checking' });
  try {
    const update = await checkForUpdate();
    if (!update) {
      setUpdateState({ kind: 'current', checkedAt: new Date() });
      return;
    }
    await installUpdate(update);
    await restartApp();
  } catch (failure) {
    setUpdateState({ kind: 'failed', message: errorText(failure), checkedAt: new Date() });
  }
}

async function installUpdate({ rid, version }) {
  let downloaded = 0;
  let total = null;
  // Events that straggle in after the download settled must not turn a failure back into
  // a download that would then hold off every later check.
  let settled = false;
  const onEvent = (message) => {
    if (settled) return;
    switch (message?.event) {
      case 'Started':
        total = message.data?.contentLength ?? null;
        setUpdateState({ kind: 'updating', version, downloaded: 0, total });
        break;
      case 'Progress':
        downloaded += message.data?.chunkLength ?? 0;
        setUpdateState({ kind: 'updating', version, downloaded, total });
        break;
      case 'Finished':
        setUpdateState({ kind: 'installing', version });
        break;
      default:
        break;
    }
  };
  setUpdateState({ kind: 'updating', version, downloaded: 0 });
  try {
    await downloadAndInstall(rid, onEvent);
  } finally {
    settled = true;
  }
}

/**
 * One check at once, then one every six hours counted from this moment. The timer is never
 * stopped or moved: a check from the settings screen runs beside its schedule.
 */
export function startUpdateChecker() {
  checkForUpdates();
  page.updateTimer = setInterval(() => {
    checkForUpdates();
  }, updateCheckIntervalMs);
}
