// A station as an operator leaves it: paired with the demo cloud on port 3030, bound to a
// machine, a machine folder chosen, label printing off (no printer needed), synchronising
// every 10 s. Shared by the start-up benchmark and the soak script.
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { addItem, seedPairedDevice, startDevcloud } from '../../tests/support/devcloud.js';
import { startProgram } from '../../tests/e2e/support/program.js';

export const buildDir = process.env.HW_BENCH_BUILD_DIR || 'build-run';

export async function startStation({ waitForPage = true, orders = 3, printLabelsHere = false } = {}) {
  const devcloud = await startDevcloud({ port: 3030, buildDir });
  const seeded = await seedPairedDevice(devcloud);
  for (let i = 1; i <= orders; i++) {
    await addItem(devcloud, seeded.machineId, { filename: `order-${i}.pes` });
  }
  const folder = mkdtempSync(path.join(os.tmpdir(), 'hw-bench-machine-'));
  const machine = seeded.machines[0];
  const settings = {
    serverUrl: 'http://localhost:3030',
    deviceToken: seeded.deviceToken, // an older version's clear-text token: read as is
    machineId: machine.id,
    machineName: machine.name,
    machineFormat: machine.format,
    targetDir: folder,
    pairedAt: new Date().toISOString(),
    printLabelsHere,
  };
  const program = await startProgram({ settings, buildDir, waitForPage });
  return {
    devcloud,
    program,
    folder,
    deviceToken: seeded.deviceToken,
    machineId: machine.id,
    async stop() {
      await program.stop();
      await devcloud.stop();
      rmSync(folder, { recursive: true, force: true });
    },
  };
}

/** The program's process and all its descendants (the web engine's processes). */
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

const pageKb = (field, text) => Number(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(text)?.[1] ?? 0);

/**
 * Memory summed over the process tree: resident (RSS, counting pages shared between the
 * processes, such as the web engine's library, once per process), proportional (PSS, each
 * shared page split between its users) and anonymous (the processes' own data).
 */
export function memory(rootPid) {
  let rss = 0;
  let pss = 0;
  let anon = 0;
  const pids = processTree(rootPid);
  for (const pid of pids) {
    try {
      const status = readFileSync(`/proc/${pid}/status`, 'utf8');
      rss += pageKb('VmRSS', status);
      anon += pageKb('RssAnon', status);
      pss += pageKb('Pss', readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
    } catch {
      // ended meanwhile
    }
  }
  return { rssMb: rss / 1024, pssMb: pss / 1024, anonMb: anon / 1024, processes: pids.length };
}

const TICKS_PER_SECOND = 100; // USER_HZ on Linux

/** CPU seconds (user + system) used so far by the process tree. */
export function cpuSeconds(rootPid) {
  let ticks = 0;
  for (const pid of processTree(rootPid)) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      ticks += Number(fields[11]) + Number(fields[12]); // utime, stime
    } catch {
      // ended meanwhile
    }
  }
  return ticks / TICKS_PER_SECOND;
}

/** Times (ms) of the queue requests the station made, from the cloud's request log. */
export async function queueRequestTimes(devcloud) {
  const { requests } = await devcloud.control('GET', '/requests');
  return requests.filter((r) => r.path === '/api/bridge/queue').map((r) => Date.parse(r.at));
}
