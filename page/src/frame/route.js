import { page } from './state.js';
import { setupStage } from './config.js';
import { headerHtml, renderApp } from './render.js';
import { escapeHtml } from '../ui/escape.js';
import { updateMenuButton } from './menu-button.js';
import {
  errorText,
  readConfig,
  refusedPairingNotice,
  startSyncTimer,
  stopSyncTimer,
  syncIntervalMs,
  syncTick,
} from '../engine/index.js';
import { showPairStep } from '../screens/pair-step.js';
import { showMachineStep } from '../screens/machine-step.js';
import { showFolderStep } from '../screens/folder-step.js';
import { renderStatus } from '../screens/status-screen.js';

export const settingsFailureMessage = (failure) => `Settings could not be read — ${errorText(failure)}`;

// What a screen is handed to move on: screens never import the frame above them.
const screenContext = { route };

// One routing pass. Callers never wait for it. The screens it calls draw nothing while the
// settings screen is open, but the timer is still stopped and started, so synchronisation
// goes on behind the settings screen.
//
// A pass always draws a screen. When the store fails part-way (the credential store cannot
// give the device token, say), it shows the setup step for the fields that were read, with
// the store's failure on it, and the settings are read again every sync period until they
// can be: the first read that gets everything routes afresh.
export async function route() {
  updateMenuButton();
  stopSettingsRetry();
  const { config, failed, failure, failedAt } = await readConfig();
  // Settings read only in part never count as a complete setup: the station is not run on
  // them, so such a pass shows step 3 at most.
  if (failed) delete config.targetDir;
  page.currentConfig = config;
  stopSyncTimer();
  const message = failed ? settingsFailureMessage(failure) : '';
  if (failed) retrySettings(message);
  // Whether the station is paired is not known (a locked credential store holds the token):
  // step 1 would invite a pairing that makes a second device in the cloud.
  if (failed && (failedAt === undefined || failedAt === 'serverUrl' || failedAt === 'deviceToken')) {
    showSettingsUnreadable(message);
    return;
  }
  switch (setupStage(config)) {
    case 'pair':
      showPairStep(message || refusedPairingNotice(), screenContext);
      return;
    case 'machine':
      showMachineStep(message, screenContext);
      return;
    case 'folder':
      showFolderStep(message, screenContext);
      return;
    default:
      renderStatus();
      startSyncTimer();
      syncTick();
  }
}

export const settingsWaitSubtitle = 'Waiting for the settings of this computer';

function showSettingsUnreadable(message) {
  if (page.view === 'settings') return;
  renderApp(`${headerHtml(settingsWaitSubtitle)}
<div class="card">
  <p class="error">${escapeHtml(message)}</p>
  <p class="sub" style="margin:0">Trying again every ${syncIntervalMs / 1000} seconds.</p>
</div>`);
}

function stopSettingsRetry() {
  if (page.settingsRetry) clearTimeout(page.settingsRetry.timer);
  page.settingsRetry = null;
}

// A try that fails the same way leaves the screen alone (whatever is being typed on it); any
// other outcome routes.
function retrySettings(message) {
  const retry = { message, timer: null };
  retry.timer = setTimeout(async () => {
    if (page.settingsRetry !== retry) return;
    const { failed, failure } = await readConfig();
    if (page.settingsRetry !== retry) return;
    if (failed && settingsFailureMessage(failure) === message) retrySettings(message);
    else route();
  }, syncIntervalMs);
  page.settingsRetry = retry;
}
