import { page } from './state.js';
import { route } from './route.js';
import { updateMenuButton } from './menu-button.js';
import { showSettings } from '../screens/settings-screen.js';

export { updateMenuButton };

// The glyph turns at once; the screen below stays until the settings screen has its data.
export function onMenuClick() {
  if (page.view === 'settings') {
    page.view = 'status';
    route();
  } else {
    page.view = 'settings';
    showSettings({ route });
  }
  updateMenuButton();
}
