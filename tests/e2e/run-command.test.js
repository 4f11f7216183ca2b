// A new user follows the README on a fresh machine: `scripts/run.sh` with a home folder that
// does not exist yet, no display, no session bus and no runtime folder. They pair with the
// printed code, choose the machine and the folder, see the first demo order arrive in it, and
// end the program with the tray's "Quit", which must leave nothing of the run behind.
//
// The first run builds build-run/ (a few minutes); the test waits for that.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, describe, it } from 'node:test';

import { connectToPage } from './support/cdp.js';
import { envOf, processesWithEnv } from './support/processes.js';
import { APP_ID, PAGE_URL, freePort, mainWindowOf } from './support/program.js';
import { chooseTrayItem } from './support/tray.js';
import { sleep, waitFor } from './support/wait.js';
import { answerFolderPicker, screenOf } from './stories/support/screen.js';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const buildMinutes = 25;
const firstOrder = 'order-5001-rose-patch.pes';
// Every process the run starts carries this mark in its environment.
const markName = 'HW_E2E_RUN';
const sessionProcesses = ['dbus-daemon', 'gnome-keyring-d', 'Xvfb', 'trayer', 'hw-devcloud', 'hoopwright-voru'];

/** Starts scripts/run.sh as a new user would; → {child, output(), exit, waitForLine(re)}. */
function startRunCommand(env) {
  // A process group of its own, so that a failing test can end the whole run at once.
  const child = spawn(path.join(repoRoot, 'scripts', 'run.sh'), [], {
    cwd: repoRoot,
    env,
    detached: true,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  const collect = (chunk) => {
    output = (output + chunk).slice(-512 * 1024);
  };
  child.stdout.setEncoding('utf8').on('data', collect);
  child.stderr.setEncoding('utf8').on('data', collect);
  const exit = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  const exited = () => child.exitCode !== null || child.signalCode !== null;
  return {
    child,
    exit,
    exited,
    output: () => output,
    /** The first match of `pattern` in the output, once it is there; fails as soon as run.sh ends. */
    waitForLine: async (what, pattern, timeoutMs) => {
      const found = await waitFor(
        what,
        () => pattern.exec(output) ?? (exited() ? { ended: true } : null),
        { timeoutMs, intervalMs: 200 },
      );
      if (found.ended) throw new Error(`run.sh ended before printing ${what}`);
      return found;
    },
  };
}

/** Sends a signal to a process, or to a group with a negative id, unless it has ended. */
function signal(target, name) {
  try {
    process.kill(target, name);
  } catch {
    // ended meanwhile
  }
}

function portIsFree(port) {
  return new Promise((resolve) => {
    const server = net.createServer();
    server.once('error', () => resolve(false));
    server.listen(port, '127.0.0.1', () => server.close(() => resolve(true)));
  });
}

// The page's own error line, if it shows one instead of the next step.
const errorLine = (screen) => screen.text('#app .error');

async function nextStep(screen, name) {
  const reached = await waitFor(`the ${name} screen or an error`, async () => {
    if ((await screen.shown()) === name) return { name };
    const error = await errorLine(screen);
    return error ? { error } : null;
  }, { timeoutMs: 30_000 });
  assert.equal(reached.error, undefined, `the page shows an error instead of the ${name} screen`);
}

describe('the README\'s run command on a fresh machine', () => {
  const scratch = mkdtempSync(path.join(os.tmpdir(), 'hw-e2e-new-user-'));
  const home = path.join(scratch, 'home'); // does not exist yet
  const folder = path.join(scratch, 'machine-folder');
  const mark = path.basename(scratch);
  let run;
  let cdp;

  after(async () => {
    cdp?.close();
    if (run && !run.exited()) {
      signal(-run.child.pid, 'SIGTERM');
      const killer = setTimeout(() => signal(-run.child.pid, 'SIGKILL'), 10_000);
      await run.exit;
      clearTimeout(killer);
    }
    // Whatever the run left behind is ours to end.
    for (const { pid } of processesWithEnv(markName, mark)) signal(pid, 'SIGKILL');
    rmSync(scratch, { recursive: true, force: true });
  });

  // Starts run.sh as the new user and connects to its page; → {program, screen, code}.
  async function startSession(extraEnv) {
    const debugPort = await freePort();
    run = startRunCommand({
      PATH: process.env.PATH,
      HOME: home,
      QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${debugPort}`,
      [markName]: mark,
      ...extraEnv,
    });

    const [, code] = await run.waitForLine('the demo pairing code', /^demo pairing code: (\S+)$/m, buildMinutes * 60_000);
    const [, address] = await run.waitForLine('the DevTools address', /inspected at http:\/\/(\S+)$/m, 5_000);
    const [, display] = await run.waitForLine('the display', /runs under Xvfb (:\d+)/, 5_000);
    assert.equal(address, `127.0.0.1:${debugPort}`);
    // The tray and the folder picker live on the run's own display.
    process.env.DISPLAY = display;

    const [, port] = /:(\d+)$/.exec(address);
    cdp = await connectToPage(Number(port), PAGE_URL, { exited: run.exited });
    await waitFor('the page and its host runtime', () =>
      cdp.evaluate(`typeof window.hwHost === 'object' && document.readyState === 'complete'`),
    );
    const programPid = processesWithEnv(markName, mark).find((p) => p.name === 'hoopwright-voru')?.pid;
    assert.ok(programPid, 'the program runs');
    const program = { pid: programPid, cdp, mainWindow: () => mainWindowOf(programPid) };
    return { program, screen: screenOf(program), code };
  }

  // Chooses "Quit" in the tray; run.sh must end with the program and leave nothing behind.
  async function quitSession(program) {
    const running = processesWithEnv(markName, mark);
    const keyringPid = running.find((p) => p.name === 'gnome-keyring-d').pid;
    const runtimeDir = envOf(keyringPid, 'XDG_RUNTIME_DIR');
    assert.equal(statSync(runtimeDir).mode & 0o777, 0o700, 'the runtime folder is private');

    await chooseTrayItem(program.pid, 'Quit', { mainWindowId: await program.mainWindow() }).catch((error) => {
      // The script takes its X server down as soon as the program has ended, which can be
      // before the click that chose "Quit" has closed its X connection; the script's end below
      // shows whether the click worked.
      if (!/X connection to \S+ broken/.test(error.message)) throw error;
    });
    const ended = await waitFor('run.sh to end', () => (run.exited() ? run.exit : null), { timeoutMs: 60_000 });
    assert.deepEqual(ended, { code: 0, signal: null }, 'run.sh ends with the program');
    assert.match(run.output(), /^run: the program ended with exit code 0$/m);
    assert.equal(await portIsFree(3030), true, 'the demo cloud is stopped');
    cdp.close();
    cdp = null;
    // The session bus goes last, as dbus-run-session ends: give it a moment.
    let left = processesWithEnv(markName, mark);
    for (let tries = 0; left.length > 0 && tries < 50; tries += 1) {
      await sleep(100);
      left = processesWithEnv(markName, mark);
    }
    assert.deepEqual(left, [], 'the run leaves no process behind');
    assert.equal(existsSync(runtimeDir), false, 'the runtime folder is removed');
  }

  const settingsFile = path.join(home, '.local', 'share', APP_ID, 'config.json');
  const readSettings = () => JSON.parse(readFileSync(settingsFile, 'utf8'));
  let firstRun;

  // The machine's CUPS is the one of scripts/with-services.sh, with its PDF printer.
  async function firstSession() {
    mkdirSync(folder);
    const { program, screen, code } = await startSession({ CUPS_SERVER: process.env.CUPS_SERVER ?? '' });
    assert.match(run.output(), /^run: the demo prints its labels on the PDF printer HoopwrightPDF, not on a real one$/m);

    await screen.waitForScreen('pair');
    await screen.type('#code', code);
    await screen.click('#go');
    await nextStep(screen, 'machine');
    const settings = readSettings();
    assert.equal(settings.serverUrl, 'http://localhost:3030');
    assert.equal(settings.printerName, 'HoopwrightPDF');
    assert.match(settings.pairedAt ?? '', /^\d{4}-/);
    assert.equal(Object.hasOwn(settings, 'deviceToken'), false, 'the token is kept by the Secret Service');
    assert.equal(statSync(home).mode & 0o777, 0o700, 'the home folder is created private');

    const machineId = await waitFor('the demo machines', () =>
      screen.evaluate(`[...document.querySelectorAll('#list label.radio')]
        .find((row) => row.textContent.startsWith('Front hoop'))?.querySelector('input').value ?? null`),
    );
    await screen.click(`#list input[value="${machineId}"]`);
    await screen.click('#list #go');
    await nextStep(screen, 'folder');

    await screen.click('#pick');
    await answerFolderPicker(program, folder);
    await nextStep(screen, 'status');
    const file = path.join(folder, firstOrder);
    await waitFor(`${firstOrder} in the machine folder`, () => existsSync(file), { timeoutMs: 30_000 });
    assert.equal(readFileSync(file).subarray(0, 4).toString('latin1'), '#PES');

    // Every part of the session runs, so that "nothing left" below means something.
    const running = processesWithEnv(markName, mark);
    for (const name of sessionProcesses) {
      assert.ok(running.some((p) => p.name === name), `${name} runs during the session`);
    }
    firstRun = { code, machineId, settings: readSettings() };
    await quitSession(program);
  }

  // The second run finds the station as the first left it: no pairing, the same machine and
  // folder, the user's printer choice kept (this time the machine has no printers at all).
  async function secondSession() {
    const { program, screen, code } = await startSession({ CUPS_SERVER: path.join(scratch, 'no-cups.sock') });
    assert.equal(code, firstRun.code, 'the demo workshop is the same');
    assert.match(run.output(), /^run: the demo workshop of an earlier run is kept in /m);
    assert.match(run.output(), /^run: labels print as the settings screen says/m);
    await screen.waitForScreen('status');
    const settings = readSettings();
    for (const field of ['machineId', 'targetDir', 'pairedAt', 'printerName']) {
      assert.equal(settings[field], firstRun.settings[field], `${field} is kept`);
    }
    assert.equal(settings.machineId, firstRun.machineId);
    await waitFor(`${firstOrder} shown as on the machine`, () =>
      screen.evaluate(`[...document.querySelectorAll('#app .order')]
        .some((row) => row.textContent.includes('${firstOrder}') && row.textContent.includes('On machine ✓'))`),
    { timeoutMs: 30_000 });
    await quitSession(program);
  }

  it('pairs, chooses the machine and the folder, sees the first order, and quits cleanly', { timeout: (buildMinutes + 10) * 60_000 }, async () => {
    try {
      await firstSession();
    } catch (error) {
      error.message += `\nrun.sh output (end):\n${run?.output().slice(-4000) ?? ''}`;
      throw error;
    }
  });

  it('runs again still paired, bound and pointed at the folder', { timeout: 5 * 60_000 }, async (t) => {
    if (!firstRun) return t.skip('the first run did not get through');
    try {
      await secondSession();
    } catch (error) {
      error.message += `\nrun.sh output (end):\n${run?.output().slice(-4000) ?? ''}`;
      throw error;
    }
  });
});
