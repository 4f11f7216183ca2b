import { page } from './state.js';

// The glyph and title follow the view; the aria-label stays "Menu" throughout.
export function updateMenuButton() {
  const open = page.view === 'settings';
  page.menuButton.textContent = open ? '✕' : '☰';
  page.menuButton.title = open ? 'Close settings' : 'Menu';
}
