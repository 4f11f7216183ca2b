// Speed through the real program, each figure beside a minimal reference from the same run
// (not a test; figures for the record):
//   - write_file of a 4 MiB design from the page, call to answer, against the command alone
//     (bench_write_file, when built) and against temp file + flush + rename from Node;
//   - a 4 MiB design from the cloud into the folder along the page's path (request, body,
//     write_file), against `curl -o` of the same address;
//   - one tick with 100 and with 1,000 orders on the machine, from the queue request to the
//     pending-labels request as the cloud logs them, against a minimal client making the same
//     requests and file tests;
//   - ten ticks that change nothing: files the program wrote in its data folder meanwhile.
// HW_BENCH_CARRIER=numbers sends the design as a number array, as pages before the base64
// carrier did (for figures of an older build). HW_BENCH_TICKS: ticks per figure (5).
import { execFileSync } from 'node:child_process';
import { closeSync, existsSync, fsyncSync, openSync, readdirSync, readFileSync, renameSync, statSync, writeSync } from 'node:fs';
import { stat } from 'node:fs/promises';
import path from 'node:path';
import { performance } from 'node:perf_hooks';

import { addItem } from '../../tests/support/devcloud.js';
import { waitFor } from '../../tests/e2e/support/wait.js';
import { buildDir, startStation } from './station.mjs';

const carrier = process.env.HW_BENCH_CARRIER === 'numbers' ? 'numbers' : 'bytes';
const tickCount = Number(process.env.HW_BENCH_TICKS || 5);
const designSize = 4 * 1024 * 1024;
const repeats = 7;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const rows = [];
function row(what, ms, reference, referenceMs, goal) {
  const ratio = ms / referenceMs;
  rows.push({ what, ms, reference, referenceMs, ratio, goal });
  console.log(`${what}: ${ms.toFixed(1)} ms | ${reference}: ${referenceMs.toFixed(1)} ms | ratio ${ratio.toFixed(2)}` +
    (goal ? ` (goal ≤ ${goal})` : ''));
}

// The design, made in the page so that 4 MiB need not cross DevTools.
const pageDesign = `(() => {
  const bytes = new Uint8Array(${designSize});
  let x = 2463534242;
  for (let i = 0; i < bytes.length; i += 1) { x ^= x << 13; x >>>= 0; x ^= x >>> 17; x ^= x << 5; x >>>= 0; bytes[i] = x & 0xff; }
  return bytes;
})()`;
// What page/src/host/native.js hands the channel for a design.
const pageData = carrier === 'numbers' ? 'Array.from(bytes)' : 'bytes';

async function pageWrite(program, target) {
  return program.cdp.evaluate(`(async () => {
    const bytes = window.__benchDesign ??= ${pageDesign};
    const start = performance.now();
    await window.hwHost.invoke('write_file', { path: ${JSON.stringify(target)}, data: ${pageData} });
    return performance.now() - start;
  })()`);
}

// The page's download path: page/src/host/http.js, bytes.js and native.js.
async function pageDownload(program, url, token, target) {
  return program.cdp.evaluate(`(async () => {
    const invoke = window.hwHost.invoke;
    const fromBase64 = (text) => {
      if (typeof Uint8Array.fromBase64 === 'function') return Uint8Array.fromBase64(text);
      const binary = atob(text);
      const bytes = new Uint8Array(binary.length);
      for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
      return bytes;
    };
    const start = performance.now();
    const rid = await invoke('plugin:http|fetch', { method: 'GET', url: ${JSON.stringify(url)},
      headers: [['Authorization', 'Bearer ${token}']], body: null });
    const answer = await invoke('plugin:http|fetch_send', { rid });
    // Older builds answer with base64 text, newer ones with the bytes.
    const body = await invoke('plugin:http|fetch_read_body', { rid: answer.bodyRid });
    const bytes = typeof body === 'string' ? fromBase64(body) : body;
    await invoke('write_file', { path: ${JSON.stringify(target)}, data: ${pageData} });
    return performance.now() - start;
  })()`);
}

function nodeWrite(target, bytes) {
  const start = performance.now();
  const part = path.join(path.dirname(target), `.${path.basename(target)}.part`);
  const fd = openSync(part, 'w');
  writeSync(fd, bytes);
  fsyncSync(fd);
  closeSync(fd);
  renameSync(part, target);
  return performance.now() - start;
}

// write_file alone, as bench_write_file measures it, when that benchmark is built.
function commandAloneMs() {
  const exe = path.join(buildDir, 'bench', 'bench_write_file');
  if (!existsSync(exe)) return null;
  const out = execFileSync(exe, ['--benchmark_filter=BM_WriteFileCommand'], {
    encoding: 'utf8',
  });
  return Number(/^write_file: ([\d.]+) ms/m.exec(out)?.[1]);
}

const ms = (iso) => Date.parse(iso);

// Queue request to pending-labels request, per tick, from the cloud's request log.
async function tickTimes(devcloud, since) {
  const { requests } = await devcloud.control('GET', `/requests?since=${since}`);
  const times = [];
  let queueAt = null;
  for (const r of requests) {
    if (r.path === '/api/bridge/queue') queueAt = ms(r.at);
    if (r.path === '/api/bridge/labels/pending' && queueAt !== null) {
      times.push(ms(r.at) - queueAt);
      queueAt = null;
    }
  }
  return times;
}

const lastSeq = async (devcloud) => {
  const { requests } = await devcloud.control('GET', '/requests');
  return requests.length === 0 ? 0 : requests[requests.length - 1].seq;
};

async function minimalTicks(devcloud, token, folder) {
  const auth = { Authorization: `Bearer ${token}` };
  const base = 'http://localhost:3030';
  const since = await lastSeq(devcloud);
  for (let i = 0; i < tickCount * 2; i += 1) {
    const queue = await (await fetch(`${base}/api/bridge/queue`, { headers: auth })).json();
    for (const { filename } of queue.items) await stat(path.join(folder, filename)).catch(() => null);
    await (await fetch(`${base}/api/bridge/labels/pending`, { headers: auth })).json();
  }
  return tickTimes(devcloud, since);
}

// Files (with their modification times) under a folder, for the no-change check.
function snapshot(dir) {
  const found = new Map();
  const visit = (d) => {
    for (const entry of readdirSync(d, { withFileTypes: true })) {
      const full = path.join(d, entry.name);
      if (entry.isDirectory()) visit(full);
      else if (entry.isFile()) found.set(full, statSync(full).mtimeMs);
    }
  };
  visit(dir);
  return found;
}

async function steadyTicks(station, orders, token) {
  const { devcloud, program, folder } = station;
  await waitFor(`${orders} designs in the folder`, () => readdirSync(folder).filter((n) => n.startsWith('order-')).length >= orders, {
    timeoutMs: 300_000,
    intervalMs: 250,
  });
  // The tick that wrote the last design has ended once its labels request is logged.
  let since = await lastSeq(devcloud);
  await waitFor('a tick after the downloads', async () => (await tickTimes(devcloud, since)).length >= 1, {
    timeoutMs: 30_000,
  });
  since = await lastSeq(devcloud);
  const before = snapshot(program.dataDir);
  await waitFor(`${tickCount} ticks`, async () => (await tickTimes(devcloud, since)).length >= tickCount, {
    timeoutMs: (tickCount + 2) * 10_000,
    intervalMs: 500,
  });
  const program_ = median((await tickTimes(devcloud, since)).slice(0, tickCount));
  const after = snapshot(program.dataDir);
  const written = [...after].filter(([file, mtime]) => before.get(file) !== mtime).map(([file]) => path.basename(file));
  const minimal = median(await minimalTicks(devcloud, token, folder));
  row(`tick, ${orders} orders on the machine`, program_, 'minimal client', minimal, 1.5);
  return written;
}

const station = await startStation({ orders: 100, printLabelsHere: true });
try {
  const { program, devcloud, folder, deviceToken, machineId } = station;

  // The designs of the orders arrive first; the write figures come after the first tick.
  const unchanged = await steadyTicks(station, 100, deviceToken);
  console.log(`files the program wrote in its data folder over ${tickCount} ticks that changed nothing: ` +
    `${unchanged.length === 0 ? 'none' : unchanged.join(', ')}`);

  const target = path.join(folder, 'bench-design.pes');
  await pageWrite(program, target);
  const writes = [];
  for (let i = 0; i < repeats; i += 1) writes.push(await pageWrite(program, target));
  const pageMs = median(writes);
  const design = readFileSync(target);
  const nodeMs = median(Array.from({ length: repeats }, () => nodeWrite(path.join(folder, 'node-design.pes'), design)));
  const commandMs = commandAloneMs();
  if (commandMs) row(`page write_file of a 4 MiB design (${carrier})`, pageMs, 'write_file command alone', commandMs, 4);
  row(`page write_file of a 4 MiB design (${carrier})`, pageMs, 'temp file + flush + rename', nodeMs);

  const item = await addItem(devcloud, machineId, { filename: 'big.pes', size: designSize });
  const url = `http://localhost:3030/api/bridge/items/${item.id}/file`;
  const downloads = [];
  const curls = [];
  for (let i = 0; i < repeats; i += 1) {
    downloads.push(await pageDownload(program, url, deviceToken, path.join(folder, 'download.pes')));
    const start = performance.now();
    execFileSync('curl', ['-sS', '-o', path.join(folder, 'curl.pes'), '-H', `Authorization: Bearer ${deviceToken}`, url]);
    curls.push(performance.now() - start);
  }
  row('4 MiB design from the cloud into the folder through the page', median(downloads), 'curl -o', median(curls), 4);

  for (let i = 101; i <= 1000; i += 1) await addItem(devcloud, machineId, { filename: `order-${i}.pes` });
  await steadyTicks(station, 1000, deviceToken);
} finally {
  await station.stop();
}

console.log('\nfigure | ms | reference | ms | ratio | goal');
for (const r of rows) {
  console.log(`${r.what} | ${r.ms.toFixed(1)} | ${r.reference} | ${r.referenceMs.toFixed(1)} | ${r.ratio.toFixed(2)} | ${r.goal ?? ''}`);
}
