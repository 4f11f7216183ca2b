// Soak of the hidden window (not a test): the window sits in the tray for seven minutes;
// after the fifth minute a 10 s page timer and the station's own 10 s synchronisation must
// still keep their period (Chromium would run them once a minute unless the host turns its
// intensive throttling off).
import { setTimeout as sleep } from 'node:timers/promises';

import { queueRequestTimes, startStation } from './station.mjs';

const hiddenMs = Number(process.env.HW_SOAK_MS || 7 * 60_000);
const checkFromMs = Number(process.env.HW_SOAK_CHECK_FROM_MS || 5 * 60_000);

function gaps(times) {
  return times.slice(1).map((t, i) => (t - times[i]) / 1000);
}

const station = await startStation();
let failed = false;
try {
  const { program, devcloud } = station;
  await program.cdp.evaluate(`window.__soak = [];
    setInterval(() => window.__soak.push(Date.now()), 10_000); 1`);
  await program.requestClose();
  const hiddenAt = Date.now();
  console.log(`window hidden; waiting ${hiddenMs / 60_000} minutes`);
  await sleep(hiddenMs);

  const state = await program.cdp.evaluate('document.visibilityState');
  const late = (t) => t >= hiddenAt + checkFromMs;
  const timer = (await program.cdp.evaluate('window.__soak')).filter(late);
  const sync = (await queueRequestTimes(devcloud)).filter(late);
  for (const [name, times] of [['page timer', timer], ['synchronisation', sync]]) {
    const g = gaps(times);
    const worst = Math.max(...g);
    const ok = times.length >= 2 && g.every((s) => s > 8 && s < 12);
    failed ||= !ok;
    console.log(`${name} after minute ${checkFromMs / 60_000} (page ${state}): ${times.length} runs, ` +
      `gaps ${Math.min(...g).toFixed(1)}–${worst.toFixed(1)} s ${ok ? 'OK' : 'TOO SLOW'}`);
  }
} finally {
  await station.stop();
}
process.exitCode = failed ? 1 : 0;
