// Processes told apart by a mark in their environment: whatever a script starts inherits it,
// even a daemon that leaves the script's process tree, so a test can find every process the
// script left behind.
import { readdirSync, readFileSync } from 'node:fs';

/** [{pid, name}] of the processes whose environment holds `name=value`. */
export function processesWithEnv(name, value) {
  const entry = `${name}=${value}`;
  const found = [];
  for (const pid of readdirSync('/proc').filter((dir) => /^\d+$/.test(dir))) {
    try {
      if (!readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0').includes(entry)) continue;
      found.push({ pid: Number(pid), name: readFileSync(`/proc/${pid}/comm`, 'utf8').trim() });
    } catch {
      // ended meanwhile, or another user's
    }
  }
  return found;
}

/** One variable of a running process's environment, or undefined. */
export function envOf(pid, name) {
  const prefix = `${name}=`;
  const entry = readFileSync(`/proc/${pid}/environ`, 'latin1')
    .split('\0')
    .find((line) => line.startsWith(prefix));
  return entry?.slice(prefix.length);
}
