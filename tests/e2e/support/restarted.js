// The program that a restart started: found by its window, since it is no child of the test.
import { windowInfo, windowPid, windowsTitled } from './desktop.js';
import { WINDOW_TITLE, processAlive } from './program.js';
import { waitFor } from './wait.js';

/** The process id of the program's 420 px window that is not `oldPid`'s, once it shows. */
export function restartedProgram(oldPid, { timeoutMs = 15_000 } = {}) {
  return waitFor(
    'the restarted program',
    async () => {
      for (const id of await windowsTitled(WINDOW_TITLE)) {
        // Helper windows without a process id, and windows gone meanwhile, are passed over.
        const pid = await windowPid(id).catch(() => null);
        if (!pid || pid === oldPid) continue;
        if ((await windowInfo(id).catch(() => ({}))).width === 420) return pid;
      }
      return null;
    },
    { timeoutMs },
  );
}

/** Ends a program the test did not start itself: TERM, then KILL after 10 s. */
export async function endProgram(pid) {
  if (!pid || !processAlive(pid)) return;
  process.kill(pid, 'SIGTERM');
  await waitFor('the program to end', () => !processAlive(pid), { timeoutMs: 10_000 }).catch(() =>
    process.kill(pid, 'SIGKILL'),
  );
}
