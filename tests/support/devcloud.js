// Starts the replacement cloud service (hw-devcloud) for Node tests and seeds it through
// its control interface. See tools/devcloud/README.md for the routes.
import { spawn } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const startTimeoutMs = 20_000;
const running = new Set();

// A test run that ends without stop() must not leave servers behind.
process.once('exit', () => {
  for (const child of running) child.kill('SIGKILL');
});

export function devcloudExecutable(buildDir = process.env.HW_BUILD_DIR || 'build') {
  return path.resolve(repoRoot, buildDir, 'tools', 'devcloud', 'hw-devcloud');
}

// Reads stdout line by line until one line matched each pattern, in order.
function waitForLines(child, patterns, stderrText) {
  return new Promise((resolve, reject) => {
    const found = [];
    let buffer = '';
    const timer = setTimeout(() => fail(new Error('devcloud did not start in time')), startTimeoutMs);
    const onExit = (code, signal) => fail(new Error(`devcloud exited early (${code ?? signal})`));
    function settle() {
      clearTimeout(timer);
      child.stdout.off('data', onData);
      child.off('error', fail);
      child.off('exit', onExit);
    }
    function fail(error) {
      settle();
      child.kill('SIGKILL');
      error.message += `\n${stderrText()}`;
      reject(error);
    }
    function onData(chunk) {
      buffer += chunk;
      let newline;
      while ((newline = buffer.indexOf('\n')) >= 0) {
        const line = buffer.slice(0, newline);
        buffer = buffer.slice(newline + 1);
        const match = patterns[found.length].exec(line);
        if (match) found.push(match);
        if (found.length === patterns.length) {
          settle();
          child.stdout.resume();
          resolve(found);
          return;
        }
      }
    }
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', onData);
    child.on('error', fail);
    child.on('exit', onExit);
  });
}

export async function startDevcloud({ port = 0, demo = false, buildDir = process.env.HW_BUILD_DIR || 'build' } = {}) {
  const args = ['--port', String(port)];
  if (demo) args.push('--demo');
  const child = spawn(devcloudExecutable(buildDir), args, { stdio: ['ignore', 'pipe', 'pipe'] });
  running.add(child);
  let stderr = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (text) => {
    if (stderr.length < 64 * 1024) stderr += text;
  });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  exited.then(() => running.delete(child));

  const patterns = [/^devcloud listening on (http:\/\/127\.0\.0\.1:(\d+))$/];
  if (demo) patterns.push(/^demo pairing code: ([A-Z0-9]{8})$/);
  const [listening, demoCode] = await waitForLines(child, patterns, () => stderr);
  const url = listening[1];

  async function control(method, route, body) {
    const full = route.startsWith('/_control') ? route : `/_control${route}`;
    const response = await fetch(url + full, {
      method,
      headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await response.text();
    if (!response.ok) throw new Error(`devcloud ${method} ${full}: ${response.status} ${text}`);
    return JSON.parse(text);
  }

  async function stop() {
    if (child.exitCode !== null || child.signalCode !== null) return;
    child.kill('SIGTERM');
    const killer = setTimeout(() => child.kill('SIGKILL'), 5_000);
    await exited;
    clearTimeout(killer);
  }

  return {
    url,
    port: Number(listening[2]),
    pairingCode: demoCode ? demoCode[1] : undefined,
    control,
    stop,
    stderr: () => stderr,
  };
}

const defaultMachines = [
  { name: 'Front hoop', format: 'PES' },
  { name: 'Cap station', format: 'DST' },
];

// An account with machines and a one-time pairing code → { accountId, code, machines }.
export async function seedAccount(dc, { name = 'Test workshop', machines = defaultMachines, code } = {}) {
  const { account } = await dc.control('POST', '/accounts', { name });
  const created = [];
  for (const machine of machines) {
    const answer = await dc.control('POST', '/machines', { accountId: account.id, ...machine });
    created.push({ id: answer.machine.id, name: answer.machine.name, format: answer.machine.format });
  }
  const issued = await dc.control('POST', '/pairing-codes', { accountId: account.id, ...(code ? { code } : {}) });
  return { accountId: account.id, code: issued.code, machines: created };
}

// seedAccount plus a device token, bound to the first machine unless bind is false →
// { accountId, code, machines, deviceId, deviceToken, machineId }.
export async function seedPairedDevice(dc, { bind = true, ...options } = {}) {
  const seeded = await seedAccount(dc, options);
  const machineId = bind ? seeded.machines[0].id : null;
  const { device } = await dc.control('POST', '/devices', {
    accountId: seeded.accountId,
    ...(machineId ? { machineId } : {}),
  });
  return { ...seeded, deviceId: device.id, deviceToken: device.token, machineId };
}

// Queues an item on a machine. content: a Buffer or text; size: that many generated bytes;
// neither: a small generated design file → the item {id, machineId, filename, status, size}.
export async function addItem(dc, machineId, { filename, content, size, status, id, position } = {}) {
  const body = { machineId, filename };
  if (content !== undefined) body.contentBase64 = Buffer.from(content).toString('base64');
  if (size !== undefined) body.size = size;
  if (status !== undefined) body.status = status;
  if (id !== undefined) body.id = id;
  if (position !== undefined) body.position = position;
  return (await dc.control('POST', '/items', body)).item;
}
