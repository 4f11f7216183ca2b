// Processes told apart by a mark in their environment: whatever a script starts inherits it,
// even a daemon that leaves the script's process tree, so a test can find every process the
// script left behind; and a process with all its descendants (the web engine's processes).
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

/** The process `rootPid` and all its descendants, the root first. */
export function processTree(rootPid) {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {
      // ended meanwhile
    }
  }
  const pids = [];
  const visit = (pid) => {
    pids.push(pid);
    for (const child of children.get(pid) ?? []) visit(child);
  };
  visit(rootPid);
  return pids;
}

/**
 * The web engine's processes under the program `rootPid`: [{pid, kind, command}], kind being
 * the engine's --type (renderer, zygote, …). The engine rewrites the command line of the
 * processes it forks into one text, so the switches are read from it as words.
 */
export function engineProcesses(rootPid) {
  const found = [];
  for (const pid of processTree(rootPid).slice(1)) {
    try {
      const command = readFileSync(`/proc/${pid}/cmdline`, 'utf8').replaceAll('\0', ' ').trim();
      found.push({ pid, kind: /--type=(\S+)/.exec(command)?.[1] ?? 'other', command });
    } catch {
      // ended meanwhile
    }
  }
  return found;
}
