// The real program's settings file with a real Secret Service: the device token is kept in
// the credential store and never reaches config.json.
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, test } from 'node:test';

import { readSettings, startProgram } from './support/program.js';

const dataDir = mkdtempSync(path.join(os.tmpdir(), 'hw-e2e-settings-'));
after(() => rmSync(dataDir, { recursive: true, force: true }));

const options = { autoSave: true, protectedKeys: ['deviceToken'] };

test('the settings file holds no token after one was stored, and the token outlives a restart', async () => {
  const token = randomBytes(32).toString('hex');
  // Nothing listens on the development port: the page's own requests fail as "network"
  // and never unpair the computer while the test looks at its token.
  const settings = { serverUrl: 'http://localhost:3030', printLabelsHere: false };

  let program = await startProgram({ dataDir, settings });
  try {
    const rid = (await program.invoke('plugin:store|load', { path: 'config.json', options })).value;
    assert.deepEqual(
      await program.invoke('plugin:store|set', { rid, key: 'deviceToken', value: token }),
      { ok: true, value: null },
    );
    await program.invoke('plugin:store|set', { rid, key: 'pairedAt', value: '2026-03-01T08:00:00.000Z' });
    assert.deepEqual(await program.invoke('plugin:store|save', { rid }), { ok: true, value: null });

    const saved = readSettings(dataDir);
    assert.ok(!saved.includes(token), saved);
    assert.ok(!saved.includes('deviceToken'), saved);
    assert.equal(JSON.parse(saved).pairedAt, '2026-03-01T08:00:00.000Z');
    assert.equal(JSON.parse(saved).serverUrl, 'http://localhost:3030');
    assert.ok(!saved.endsWith('\n'));
    assert.deepEqual(await program.quit(), { code: 0, signal: null });
  } finally {
    await program.stop();
  }
  assert.ok(!readSettings(dataDir).includes(token));

  program = await startProgram({ dataDir });
  try {
    const rid = (await program.invoke('plugin:store|load', { path: 'config.json', options })).value;
    assert.deepEqual(await program.invoke('plugin:store|get', { rid, key: 'deviceToken' }), {
      ok: true,
      value: [token, true],
    });
    // Unpairing takes it out of the credential store again.
    assert.deepEqual(await program.invoke('plugin:store|delete', { rid, key: 'deviceToken' }), {
      ok: true,
      value: true,
    });
    assert.deepEqual(await program.invoke('plugin:store|get', { rid, key: 'deviceToken' }), {
      ok: true,
      value: [null, false],
    });
  } finally {
    await program.stop();
  }
});
