import { page } from './state.js';
import { setupStage } from './config.js';
import { updateMenuButton } from './menu-button.js';
import { loadConfig, refusedPairingNotice, startSyncTimer, stopSyncTimer, syncTick } from '../engine/index.js';
import { showPairStep } from '../screens/pair-step.js';
import { showMachineStep } from '../screens/machine-step.js';
import { showFolderStep } from '../screens/folder-step.js';
import { renderStatus } from '../screens/status-screen.js';

// What a screen is handed to move on: screens never import the frame above them.
const screenContext = { route };

// One routing pass. Callers never wait for it. The screens it calls draw nothing while the
// settings screen is open, but the timer is still stopped and started, so synchronisation
// goes on behind the settings screen.
export async function route() {
  updateMenuButton();
  let config;
  try {
    config = await loadConfig();
  } catch {
    // Settings that cannot be read leave the screen and the timer as they are.
    return;
  }
  page.currentConfig = config;
  stopSyncTimer();
  switch (setupStage(config)) {
    case 'pair':
      showPairStep(refusedPairingNotice(), screenContext);
      return;
    case 'machine':
      showMachineStep('', screenContext);
      return;
    case 'folder':
      showFolderStep('', screenContext);
      return;
    default:
      renderStatus();
      startSyncTimer();
      syncTick();
  }
}
