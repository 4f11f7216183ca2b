// 100 sequential HTTPS requests of the real program's page to the replacement cloud behind a
// TLS front and a link with 50 ms round trips, beside curl making the same requests over one
// reused connection in the same run. Runs inside the network namespace bench/cloud-latency.sh
// makes, where the cloud's name leads to the delaying relay and the front's certificate is
// trusted. Prints each figure and the ratio (goal: program ÷ curl ≤ 1.2).
import { execFileSync } from 'node:child_process';
import { performance } from 'node:perf_hooks';

import { seedPairedDevice, startDevcloud } from '../../tests/support/devcloud.js';
import { startProgram } from '../../tests/e2e/support/program.js';

const cloudName = 'https://cloud.hoopwright.example';
const plainName = process.env.HW_BENCH_PLAIN_URL;  // the same cloud over http through a relay
const count = 100;
const rounds = Number(process.env.HW_BENCH_ROUNDS || 3);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const cloud = await startDevcloud({ port: 3030 });
const device = await seedPairedDevice(cloud);
const paths = Array.from({ length: count }, (_, i) => `/api/bridge/queue?n=${i}`);

function curlSeconds(args) {
  const start = performance.now();
  execFileSync('curl', ['-s', '-f', '-o', '/dev/null', ...args], { stdio: ['ignore', 'ignore', 'inherit'] });
  return (performance.now() - start) / 1000;
}

// One request on a new connection: two round trips over plain http, three with TLS 1.3.
const timing = (url) =>
  execFileSync('curl', ['-s', '-o', '/dev/null', '-w', '%{time_connect} %{time_appconnect} %{time_total}', url], {
    encoding: 'utf8',
  });
console.log(`one request, new connection, https (connect, TLS, total s): ${timing(`${cloudName}/api/bridge/queue`)}`);
if (plainName) console.log(`one request, new connection, http (connect, -, total s): ${timing(`${plainName}/api/bridge/queue`)}`);

const program = await startProgram({ serverUrl: 'http://localhost:1' });
const showOutput = () => {
  if (process.env.HW_BENCH_SHOW_OUTPUT) console.log(program.output());
};
try {
  const pageSeconds = async () =>
    program.cdp.evaluate(`(async () => {
      const invoke = window.hwHost.invoke;
      const started = performance.now();
      for (const path of ${JSON.stringify(paths)}) {
        const rid = await invoke('plugin:http|fetch', { method: 'GET', url: ${JSON.stringify(cloudName)} + path,
          headers: [['Authorization', 'Bearer ${device.deviceToken}']], body: null });
        const answer = await invoke('plugin:http|fetch_send', { rid });
        if (answer.status !== 200) return 'status ' + answer.status + ' at ' + path;
        await invoke('plugin:http|fetch_read_body', { rid: answer.bodyRid });
      }
      return (performance.now() - started) / 1000;
    })().catch((failure) => String(failure))`);
  const curlArgs = ['-H', `Authorization: Bearer ${device.deviceToken}`, ...paths.map((p) => cloudName + p)];
  const programRuns = [];
  const curlRuns = [];
  for (let round = 1; round <= rounds; round += 1) {
    const seconds = await pageSeconds().catch((failure) => String(failure));
    if (typeof seconds !== 'number') throw new Error(`the page's requests failed: ${seconds}`);
    programRuns.push(seconds);
    curlRuns.push(curlSeconds(curlArgs));
    console.log(`round ${round}: program ${programRuns.at(-1).toFixed(2)} s, curl ${curlRuns.at(-1).toFixed(2)} s`);
  }
  const ours = median(programRuns);
  const theirs = median(curlRuns);
  console.log(`${count} sequential HTTPS requests, 50 ms round trip, median of ${rounds}:`);
  console.log(`program: ${ours.toFixed(2)} s | curl, one connection reused: ${theirs.toFixed(2)} s | ratio ${(ours / theirs).toFixed(2)} (goal ≤ 1.2)`);
} finally {
  showOutput();
  await program.stop();
  await cloud.stop();
}
