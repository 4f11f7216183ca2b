import { page } from './state.js';
import { setupStage } from './config.js';
import { updateMenuButton } from './menu.js';
import { errorText, readConfig, startSyncTimer, stopSyncTimer, syncTick } from '../engine/index.js';
import { showPairStep } from '../screens/pair-step.js';
import { showMachineStep } from '../screens/machine-step.js';
import { showFolderStep } from '../screens/folder-step.js';
import { renderStatus } from '../screens/status-screen.js';

export const settingsFailureMessage = (failure) => `Settings could not be read — ${errorText(failure)}`;

// One routing pass. Callers never wait for it. The screens it calls draw nothing while the
// settings screen is open, but the timer is still stopped and started, so synchronisation
// goes on behind the settings screen.
//
// A pass always draws a screen. When the store fails part-way (the credential store cannot
// give the device token, say), it shows the setup step for the fields that were read, with
// the store's failure on it; the next pass that reads everything draws without it.
export async function route() {
  updateMenuButton();
  const { config, failed, failure } = await readConfig();
  // Settings read only in part never count as a complete setup: the station is not run on
  // them, so such a pass shows step 3 at most.
  if (failed) delete config.targetDir;
  page.currentConfig = config;
  stopSyncTimer();
  const message = failed ? settingsFailureMessage(failure) : '';
  switch (setupStage(config)) {
    case 'pair':
      showPairStep(message);
      return;
    case 'machine':
      showMachineStep(message);
      return;
    case 'folder':
      showFolderStep(message);
      return;
    default:
      renderStatus();
      startSyncTimer();
      syncTick();
  }
}
