// Start-up benchmark of the real program (not a test; figures for the record):
//   - cold start to the page's first paint (process start → first paint), several runs;
//   - resident memory of all the program's processes after one minute idle in the tray;
//   - CPU time the program's processes use over one idle minute.
// Goals: first paint under 1.5 s, under 250 MB resident, under 1 % of one core idle.
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';

import { waitFor } from '../../tests/e2e/support/wait.js';
import { cpuSeconds, memory, startStation } from './station.mjs';

const runs = Number(process.env.HW_BENCH_RUNS || 5);
const idleMs = Number(process.env.HW_BENCH_IDLE_MS || 60_000);

// A cold start finds no file in the page cache: as root, the caches are dropped first.
function dropCaches() {
  try {
    execFileSync('sync');
    writeFileSync('/proc/sys/vm/drop_caches', '3');
    return true;
  } catch {
    return false;
  }
}

async function firstPaint({ cold }) {
  if (cold && !dropCaches()) return null;
  const station = await startStation();
  try {
    const paintedAt = await waitFor('the first paint', () =>
      station.program.cdp.evaluate(`(() => {
        const paint = performance.getEntriesByType('paint').find((e) => e.name === 'first-paint');
        return paint ? performance.timeOrigin + paint.startTime : null;
      })()`),
    );
    return paintedAt - station.program.startedAt;
  } finally {
    await station.stop();
  }
}

for (const cold of [true, false]) {
  const paints = [];
  for (let i = 0; i < runs; i++) {
    const ms = await firstPaint({ cold });
    if (ms !== null) paints.push(ms);
  }
  if (paints.length === 0) {
    console.log('cold starts: the page cache cannot be dropped here (needs root)');
    continue;
  }
  const sorted = [...paints].sort((a, b) => a - b);
  console.log(`process start to first paint, ${cold ? 'cold' : 'warm'}, ${paints.length} starts: ` +
    `${paints.map((ms) => Math.round(ms)).join(', ')} ms ` +
    `(median ${Math.round(sorted[Math.floor(paints.length / 2)])})`);
}

const station = await startStation();
try {
  // Idle in the tray, synchronising every 10 s, as the program spends its days.
  await station.program.requestClose();
  await sleep(idleMs);
  const settled = memory(station.program.pid);
  console.log(`after ${idleMs / 1000} s idle: ${settled.processes} processes, ` +
    `RSS ${settled.rssMb.toFixed(1)} MB, PSS ${settled.pssMb.toFixed(1)} MB, ` +
    `anonymous ${settled.anonMb.toFixed(1)} MB`);
  const before = cpuSeconds(station.program.pid);
  const t0 = Date.now();
  await sleep(idleMs);
  const used = cpuSeconds(station.program.pid) - before;
  const seconds = (Date.now() - t0) / 1000;
  console.log(`CPU over ${seconds.toFixed(0)} s idle: ${used.toFixed(2)} s = ` +
    `${((100 * used) / seconds).toFixed(2)} % of one core`);
} finally {
  await station.stop();
}
