// The X display as the tests see it: windows, their geometry and mouse clicks, through
// xdotool and xwininfo (Xvfb from scripts/with-services.sh).
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';

const run = promisify(execFile);

export function requireDisplay() {
  if (!process.env.DISPLAY) {
    throw new Error('whole-program tests need an X display: run them inside scripts/with-services.sh');
  }
}

async function xdotool(...args) {
  try {
    const { stdout } = await run('xdotool', args, { timeout: 10_000 });
    return stdout.trim();
  } catch (error) {
    // "search" exits 1 when nothing matches.
    if (error.code === 1 && args[0] === 'search') return '';
    throw error;
  }
}

/** Window ids (numbers) whose _NET_WM_PID is `pid`. */
export async function windowsOf(pid, { onlyVisible = false } = {}) {
  const args = ['search'];
  if (onlyVisible) args.push('--onlyvisible');
  args.push('--pid', String(pid));
  const out = await xdotool(...args);
  return out ? out.split('\n').map(Number) : [];
}

/** {id, x, y, width, height, viewable, title} of a window. */
export async function windowInfo(id) {
  const { stdout } = await run('xwininfo', ['-id', String(id)], { timeout: 10_000 });
  const field = (name) => Number(new RegExp(`${name}:\\s+(-?\\d+)`).exec(stdout)?.[1]);
  return {
    id,
    x: field('Absolute upper-left X'),
    y: field('Absolute upper-left Y'),
    width: field('Width'),
    height: field('Height'),
    viewable: /Map State: IsViewable/.test(stdout),
    title: /xwininfo: Window id: \S+ "(.*)"/.exec(stdout)?.[1] ?? '',
  };
}

/** The WM_NORMAL_HINTS of a window as xprop prints them. */
export async function sizeHints(id) {
  const { stdout } = await run('xprop', ['-id', String(id), 'WM_NORMAL_HINTS'], { timeout: 10_000 });
  const size = (name) => {
    const match = new RegExp(`program specified ${name} size: (\\d+) by (\\d+)`).exec(stdout);
    return match ? { width: Number(match[1]), height: Number(match[2]) } : null;
  };
  return { min: size('minimum'), max: size('maximum') };
}

/** Clicks `button` (1 left, 3 right) at (x, y) inside window `id`. */
export async function clickIn(id, x, y, button = 1) {
  await xdotool('mousemove', '--window', String(id), String(Math.round(x)), String(Math.round(y)));
  await xdotool('click', String(button));
}

/** The process id (_NET_WM_PID) of a window. */
export async function windowPid(id) {
  return Number(await xdotool('getwindowpid', String(id)));
}

/** Window ids whose title is exactly `title`. */
export async function windowsTitled(title) {
  const escaped = title.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  const out = await xdotool('search', '--name', `^${escaped}$`);
  return out ? out.split('\n').map(Number) : [];
}

/** Gives window `id` the keyboard and presses each key combination (xdotool names: F5, ctrl+r). */
export async function pressKeys(id, ...keys) {
  await xdotool('windowfocus', '--sync', String(id));
  for (const key of keys) await xdotool('key', key);
}
