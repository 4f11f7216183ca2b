// "Quit" while the printing tool hangs: the program ends the tool and itself, at once.
import assert from 'node:assert/strict';
import { chmodSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { processAlive, startProgram } from './support/program.js';
import { waitFor } from './support/wait.js';

test('"Quit" during a print job whose tool never ends ends the tool and the program', async () => {
  // A printing tool that never ends, found on the program's search path as `lp`.
  const tools = mkdtempSync(path.join(os.tmpdir(), 'hw-e2e-tools-'));
  const pidFile = path.join(tools, 'lp.pid');
  writeFileSync(path.join(tools, 'lp'), `#!/bin/sh\necho $$ > '${pidFile}'\nexec sleep 600\n`);
  chmodSync(path.join(tools, 'lp'), 0o755);
  const program = await startProgram({ env: { PATH: `${tools}:${process.env.PATH}` } });
  let tool = null;
  try {
    // The job and a write queued behind it; neither is awaited: the page is busy with them.
    const design = path.join(tools, 'queued.pes');
    await program.cdp.evaluate(`(() => {
      window.hwHost.invoke('print_pdf', { printer: null, pdf: [37, 80, 68, 70] });
      window.hwHost.invoke('write_file', { path: ${JSON.stringify(design)}, data: [1, 2, 3] });
      return 1;
    })()`);
    tool = await waitFor('the printing tool', () => Number(readFileSync(pidFile, 'utf8')) || null);
    assert.equal(processAlive(tool), true);

    assert.deepEqual(await program.quit(), { code: 0, signal: null });
    await waitFor('the tool to be ended', () => !processAlive(tool), { timeoutMs: 5_000 });
    assert.throws(() => readFileSync(design), /ENOENT/, 'the queued write ran after "Quit"');
  } finally {
    if (tool && processAlive(tool)) process.kill(tool, 'SIGKILL');
    await program.stop();
    rmSync(tools, { recursive: true, force: true });
  }
});
