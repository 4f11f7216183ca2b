import { page } from './state.js';
import { route } from './route.js';
import { showSettings } from '../screens/settings-screen.js';

export function updateMenuButton() {
  const open = page.view === 'settings';
  page.menuButton.textContent = open ? '✕' : '☰';
  page.menuButton.title = open ? 'Close settings' : 'Menu';
}

// The glyph turns at once; the screen below stays until the settings screen has its data.
export function onMenuClick() {
  if (page.view === 'settings') {
    page.view = 'status';
    route();
  } else {
    page.view = 'settings';
    showSettings();
  }
  updateMenuButton();
}
