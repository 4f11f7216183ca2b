// A D-Bus session bus of a test's own, for the real program to meet a desktop as users have
// it. Without service files it can start nothing on demand: no Secret Service at all.
import { spawn } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { waitFor } from './wait.js';

const withoutServices = path.resolve(
  path.dirname(fileURLToPath(import.meta.url)),
  '..',
  '..',
  'support',
  'session-bus-without-services.conf',
);

/** Starts a bus that offers no service; → {address, stop()}. */
export async function startBusWithoutServices() {
  const child = spawn('dbus-daemon', [`--config-file=${withoutServices}`, '--nofork', '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  let printed = '';
  child.stdout.setEncoding('utf8').on('data', (text) => (printed += text));
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const address = await waitFor('the session bus address', () => {
    if (child.exitCode !== null) throw new Error('dbus-daemon exited');
    return printed.includes('\n') ? printed.split('\n')[0].trim() : null;
  });
  return {
    address,
    async stop() {
      if (child.exitCode !== null || child.signalCode !== null) return;
      child.kill('SIGTERM');
      await exited;
    },
  };
}
