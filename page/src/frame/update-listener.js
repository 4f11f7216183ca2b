import { page } from './state.js';
import { setupStage } from './config.js';
import { renderStatus } from '../screens/status-screen.js';
import { refreshSettingsUpdate } from '../screens/settings-screen.js';

// Setup steps show no update line, so they are left alone.
export function updateStateListener(state) {
  if (page.view === 'settings') {
    refreshSettingsUpdate(page.appRoot, state);
  } else if (page.currentConfig && setupStage(page.currentConfig) === 'status') {
    renderStatus();
  }
}
