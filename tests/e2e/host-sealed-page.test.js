// The page as a hostile script in it would try it: reading the machine's files, the
// program's own settings file or Qt's resources, and zooming the 420-pixel layout.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { after, before, describe, test } from 'node:test';
import { promisify } from 'node:util';

import { settingsPath, startProgram } from './support/program.js';
import { sleep, waitFor } from './support/wait.js';

const run = promisify(execFile);

describe('the page is sealed', () => {
  let program;

  before(async () => {
    program = await startProgram({ settings: { serverUrl: 'http://localhost:3030' } });
  });

  after(async () => {
    await program?.stop();
  });

  test('local files and other local schemes cannot be read', async () => {
    const settingsFile = `file://${settingsPath(program.dataDir)}`;
    for (const url of ['file:///etc/passwd', settingsFile, 'file:///', 'qrc:///qtwebchannel/qwebchannel.js']) {
      const read = await program.cdp.evaluate(`(async () => {
        const viaFetch = await fetch(${JSON.stringify(url)}).then((r) => 'read ' + r.status, () => 'refused');
        const viaRequest = await new Promise((resolve) => {
          const request = new XMLHttpRequest();
          request.onload = () => resolve('read ' + request.status);
          request.onerror = () => resolve('refused');
          try {
            request.open('GET', ${JSON.stringify(url)});
            request.send();
          } catch {
            resolve('refused');
          }
        });
        const viaFrame = await new Promise((resolve) => {
          const frame = document.createElement('iframe');
          frame.onload = () => {
            let text = null;
            try {
              text = frame.contentDocument?.body?.textContent ?? null;
            } catch {
              // a frame of another origin: nothing of it is readable
            }
            frame.remove();
            resolve(text ? 'read' : 'refused');
          };
          frame.src = ${JSON.stringify(url)};
          document.body.append(frame);
          setTimeout(() => resolve('refused'), 2000);
        });
        return [viaFetch, viaRequest, viaFrame];
      })()`);
      assert.deepEqual(read, ['refused', 'refused', 'refused'], url);
    }
    // The channel still works; the settings file exists, so a refusal is not for its absence.
    assert.deepEqual(await program.invoke('plugin:app|version'), { ok: true, value: '1.3.0' });
    assert.deepEqual(await program.invoke('file_exists', { path: settingsPath(program.dataDir) }), {
      ok: true,
      value: true,
    });
  });

  test('neither keys nor Ctrl + mouse wheel zoom the page', async () => {
    const window = await program.mainWindow();
    await run('xdotool', ['windowactivate', '--sync', String(window)]).catch(() => {});
    await run('xdotool', ['windowfocus', '--sync', String(window)]);
    await run('xdotool', ['mousemove', '--window', String(window), '210', '340']);
    await program.cdp.evaluate(`window.__keys = [];
      addEventListener('keydown', (e) => window.__keys.push((e.ctrlKey ? 'ctrl+' : '') + e.key)); 1`);
    const size = () => program.cdp.evaluate('[window.devicePixelRatio, window.innerWidth, window.innerHeight]');
    assert.deepEqual(await size(), [1, 420, 680]);

    for (const key of ['ctrl+plus', 'ctrl+equal', 'ctrl+minus', 'ctrl+0', 'ctrl+KP_Add', 'ctrl+KP_Subtract']) {
      await run('xdotool', ['key', key]);
    }
    // The keys did reach the page: they were there to zoom it, and did not.
    await waitFor('the keys in the page', async () => (await program.cdp.evaluate('window.__keys.length')) >= 6);
    assert.deepEqual(await size(), [1, 420, 680]);

    for (const button of ['4', '4', '4', '5']) {
      await run('xdotool', ['keydown', 'ctrl', 'click', button, 'keyup', 'ctrl']);
    }
    await sleep(500);
    assert.deepEqual(await size(), [1, 420, 680]);
  });
});
