// Bytes through the real program: a design handed to `write_file` as a Uint8Array (carried
// beside the argument text as base64) and as a number array arrives on disk byte for byte,
// so does one read from the cloud (the body comes to the page beside its answer), and a bad
// number array is refused with the same texts as ever.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { addItem, seedPairedDevice, startDevcloud } from '../support/devcloud.js';
import { startProgram } from './support/program.js';

// The same seeded bytes in Node and in the page, so a 4 MiB design need not cross DevTools.
const designSource = `(kind, length) => {
  const bytes = new Uint8Array(length);
  if (kind === 'every') for (let i = 0; i < length; i += 1) bytes[i] = i;
  if (kind === 'random') {
    let x = 2463534242;
    for (let i = 0; i < length; i += 1) {
      x ^= x << 13; x >>>= 0; x ^= x >>> 17; x ^= x << 5; x >>>= 0;
      bytes[i] = x & 0xff;
    }
  }
  if (kind === 'one') bytes[0] = 0xa7;
  return bytes;
}`;
// eslint-disable-next-line no-eval
const design = (0, eval)(designSource);

const designs = [
  { name: 'empty', kind: 'empty', length: 0 },
  { name: 'one byte', kind: 'one', length: 1 },
  // Two bytes end base64 with one pad character, one byte with two.
  { name: 'two bytes', kind: 'every', length: 2 },
  { name: 'every byte value 0 to 255', kind: 'every', length: 256 },
  { name: '4 MiB random', kind: 'random', length: 4 * 1024 * 1024 },
];

describe('design bytes between page and host', () => {
  let program;
  let folder;
  let devcloud;
  let device;

  before(async () => {
    folder = mkdtempSync(path.join(os.tmpdir(), 'hw-e2e-bytes-'));
    devcloud = await startDevcloud({ port: 3030 });
    device = await seedPairedDevice(devcloud);
    program = await startProgram({ serverUrl: 'http://localhost:3030' });
  });

  after(async () => {
    await program?.stop();
    await devcloud?.stop();
    rmSync(folder, { recursive: true, force: true });
  });

  // Runs `body` in the page with `design(kind, length)` at hand; → {ok, value}.
  const inPage = (body) =>
    program.cdp.evaluate(`(async () => {
      const design = ${designSource};
      try { return { ok: true, value: await (${body}) }; }
      catch (value) { return { ok: false, value }; }
    })()`);

  for (const { name, kind, length } of designs) {
    test(`${name}: arrives on disk byte for byte, as bytes and as numbers`, async () => {
      const expected = Buffer.from(design(kind, length));
      for (const carrier of ['bytes', 'numbers']) {
        const target = path.join(folder, `${kind}-${carrier}.pes`);
        const data = carrier === 'bytes' ? 'design(k, n)' : 'Array.from(design(k, n))';
        const answer = await inPage(
          `((k, n) => window.hwHost.invoke('write_file', { path: ${JSON.stringify(target)}, data: ${data} }))` +
            `(${JSON.stringify(kind)}, ${length})`,
        );
        assert.deepEqual(answer, { ok: true, value: null }, carrier);
        const written = readFileSync(target);
        assert.equal(written.length, expected.length, carrier);
        assert.ok(written.equals(expected), `${carrier}: bytes differ`);
      }
    });
  }

  test('designs read from the cloud arrive on disk byte for byte', async () => {
    for (const { name, kind, length } of designs) {
      const expected = Buffer.from(design(kind, length));
      const item = await addItem(devcloud, device.machineId, { filename: `${kind}.pes`, content: expected });
      const target = path.join(folder, `${kind}-downloaded.pes`);
      const answer = await inPage(`(async () => {
        const invoke = window.hwHost.invoke;
        const rid = await invoke('plugin:http|fetch', { method: 'GET',
          url: 'http://localhost:3030/api/bridge/items/${item.id}/file',
          headers: [['Authorization', 'Bearer ${device.deviceToken}']], body: null });
        const { status, bodyRid } = await invoke('plugin:http|fetch_send', { rid });
        const body = await invoke('plugin:http|fetch_read_body', { rid: bodyRid });
        await invoke('write_file', { path: ${JSON.stringify(target)}, data: body });
        return { status, isBytes: body instanceof Uint8Array, length: body.length };
      })()`);
      assert.deepEqual(answer, { ok: true, value: { status: 200, isBytes: true, length } }, name);
      assert.ok(readFileSync(target).equals(expected), `${name}: bytes differ`);
    }
  });

  test('a design read from the cloud and changed in the page is written as changed', async () => {
    const original = Buffer.from(design('random', 256 * 1024));
    const item = await addItem(devcloud, device.machineId, { filename: 'changed.pes', content: original });
    const target = path.join(folder, 'changed.pes');
    const answer = await inPage(`(async () => {
      const invoke = window.hwHost.invoke;
      const rid = await invoke('plugin:http|fetch', { method: 'GET',
        url: 'http://localhost:3030/api/bridge/items/${item.id}/file',
        headers: [['Authorization', 'Bearer ${device.deviceToken}']], body: null });
      const { bodyRid } = await invoke('plugin:http|fetch_send', { rid });
      const body = await invoke('plugin:http|fetch_read_body', { rid: bodyRid });
      body[1000] ^= 0xff;
      await invoke('write_file', { path: ${JSON.stringify(target)}, data: body });
      // Given a second time, unchanged since.
      await invoke('write_file', { path: ${JSON.stringify(`${target}.again`)}, data: body });
      return null;
    })()`);
    assert.deepEqual(answer, { ok: true, value: null });
    const expected = Buffer.from(original);
    expected[1000] ^= 0xff;
    assert.ok(readFileSync(target).equals(expected), 'the change is lost');
    assert.ok(readFileSync(`${target}.again`).equals(expected), 'the second write differs');
  });

  test('bad number arrays are refused with the same texts as ever', async () => {
    const target = path.join(folder, 'refused.pes');
    const refusals = [
      ['write_file', { path: target, data: [1, 256] }, 'invalid args `data` for command `write_file`: invalid value: integer `256`, expected u8'],
      ['write_file', { path: target, data: [1, 1.5] }, 'invalid args `data` for command `write_file`: invalid type: floating point `1.5`, expected u8'],
      ['write_file', { path: target, data: '7' }, 'invalid args `data` for command `write_file`: invalid type: string "7", expected a sequence'],
      ['write_file', { path: target }, 'invalid args `data` for command `write_file`: command write_file missing required key data'],
      ['print_pdf', { printer: null, pdf: [-1] }, 'invalid args `pdf` for command `print_pdf`: invalid value: integer `-1`, expected u8'],
      ['print_pdf', { printer: null, pdf: ['7'] }, 'invalid args `pdf` for command `print_pdf`: invalid type: string "7", expected u8'],
      ['print_pdf', { printer: null, pdf: null }, 'invalid args `pdf` for command `print_pdf`: invalid type: null, expected a sequence'],
    ];
    for (const [command, args, text] of refusals) {
      assert.deepEqual(await program.invoke(command, args), { ok: false, value: text }, `${command} ${JSON.stringify(args)}`);
    }
    assert.throws(() => readFileSync(target), /ENOENT/);
  });

  test('bytes read as the member they stand for, and reach no host service', async () => {
    const target = JSON.stringify(path.join(folder, 'odd.pes'));
    const cases = [
      // Bytes where a text belongs read as the sequence they are.
      [`window.hwHost.invoke('write_file', { path: new Uint8Array([1]), data: [] })`,
        { ok: false, value: 'invalid args `path` for command `write_file`: invalid type: sequence, expected a string' }],
      // The text is read before the bytes, as ever.
      [`window.hwHost.invoke('print_pdf', { printer: 7, pdf: new Uint8Array([1]) })`,
        { ok: false, value: 'invalid args `printer` for command `print_pdf`: invalid type: integer `7`, expected a string' }],
      [`window.hwHost.invoke('plugin:app|version', { extra: new Uint8Array([1]) })`,
        { ok: false, value: 'invalid args `extra` for command `plugin:app|version`: bytes given beside the arguments' }],
      // A second bytes member travels as numbers and still arrives.
      [`window.hwHost.invoke('write_file', { path: ${target}, data: new Uint8Array([9, 8]), spare: new Uint8Array([1]) })`,
        { ok: true, value: null }],
    ];
    for (const [call, expected] of cases) assert.deepEqual(await inPage(call), expected, call);
    assert.deepEqual([...readFileSync(path.join(folder, 'odd.pes'))], [9, 8]);
  });
});
