// Starts the real program for whole-program tests: under the test display, with a tray host,
// a data folder of its own, and the web view's DevTools port open for driving the page.
//
//   const program = await startProgram({ serverUrl: 'http://localhost:3030' });
//   await program.invoke('plugin:app|version');      // → {ok: true, value: '1.3.0'}
//   await program.cdp.evaluate('document.title');
//   await program.quit();                            // tray "Quit" → exit code 0
//   await program.stop();                            // always, in a finally/after hook
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { connectToPage } from './cdp.js';
import { requireDisplay, windowInfo, windowsOf } from './desktop.js';
import { chooseTrayItem, startTrayHost } from './tray.js';
import { requestClose } from './x11.js';
import { sleep, waitFor } from './wait.js';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
export const APP_ID = 'com.hoopwright.voru';
export const PAGE_URL = 'hwhost://app/index.html';
export const WINDOW_TITLE = 'Hoopwright Voru';

export function programExecutable(buildDir = process.env.HW_BUILD_DIR || 'build') {
  return path.resolve(repoRoot, buildDir, 'src', 'app', 'hoopwright-voru');
}

/** The same program waiting only 8 s (not a minute) for a system tray at start. */
export function shortTrayWaitExecutable(buildDir = process.env.HW_BUILD_DIR || 'build') {
  return path.resolve(repoRoot, buildDir, 'tests', 'cpp', 'app', 'hoopwright-voru-short-tray-wait');
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

/** The id of the program's window "main" (its 420 x 680 window), once it shows. */
export function mainWindowOf(pid) {
  return waitFor('the program window', async () => {
    for (const id of await windowsOf(pid)) {
      const info = await windowInfo(id);
      if (info.title === WINDOW_TITLE && info.width > 100) return id;
    }
    return null;
  });
}

/** Whether a process of this id still runs. */
export function processAlive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

/** The settings file of a data folder (XDG_DATA_HOME). */
export function settingsPath(dataDir) {
  return path.join(dataDir, APP_ID, 'config.json');
}

export function readSettings(dataDir) {
  const file = settingsPath(dataDir);
  return existsSync(file) ? readFileSync(file, 'utf8') : null;
}

/**
 * Starts the program.
 *   dataDir   - XDG_DATA_HOME to use (default: a new temporary folder, removed by stop())
 *   serverUrl - written to the settings file as `serverUrl` before the start
 *   settings  - a whole settings object to write instead
 *   env       - extra environment
 *   tray      - start a tray host first (default true)
 *   buildDir  - where the program was built (default $HW_BUILD_DIR or build)
 *   executable - the program file to start instead of the build's (an installed copy)
 *   waitForPage - connect to the page and wait for its runtime (default true)
 */
export async function startProgram({
  dataDir,
  serverUrl,
  settings,
  env = {},
  tray = true,
  buildDir,
  executable,
  waitForPage = true,
} = {}) {
  requireDisplay();
  const ownDataDir = !dataDir;
  const data = dataDir ?? mkdtempSync(path.join(os.tmpdir(), 'hw-e2e-data-'));
  const seeded = settings ?? (serverUrl ? { serverUrl } : null);
  if (seeded) {
    mkdirSync(path.dirname(settingsPath(data)), { recursive: true });
    writeFileSync(settingsPath(data), JSON.stringify(seeded, null, 2));
  }

  const trayHost = tray ? await startTrayHost() : null;
  const debugPort = await freePort();
  const startedAt = Date.now();
  const child = spawn(executable ?? programExecutable(buildDir), [], {
    env: {
      ...process.env,
      XDG_DATA_HOME: data,
      QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${debugPort}`,
      ...env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  const collect = (chunk) => {
    if (output.length < 256 * 1024) output += chunk;
  };
  child.stdout.setEncoding('utf8').on('data', collect);
  child.stderr.setEncoding('utf8').on('data', collect);
  const exit = new Promise((resolve) =>
    child.once('exit', (code, signal) => resolve({ code, signal })),
  );
  const hasExited = () => child.exitCode !== null || child.signalCode !== null;

  let cdp = null;
  let mainWindowId = null;

  const program = {
    pid: child.pid,
    startedAt, // Date.now() just before the process was started
    dataDir: data,
    debugPort,
    get cdp() {
      if (!cdp) throw new Error('not connected to the page');
      return cdp;
    },
    /** Everything the program wrote to stdout and stderr so far. */
    output: () => output,
    exited: hasExited,

    /** Waits for the exit; → {code, signal}. */
    async waitExit(timeoutMs = 20_000) {
      let timer;
      const timeout = new Promise((_, reject) => {
        timer = setTimeout(() => reject(new Error(`program did not exit in ${timeoutMs} ms\n${output}`)), timeoutMs);
      });
      try {
        return await Promise.race([exit, timeout]);
      } finally {
        clearTimeout(timer);
      }
    },

    /**
     * Connects to the page afresh, once the host has loaded it again (after its renderer
     * ended): the DevTools connection of the document before is closed.
     */
    async reconnect({ timeoutMs = 30_000 } = {}) {
      cdp?.close();
      cdp = null;
      // A connection made while the renderer is still gone may never answer: each try is
      // bounded and dropped when it does not find the page ready.
      cdp = await waitFor(
        'the page loaded again',
        async () => {
          const next = await connectToPage(debugPort, PAGE_URL, { exited: hasExited, timeoutMs: 5_000 });
          const ready = await Promise.race([
            next.evaluate(`typeof window.hwHost === 'object' && document.readyState === 'complete'`),
            sleep(2_000).then(() => false),
          ]).catch(() => false);
          if (ready) return next;
          next.close();
          return null;
        },
        { timeoutMs, intervalMs: 200 },
      );
      return cdp;
    },

    /** Calls a host command from the page; → {ok, value} (value: result or failure text). */
    invoke(command, args = {}) {
      const call = `window.hwHost.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)})`;
      return program.cdp.evaluate(
        `${call}.then((value) => ({ ok: true, value }), (value) => ({ ok: false, value }))`,
      );
    },

    /** The id of the window "main" (the program's 420 x 680 window). */
    async mainWindow() {
      mainWindowId ??= await mainWindowOf(child.pid);
      return mainWindowId;
    },

    async windowInfo() {
      try {
        return await windowInfo(await program.mainWindow());
      } catch (error) {
        // Early in the start the toolkit may replace the native window it first made: the id
        // found then is gone, and the window is found again.
        mainWindowId = null;
        throw error;
      }
    },

    /** Asks the window to close, as the title bar's close button does. */
    async requestClose() {
      await requestClose(await program.mainWindow());
    },

    /** Chooses a tray menu item ("Open Hoopwright Voru" or "Quit") by clicking the icon. */
    async chooseTrayItem(text, { button = 1 } = {}) {
      await chooseTrayItem(child.pid, text, { button, mainWindowId: await program.mainWindow() });
    },

    /** Tray "Quit"; → the exit {code, signal}. */
    async quit() {
      await program.chooseTrayItem('Quit');
      return program.waitExit();
    },

    /** Ends the program (if still running), the tray host and the temporary data folder. */
    async stop() {
      cdp?.close();
      if (!hasExited()) {
        child.kill('SIGTERM');
        const killer = setTimeout(() => child.kill('SIGKILL'), 5_000);
        await exit;
        clearTimeout(killer);
      }
      await trayHost?.stop();
      if (ownDataDir) rmSync(data, { recursive: true, force: true });
    },
  };

  if (waitForPage) {
    try {
      cdp = await connectToPage(debugPort, PAGE_URL, { exited: hasExited });
      await waitFor('the page and its host runtime', () =>
        cdp.evaluate(`typeof window.hwHost === 'object' && document.readyState === 'complete'`),
      );
    } catch (error) {
      await program.stop();
      error.message += `\nprogram output:\n${output}`;
      throw error;
    }
  }
  return program;
}
