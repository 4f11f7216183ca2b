// A station as an operator leaves it: paired with the demo cloud on port 3030, bound to a
// machine, a machine folder chosen, label printing off (no printer needed), synchronising
// every 10 s. Shared by the start-up benchmark and the soak script.
import { closeSync, mkdtempSync, openSync, readFileSync, readSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { addItem, seedPairedDevice, startDevcloud } from '../../tests/support/devcloud.js';
import { engineProcesses, processTree } from '../../tests/e2e/support/processes.js';
import { startProgram } from '../../tests/e2e/support/program.js';

export { processTree };

export const buildDir = process.env.HW_BENCH_BUILD_DIR || 'build-run';

export async function startStation({ waitForPage = true, orders = 3, printLabelsHere = false, env = {} } = {}) {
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
  let program;
  try {
    program = await startProgram({ settings, buildDir, waitForPage, env });
  } catch (error) {
    // A program that cannot start must not leave its cloud running: the benchmark would never end.
    await devcloud.stop();
    rmSync(folder, { recursive: true, force: true });
    throw error;
  }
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

const PAGE = 4096;

// The resident ranges of a process: [start, end) of each mapping with pages in memory.
function residentRanges(pid) {
  const ranges = [];
  let current = null;
  for (const line of readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
    const range = /^([0-9a-f]+)-([0-9a-f]+) /.exec(line);
    if (range) current = [parseInt(range[1], 16), parseInt(range[2], 16)];
    else if (current && /^Rss:\s+[1-9]/.test(line)) ranges.push(current);
  }
  return ranges;
}

/**
 * Memory the process tree holds with each physical page counted once however many of its
 * processes map it, and in full even when a process outside the tree maps it too: what the
 * tree would use alone on the machine. Unlike PSS it does not change when another program
 * that uses the same libraries starts elsewhere. Needs root (page frame numbers); null
 * without.
 */
export function distinctResidentMb(rootPid) {
  const frames = new Set();
  const chunk = Buffer.alloc(8 * 65536);
  for (const pid of processTree(rootPid)) {
    let fd;
    try {
      const ranges = residentRanges(pid);
      fd = openSync(`/proc/${pid}/pagemap`, 'r');
      for (const [start, end] of ranges) {
        for (let page = start / PAGE; page < end / PAGE; page += 65536) {
          const count = Math.min(65536, end / PAGE - page);
          const read = readSync(fd, chunk, 0, count * 8, page * 8);
          for (let at = 0; at + 8 <= read; at += 8) {
            const high = chunk.readUInt32LE(at + 4);
            if (!(high & 0x80000000)) continue; // not present
            frames.add((high & 0x7fffff) * 2 ** 32 + chunk.readUInt32LE(at));
          }
        }
      }
    } catch {
      // ended meanwhile
    } finally {
      if (fd !== undefined) closeSync(fd);
    }
  }
  frames.delete(0); // what a reader without the right sees for every page
  return frames.size === 0 ? null : (frames.size * PAGE) / (1024 * 1024);
}

/** Each process of the tree: its kind ("browser" for the root, else the engine's --type) and RSS. */
export function processBreakdown(rootPid) {
  const rss = (pid) => {
    try {
      return pageKb('VmRSS', readFileSync(`/proc/${pid}/status`, 'utf8')) / 1024;
    } catch {
      return 0; // ended meanwhile
    }
  };
  return [{ pid: rootPid, kind: 'browser' }, ...engineProcesses(rootPid)].map((p) => ({ ...p, rssMb: rss(p.pid) }));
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
