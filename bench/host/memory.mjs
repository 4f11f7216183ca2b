// Memory of the real program beside the least a Qt WebEngine window can be (not a test; figures
// for the record). Each program runs alone, so that the pages they share (the engine's
// library above all) are not split between them in PSS:
//   - the reference: bench_minimal_webengine_window, a bare view showing a few words;
//   - for each set of Chromium switches: the program as a station (paired, synchronising,
//     hidden in the tray) with the switches, then the minimal window with the same switches;
// each after the same settle time, as RSS, PSS, each page once (what PSS would be with the tree
// alone on the machine: other programs using the same libraries, such as another engineer's
// Qt WebEngine program, move PSS by tens of MB) and process count, summed over the process tree,
// with the ratio to the reference. The switches reach both through
// QTWEBENGINE_CHROMIUM_FLAGS (the program appends its own). Before its window is hidden, what
// each shows on the screen goes to test-artifacts/memory/ with its number of colours (one: it
// drew nothing); the program's page must also answer DevTools and keep synchronising.
//   HW_BENCH_IDLE_MS     settle time (60 s)
//   HW_MEMORY_SETS       names of the sets to run, comma-separated, or "all" (the first two)
//   HW_MEMORY_FLAGS      more sets, ';' between them: the switches of each added to the program's own
import { spawn } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { connectToPage } from '../../tests/e2e/support/cdp.js';
import { windowInfo, windowsOf } from '../../tests/e2e/support/desktop.js';
import { PAGE_URL, freePort } from '../../tests/e2e/support/program.js';
import { waitFor } from '../../tests/e2e/support/wait.js';
import { windowPicture } from '../../tests/e2e/support/x11.js';
import { colourCount, writePng } from './picture.mjs';
import { buildDir, distinctResidentMb, memory, processBreakdown, processTree, queueRequestTimes, startStation } from './station.mjs';

const idleMs = Number(process.env.HW_BENCH_IDLE_MS || 60_000);
const artifacts = 'test-artifacts/memory';
const minimalExe = path.join(buildDir, 'bench', 'bench_minimal_webengine_window');
const MINIMAL_TITLE = 'Minimal WebEngine window';

// Each set names what it tries; its switches are added to the program's own (chromium_flags.cpp:
// --disable-gpu, and as root --no-sandbox --no-zygote), and the second set gives the minimal
// window those.
const asRoot = process.getuid() === 0;
const SETS = [
  ['as built', ''],
  ['the program\'s own switches', asRoot ? '--disable-gpu --no-zygote' : '--disable-gpu'],
  ['GPU in the browser process', '--in-process-gpu'],
  ['no GPU', '--disable-gpu'],
  ['no GPU compositing', '--disable-gpu-compositing'],
  ['no GPU, in process', '--disable-gpu --in-process-gpu'],
  ['one renderer', '--renderer-process-limit=1'],
  ['process per site', '--process-per-site'],
  ['no spare renderer', '--disable-features=SpareRendererForSitePerProcess'],
  ['small caches', '--disk-cache-size=1048576 --media-cache-size=1048576'],
  ['V8 for size', '--js-flags=--optimize-for-size'],
  ['V8 old space 128 MB', '--js-flags=--max-old-space-size=128'],
  ['V8 lite', '--js-flags=--lite-mode'],
  ['one raster thread', '--num-raster-threads=1'],
  ['no back-forward cache', '--disable-features=BackForwardCache'],
  ['low-end device mode', '--enable-low-end-device-mode'],
  ['no zygote', '--no-zygote'],
  ['single process', '--single-process'],
];

// The engine's sandbox is on for an ordinary user, and with it on the engine refuses to start
// without its zygote: such sets cannot run there, and say so instead of failing.
const cannotRun = (flags) =>
  !asRoot && /--no-zygote|--single-process/.test(flags)
    ? 'needs the engine\'s sandbox off, which it is only as root (the engine refuses --no-zygote and ' +
      '--single-process with its sandbox on)'
    : null;

function chosenSets() {
  const extra = (process.env.HW_MEMORY_FLAGS ?? '').split(';').map((f) => f.trim()).filter(Boolean);
  const all = [...SETS, ...extra.map((flags) => [flags, flags])];
  const chosen = process.env.HW_MEMORY_SETS;
  if (chosen === 'all') return all;
  if (!chosen) return [...all.slice(0, 2), ...all.slice(SETS.length)];
  const names = chosen.split(',').map((n) => n.trim());
  const unknown = names.filter((n) => !all.some(([name]) => name === n));
  if (unknown.length > 0) throw new Error(`unknown sets: ${unknown.join(', ')}; known: ${all.map(([n]) => n).join(', ')}`);
  return all.filter(([name]) => names.includes(name));
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const slug = (name) => name.toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-|-$/g, '');

// The settle time, then five samples two seconds apart; each figure their median.
async function settledMemory(pid) {
  await sleep(idleMs);
  const samples = [];
  for (let i = 0; i < 5; i++) {
    if (i > 0) await sleep(2000);
    samples.push({ ...memory(pid), distinctMb: distinctResidentMb(pid) });
  }
  const of = (field) => median(samples.map((s) => s[field]));
  return {
    rssMb: of('rssMb'),
    pssMb: of('pssMb'),
    distinctMb: of('distinctMb'),
    processes: of('processes'),
    kinds: processBreakdown(pid).map((p) => `${p.kind} ${p.rssMb.toFixed(0)}`).join(', '),
  };
}

async function picture(windowId, file) {
  try {
    const shown = await windowPicture(windowId);
    writePng(file, shown);
    return colourCount(shown);
  } catch (error) {
    return `no picture (${error.message})`;
  }
}

const running = (pid) => {
  try {
    return !/^\d+ \(.*\) Z/.test(readFileSync(`/proc/${pid}/stat`, 'utf8'));
  } catch {
    return false;
  }
};

// Ends whatever of a process tree outlives its root by more than five seconds (the engine's
// processes end by themselves once they notice their browser process is gone).
async function endLeftovers(pids) {
  const left = await waitFor('the engine processes to end', () => pids.every((pid) => !running(pid)), {
    timeoutMs: 5_000,
    intervalMs: 100,
  }).then(() => [], () => pids.filter(running));
  for (const pid of left) process.kill(pid, 'SIGKILL');
  return left.length;
}

// Chromium's own complaints, once each, for the record.
function engineErrors(output) {
  const lines = output.split('\n').filter((l) => /ERROR:|FATAL|Check failed|crash/i.test(l));
  return [...new Set(lines.map((l) => l.replace(/^\[[^\]]*\]\s*/, '').slice(0, 160)))].slice(0, 3);
}

async function measureProgram(name, flags) {
  const station = await startStation({ env: { QTWEBENGINE_CHROMIUM_FLAGS: flags } });
  const { program, devcloud, folder } = station;
  let tree = [];
  try {
    await waitFor('the orders in the machine folder', () => readdirSync(folder).filter((n) => n.startsWith('order-')).length >= 3, {
      timeoutMs: 60_000,
    });
    await sleep(1000); // the status screen redrawn after the run
    const colours = await picture(await program.mainWindow(), path.join(artifacts, `program-${slug(name)}.png`));
    const shot = await program.cdp.send('Page.captureScreenshot', { format: 'png' });
    // No DevTools client stays attached while the figures settle: the station has none.
    program.cdp.close();
    await program.requestClose();
    const hiddenAt = Date.now();
    const figures = await settledMemory(program.pid);
    tree = processTree(program.pid);
    const page = await connectToPage(program.debugPort, PAGE_URL);
    const state = await page.evaluate(`document.visibilityState + (typeof window.hwHost === 'object' ? '' : ', no host')`);
    page.close();
    const syncs = (await queueRequestTimes(devcloud)).filter((t) => t >= hiddenAt);
    const gaps = syncs.slice(1).map((t, i) => (t - syncs[i]) / 1000);
    return {
      ...figures,
      drew: colours,
      screenshotKb: Buffer.from(shot.data, 'base64').length / 1024,
      page: state,
      sync: `${syncs.length} runs while hidden, gaps ${gaps.length ? `${Math.min(...gaps).toFixed(1)}–${Math.max(...gaps).toFixed(1)} s` : 'none'}`,
      errors: engineErrors(program.output()),
    };
  } finally {
    await station.stop();
    const left = await endLeftovers(tree.slice(1));
    if (left) console.log(`  (${left} engine processes outlived the program and were ended)`);
  }
}

async function measureMinimal(name, flags) {
  const child = spawn(minimalExe, [], {
    env: {
      ...process.env,
      QTWEBENGINE_CHROMIUM_FLAGS: flags,
      // The program measured has its DevTools port open; so has its reference.
      QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${await freePort()}`,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  child.stdout.setEncoding('utf8').on('data', (c) => (output += c));
  child.stderr.setEncoding('utf8').on('data', (c) => (output += c));
  const exited = new Promise((resolve) => child.once('exit', resolve));
  let tree = [];
  try {
    await waitFor('the minimal window\'s page', () => {
      if (child.exitCode !== null || child.signalCode !== null) throw new Error(`the minimal window exited\n${output}`);
      return /^(loaded|load failed)$/m.test(output);
    }, { timeoutMs: 30_000, intervalMs: 100 });
    const windowId = await waitFor('the minimal window', async () => {
      for (const id of await windowsOf(child.pid, { onlyVisible: true })) {
        if ((await windowInfo(id)).title === MINIMAL_TITLE) return id;
      }
      return null;
    });
    await sleep(1000);
    const colours = await picture(windowId, path.join(artifacts, `minimal-${slug(name)}.png`));
    const figures = await settledMemory(child.pid);
    tree = processTree(child.pid);
    return { ...figures, drew: colours, loaded: /^loaded$/m.test(output), errors: engineErrors(output) };
  } finally {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGTERM');
      const killer = setTimeout(() => child.kill('SIGKILL'), 5_000);
      await exited;
      clearTimeout(killer);
    }
    const left = await endLeftovers(tree.slice(1));
    if (left) console.log(`  (${left} engine processes outlived the minimal window and were ended)`);
  }
}

const mb = (x) => (x === null ? 'n/a' : x.toFixed(1));
const figures = (m) =>
  `${m.processes} processes (RSS MB: ${m.kinds}), RSS ${mb(m.rssMb)} MB, PSS ${mb(m.pssMb)} MB, each page once ${mb(m.distinctMb)} MB`;
const ratioOf = (m, ref, field) => (m[field] === null || ref[field] === null ? 'n/a' : (m[field] / ref[field]).toFixed(2));
const brief = (m) => `RSS ${mb(m.rssMb)} MB, PSS ${mb(m.pssMb)} MB, each page once ${mb(m.distinctMb)} MB`;
const ratios = (m, ref) =>
  `RSS ${ratioOf(m, ref, 'rssMb')}, PSS ${ratioOf(m, ref, 'pssMb')}, each page once ${ratioOf(m, ref, 'distinctMb')}`;
const problems = (m) => (m.errors.length ? `\n    engine: ${m.errors.join('\n    engine: ')}` : '');

async function attempt(what, run) {
  try {
    return await run();
  } catch (error) {
    console.log(`${what}: FAILED: ${error.message.split('\n')[0]}`);
    return null;
  }
}

mkdirSync(artifacts, { recursive: true });
console.log(`settle time ${idleMs / 1000} s; pictures in ${artifacts}/`);
const reference = await measureMinimal('reference', '');
console.log(`minimal window (reference): ${figures(reference)}; drew ${reference.drew} colours${problems(reference)}`);

const rows = [];
for (const [name, flags] of chosenSets()) {
  const reason = cannotRun(flags);
  if (reason) {
    console.log(`${name} (${flags}): not run: ${reason}`);
    continue;
  }
  const program = await attempt(`program, ${name}`, () => measureProgram(name, flags));
  if (program) {
    console.log(`program, ${name}${flags ? ` (${flags})` : ''}: ${figures(program)} | reference ${brief(reference)} | ` +
      `ratio ${ratios(program, reference)}\n  drew ${program.drew} colours on screen, DevTools screenshot ` +
      `${program.screenshotKb.toFixed(0)} kB, page ${program.page}, ${program.sync}${problems(program)}`);
  }
  const minimal = flags ? await attempt(`minimal window, ${name}`, () => measureMinimal(name, flags)) : reference;
  if (minimal && flags) {
    console.log(`minimal window, ${name}: ${figures(minimal)} | reference ${brief(reference)} | ` +
      `ratio ${ratios(minimal, reference)}; drew ${minimal.drew} colours${problems(minimal)}`);
  }
  rows.push({ name, program, minimal });
}
const again = await attempt('minimal window, again', () => measureMinimal('reference-again', ''));
if (again) console.log(`minimal window (reference) again at the end: ${figures(again)}`);
console.log('\nPSS splits a page shared with any other process, also outside the tree (another Qt WebEngine ' +
  'program on the machine halves the library\'s share); "each page once" counts every page the tree holds once.');

const cells = (m) =>
  m
    ? `${mb(m.rssMb)} | ${mb(m.pssMb)} | ${mb(m.distinctMb)} | ${m.processes} | ` +
      `${ratioOf(m, reference, 'rssMb')} | ${ratioOf(m, reference, 'pssMb')} | ${ratioOf(m, reference, 'distinctMb')}`
    : 'failed | | | | | |';
console.log('\nset | program: RSS MB | PSS MB | each page once MB | processes | ratio RSS | ratio PSS | ratio once ' +
  '| minimal window: RSS MB | PSS MB | each page once MB | processes | ratio RSS | ratio PSS | ratio once');
console.log(`minimal window (reference) | | | | | | | | ${cells(reference)}`);
for (const { name, program, minimal } of rows) console.log(`${name} | ${cells(program)} | ${cells(minimal)}`);
