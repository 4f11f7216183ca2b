// The tray as a user meets it: trayer as the tray host at the bottom of the screen (as a
// taskbar), the program's icon docked in it, and the menu that a click on the icon opens.
import { spawn } from 'node:child_process';

import { clickIn, windowInfo, windowsOf } from './desktop.js';
import { waitFor } from './wait.js';

/** Starts trayer and waits until it shows; → {pid, stop()}. */
export async function startTrayHost() {
  const child = spawn(
    'trayer',
    ['--edge', 'bottom', '--align', 'right', '--widthtype', 'request', '--height', '32'],
    { stdio: ['ignore', 'ignore', 'pipe'] },
  );
  let stderr = '';
  child.stderr.setEncoding('utf8').on('data', (text) => (stderr += text));
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const shown = await waitFor('the tray host', async () => {
    if (child.exitCode !== null) return { exited: true };
    for (const id of await windowsOf(child.pid)) {
      if ((await windowInfo(id)).viewable) return { exited: false };
    }
    return false;
  });
  if (shown.exited) throw new Error(`trayer exited: ${stderr.trim()}`);
  return {
    pid: child.pid,
    async stop() {
      if (child.exitCode !== null || child.signalCode !== null) return;
      child.kill('SIGTERM');
      const killer = setTimeout(() => child.kill('SIGKILL'), 5_000);
      await exited;
      clearTimeout(killer);
    },
  };
}

async function visibleWindows(pid) {
  const infos = [];
  for (const id of await windowsOf(pid, { onlyVisible: true })) {
    try {
      infos.push(await windowInfo(id));
    } catch {
      // gone meanwhile
    }
  }
  return infos.filter((w) => w.viewable);
}

// The docked icon is the program's small window; the tray host gives it its place.
const isIcon = (w) => w.width <= 64 && w.height <= 64;

/** The tray icon's window info, once the program has docked it. */
export function trayIcon(pid) {
  return waitFor('the tray icon', async () => (await visibleWindows(pid)).find(isIcon));
}

/** Clicks the tray icon with `button` (1 left, 3 right). */
export async function clickTrayIcon(pid, button = 1) {
  const icon = await trayIcon(pid);
  await clickIn(icon.id, icon.width / 2, icon.height / 2, button);
}

/** The open tray menu's window info: the program's one small popup that is not the icon. */
export function trayMenu(pid, { mainWindowId, timeoutMs } = {}) {
  return waitFor(
    'the tray menu',
    async () =>
      (await visibleWindows(pid)).find((w) => !isIcon(w) && w.id !== mainWindowId && w.height < 200),
    { timeoutMs },
  );
}

export const MENU_ITEMS = ['Open Hoopwright Voru', 'Quit'];

/** Opens the menu with a click on the icon and chooses the item with this text. */
export async function chooseTrayItem(pid, text, { button = 1, mainWindowId } = {}) {
  const index = MENU_ITEMS.indexOf(text);
  if (index < 0) throw new Error(`no tray menu item ${text}`);
  // Under Xvfb a click that lands while the previous menu is still being torn down can be
  // swallowed; like a user, click the icon again when no menu came up.
  let menu;
  for (let attempt = 1; !menu; attempt += 1) {
    await clickTrayIcon(pid, button);
    try {
      menu = await trayMenu(pid, { mainWindowId, timeoutMs: 5_000 });
    } catch (error) {
      if (attempt === 3) throw error;
    }
  }
  const itemHeight = menu.height / MENU_ITEMS.length;
  await clickIn(menu.id, menu.width / 2, itemHeight * (index + 0.5), 1);
}
