// What every story shares: the replacement cloud on the port the program's allow-list admits,
// a real temporary machine folder, and the program started on its own data folder.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, existsSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { APP_ID, settingsPath, startProgram } from '../../support/program.js';
import { startDevcloud } from '../../../support/devcloud.js';
import { waitFor } from '../../support/wait.js';
import { screenOf } from './screen.js';

export const cloudUrl = 'http://localhost:3030';

// Whole-program stories need the test display of scripts/with-services.sh.
export const skipWithoutDisplay = process.env.DISPLAY ? false : 'needs the X display of scripts/with-services.sh';

// The credential store of the test session is one for every data folder: a token that an
// earlier program left there would be read before the settings file's.
function forgetStoredToken() {
  try {
    execFileSync('secret-tool', ['clear', 'server', APP_ID], { stdio: 'ignore' });
  } catch (error) {
    if (error.status !== 1) throw error; // 1: there was nothing to clear
  }
}

export async function startStory() {
  forgetStoredToken();
  const cloud = await startDevcloud({ port: 3030 });
  const folder = mkdtempSync(path.join(os.tmpdir(), 'hw-machine-folder-'));
  const story = {
    cloud,
    folder,
    program: null,
    screen: null,
    /**
     * Starts the program with these settings. executable: another build of it; dataDir: a
     * data folder of the test's own, which outlives the program (see restart).
     */
    async start(settings, { env, executable, dataDir } = {}) {
      story.program = await startProgram({ settings: { serverUrl: cloudUrl, ...settings }, env, executable, dataDir });
      story.screen = screenOf(story.program);
      return story.screen;
    },
    /**
     * Quits the program through the tray and starts it again on the same data folder;
     * `between` runs while no program runs.
     */
    async restart({ env, executable, between } = {}) {
      const { dataDir } = story.program;
      assert.deepEqual(await story.program.quit(), { code: 0, signal: null });
      await story.program.stop();
      await between?.();
      story.program = await startProgram({ dataDir, env, executable });
      story.screen = screenOf(story.program);
      return story.screen;
    },
    /**
     * Pairs with the account's code and chooses its first listed machine; with a folder kept
     * from before, that leads to the status screen. → the machine's id.
     */
    async pairWithListedMachine(account) {
      const { screen } = story;
      await screen.waitForScreen('pair');
      await screen.type('#code', account.code);
      await screen.click('#go');
      await screen.waitForScreen('machine');
      const machineId = account.machines[0].id;
      await waitFor('the machine list', () => screen.exists(`#list input[value="${machineId}"]`));
      await screen.click(`#list input[value="${machineId}"]`);
      await screen.click('#go');
      await screen.waitForScreen('status');
      return machineId;
    },

    /**
     * The settings of a station that is set up for `device` (seedPairedDevice): bound to its
     * machine, the folder chosen; the token in clear text, as an earlier version left it.
     */
    setUpSettings(device) {
      return {
        deviceToken: device.deviceToken,
        machineId: device.machineId,
        machineName: 'Front hoop',
        machineFormat: 'PES',
        targetDir: story.folder,
      };
    },
    /** The settings file as the program last wrote it, parsed. */
    settingsFile() {
      const file = settingsPath(story.program.dataDir);
      return existsSync(file) ? JSON.parse(readFileSync(file, 'utf8')) : null;
    },
    /** Item events the cloud recorded ("loaded", "sewn", "failed"), in order. */
    async events() {
      return (await cloud.control('GET', '/events')).events;
    },
    async stop() {
      await story.program?.stop();
      await cloud.stop();
      forgetStoredToken();
      rmSync(folder, { recursive: true, force: true });
    },
  };
  return story;
}
