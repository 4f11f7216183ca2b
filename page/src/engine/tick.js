// The synchronisation tick: one run, then the rebind test, the last-sync record, the
// labels, and the hand-over to the screens. The screens register their two operations
// through connectScreens; the engine never imports screen modules.
import { page } from '../frame/state.js';
import { UnauthorizedError } from './errors.js';
import { printPendingLabels } from './labels.js';
import { forgetPairing, isSetUp, saveConfig, settingsUnsaved } from './settings.js';
import { createSyncContext } from './sync-context.js';
import { syncQueue } from './sync-run.js';

export const syncIntervalMs = 10000;

const noScreens = { route: () => {}, renderStatus: () => {} };

/** Called once by the page frame with its routing pass and the status screen's redraw. */
export function connectScreens({ route, renderStatus }) {
  page.screens = { route, renderStatus };
}

const screens = () => page.screens ?? noScreens;

// Routing is started, never awaited: it stops the timer and may start a tick of its own.
function startRouting() {
  Promise.resolve()
    .then(() => screens().route())
    .catch(() => {});
}

export function startSyncTimer() {
  stopSyncTimer();
  page.syncTimer = setInterval(() => {
    syncTick();
  }, syncIntervalMs);
}

export function stopSyncTimer() {
  if (page.syncTimer !== null && page.syncTimer !== undefined) clearInterval(page.syncTimer);
  page.syncTimer = null;
}

/**
 * Starts one tick, unless one is under way: then no second tick starts beside it, and the
 * caller gets the running tick's completion instead, so "Sync now" on the settings screen
 * and an order event still go on once the station has been synchronised.
 */
export function syncTick() {
  if (page.tickUnderWay) return page.tickUnderWay;
  // A tick reports only through lastSync and the screens: its completion never fails, so
  // the timer and the waiting starters need no handler of their own.
  const tick = runTick()
    .catch(() => {})
    .finally(() => {
      if (page.tickUnderWay === tick) page.tickUnderWay = null;
    });
  page.tickUnderWay = tick;
  return tick;
}

const boundElsewhere = (result, settings) =>
  Object.hasOwn(result, 'boundMachineId') &&
  !(typeof result.boundMachineId === 'string' && result.boundMachineId === settings.machineId);

async function runTick() {
  const settings = page.currentConfig;
  let result;
  try {
    result = await syncQueue(createSyncContext(settings));
  } catch (failure) {
    if (failure instanceof UnauthorizedError) return unpairAndRoute(settings);
    return recordFailedRun();
  }

  if (boundElsewhere(result, settings)) {
    try {
      await saveConfig({
        machineId: undefined,
        machineName: undefined,
        machineFormat: undefined,
        targetDir: undefined,
      });
    } catch {
      return recordFailedRun();
    }
    startRouting();
    return undefined;
  }

  page.lastSync = {
    at: new Date(),
    result,
    // Only a failed queue fetch gives a result without `files`; testing the texts alone
    // would take an order whose file is named "queue" and failed for an offline station.
    // A run whose record could not be saved did not keep what it did: never "Online".
    offline:
      (!('files' in result) && result.errors.some((text) => text.startsWith('queue:'))) ||
      ('files' in result && settingsUnsaved()),
  };

  const labelSettings = page.currentConfig;
  if (labelSettings && labelSettings.printLabelsHere !== false) {
    try {
      result.errors.push(...(await printPendingLabels(labelSettings)));
    } catch (failure) {
      if (failure instanceof UnauthorizedError) return unpairAndRoute(labelSettings);
      // Any other failure of the pending list leaves no trace: the next tick asks again.
    }
  }
  return redraw();
}

async function recordFailedRun() {
  page.lastSync = { at: new Date(), offline: true };
  return redraw();
}

async function redraw() {
  if (isSetUp(page.currentConfig)) await screens().renderStatus();
}

// The token is dropped whatever the store answers, so the routing pass that follows shows
// step 1 and starts no run that would meet the 401 again.
async function unpairAndRoute(refused) {
  await forgetPairing(refused.deviceToken);
  startRouting();
}
