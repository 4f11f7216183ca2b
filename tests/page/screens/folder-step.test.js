import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { screenshot } from './support/browser.js';
import { createFakeCloud } from './support/fake-cloud.js';
import { createFakeHost } from './support/fake-host.js';
import { bound, buttonsOf, press, shownScreen, useBrowser } from './support/suite.js';

const open = useBrowser();

const trickyName = `<b>"Zig" & 'Zag'</b>`;

function hostWith(settings = bound) {
  return createFakeHost({
    settings,
    dirs: ['/media/usb/', '/media/stick'],
    cloud: createFakeCloud({ boundMachineId: 'm1' }),
  });
}

const errorLine = (view) => view.tab.evaluate(() => document.querySelector('.card .error')?.textContent ?? null);

describe('folder step', () => {
  it('names the machine as typed and offers the folder picker', async () => {
    const view = await open(hostWith({ ...bound, machineName: trickyName }));
    const drawn = await view.tab.evaluate(() => ({
      subtitle: document.querySelector('h1 + .sub').textContent,
      subtitleElements: document.querySelector('h1 + .sub').children.length,
      hint: document.querySelector('.card .sub').textContent,
      button: document.getElementById('pick').textContent,
    }));
    assert.deepEqual(drawn, {
      subtitle: `Step 3 of 3 — where do files for “${trickyName}” go?`,
      subtitleElements: 0,
      hint: 'Pick the machine’s disk (USB cable) or the flash drive you carry to it.',
      button: 'Choose folder…',
    });
    assert.deepEqual(await buttonsOf(view), [['pick', 'Choose folder…', '']]);
    await screenshot(view, 'step3-folder');
  });

  it('opens the picker for one folder and stores the path exactly as picked', async () => {
    const host = hostWith();
    const view = await open(host);
    host.dialogAnswers.push('/media/usb/');
    await press(view, '#pick');
    assert.deepEqual(host.dialogOptions, [{ directory: true, multiple: false, title: 'Machine disk or flash drive' }]);
    assert.equal(host.setting('targetDir'), '/media/usb/');
    assert.equal(await shownScreen(view), 'status');
    assert.ok(host.requests.some((request) => request.path === '/api/bridge/queue'), 'the first run starts at once');
  });

  it('changes nothing when the picker is cancelled or fails', async () => {
    const host = hostWith();
    const view = await open(host);
    host.dialogAnswers.push('/gone');
    await press(view, '#pick');
    for (const answer of [null, { fail: 'dialog broke' }]) {
      host.dialogAnswers.push(answer);
      await press(view, '#pick');
      assert.equal(await errorLine(view), 'That folder is not reachable.', 'the message stays');
    }
    assert.equal(host.setting('targetDir'), undefined);
    assert.equal(host.store.saves, 0);
  });

  it('refuses a folder that is not reachable, then takes a reachable one', async () => {
    const host = hostWith();
    const view = await open(host);
    host.dialogAnswers.push('/media/gone');
    await press(view, '#pick');
    assert.equal(await errorLine(view), 'That folder is not reachable.');
    assert.equal(host.setting('targetDir'), undefined);
    await screenshot(view, 'step3-folder-not-reachable');
    host.dialogAnswers.push('/media/stick');
    await press(view, '#pick');
    assert.equal(host.setting('targetDir'), '/media/stick');
    assert.equal(await shownScreen(view), 'status');
  });

  it('stores nothing and stays when storing the folder fails', async () => {
    const host = hostWith();
    const view = await open(host);
    host.failing['plugin:store|set'] = 'store broken';
    host.dialogAnswers.push('/media/stick');
    await press(view, '#pick');
    assert.equal(await shownScreen(view), 'folder');
    assert.equal(await errorLine(view), null);
  });
});
