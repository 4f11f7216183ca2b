import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { screenshot } from './support/browser.js';
import { createFakeCloud } from './support/fake-cloud.js';
import { createFakeHost } from './support/fake-host.js';
import { buttonsOf, press, settle, shownScreen, useBrowser } from './support/suite.js';

const open = useBrowser();

const pairRequests = (host) => host.requests.filter((request) => request.path === '/api/bridge/pair');

async function pairWith(view, code) {
  await view.tab.fill('#code', code);
  await press(view, '#go');
}

describe('pairing step', () => {
  it('draws the code field, the button and the help line', async () => {
    const view = await open(createFakeHost());
    assert.equal(await shownScreen(view), 'pair');
    const field = await view.tab.evaluate(() => {
      const code = document.getElementById('code');
      return {
        maxLength: code.maxLength,
        autofocus: code.autofocus,
        placeholder: code.placeholder,
        transform: getComputedStyle(code).textTransform,
        label: document.querySelector('label').textContent,
        button: document.getElementById('go').textContent,
        help: document.querySelector('.card .sub').textContent,
        errors: document.querySelectorAll('.error').length,
      };
    });
    assert.deepEqual(field, {
      maxLength: 8,
      autofocus: true,
      placeholder: field.placeholder,
      transform: 'uppercase',
      label: 'Pairing code',
      button: 'Pair',
      help: 'Get the code in Hoopwright Cloud → Machines → “Hoopwright Box & other devices”.',
      errors: 0,
    });
    assert.match(field.placeholder, /^[A-Z0-9]{8}$/);
    assert.deepEqual(await buttonsOf(view), [['go', 'Pair', '']]);
    await screenshot(view, 'step1-pair');
  });

  it('pairs with a code typed in small letters, stores token and time, and shows step 2', async () => {
    const view = await open(createFakeHost());
    await view.tab.fill('#code', ' k7m2xq9');
    assert.equal(await view.tab.inputValue('#code'), ' k7m2xq9', 'the value stays as typed');
    await view.tab.fill('#code', 'k7m2xq9p');
    await press(view, '#go');
    const [request] = pairRequests(view.host);
    assert.deepEqual(JSON.parse(request.body), { code: 'K7M2XQ9P', type: 'desktop', name: 'WORKSHOP-PC' });
    assert.equal(view.host.store.protected.deviceToken, 'device-secret-token');
    assert.equal(view.host.store.file.deviceToken, undefined, 'the token is not in the settings file');
    assert.equal(view.host.setting('pairedAt'), '2026-03-14T09:26:53.000Z');
    assert.equal(await shownScreen(view), 'machine');
  });

  it('takes at most eight characters, and Enter sends nothing', async () => {
    const view = await open(createFakeHost());
    await view.tab.click('#code');
    await view.tab.keyboard.type('ABCDEFGHIJ');
    assert.equal(await view.tab.inputValue('#code'), 'ABCDEFGH');
    await view.tab.keyboard.press('Enter');
    await settle(view);
    assert.equal(pairRequests(view.host).length, 0);
  });

  it('sends an empty code and lets the answer decide', async () => {
    const view = await open(createFakeHost());
    await press(view, '#go');
    assert.equal(JSON.parse(pairRequests(view.host)[0].body).code, '');
    assert.equal(await view.tab.textContent('.error'), 'Code not valid — generate a fresh one and try again.');
  });

  const failures = [
    { name: '400 answer', answer: { status: 400, body: {} }, message: 'Code not valid — generate a fresh one and try again.' },
    { name: '500 answer', answer: { status: 500, body: {} }, message: 'Pairing failed — HTTP 500 /api/bridge/pair' },
    { name: '401 answer', answer: { status: 401, body: {} }, message: 'Pairing failed — unauthorized' },
    { name: 'no connection', answer: { fail: 'connection refused' }, message: 'Pairing failed — network: connection refused' },
    { name: 'no connection, "400" in the reason', answer: { fail: 'gave up after 400 ms' }, message: 'Code not valid — generate a fresh one and try again.' },
  ];
  for (const { name, answer, message } of failures) {
    it(`${name}: "${message}", step 1 again with an empty field`, async () => {
      const cloud = createFakeCloud();
      cloud.routes['POST /api/bridge/pair'] = () => answer;
      const view = await open(createFakeHost({ cloud }));
      await pairWith(view, 'K7M2XQ9P');
      assert.equal(await shownScreen(view), 'pair');
      assert.equal(await view.tab.textContent('.card .error'), message);
      assert.equal(await view.tab.inputValue('#code'), '');
      assert.equal(view.host.setting('deviceToken'), undefined);
      if (name === '400 answer') await screenshot(view, 'step1-pair-error');
    });
  }

  it('shows an answer that is not JSON as plain text', async () => {
    const cloud = createFakeCloud();
    cloud.routes['POST /api/bridge/pair'] = () => ({ status: 200, body: '<b>"oops"</b>' });
    const view = await open(createFakeHost({ cloud }));
    await pairWith(view, 'K7M2XQ9P');
    const error = await view.tab.evaluate(() => {
      const line = document.querySelector('.error');
      return { text: line.textContent, elements: line.children.length };
    });
    assert.match(error.text, /^Pairing failed — .*<b>"oops"<\/b>/);
    assert.equal(error.elements, 0);
  });

  it('shows the store failure when the token cannot be stored', async () => {
    const host = createFakeHost();
    const view = await open(host);
    host.failing['plugin:store|set'] = 'store broken';
    await pairWith(view, 'K7M2XQ9P');
    assert.equal(await view.tab.textContent('.error'), 'Pairing failed — store broken');
  });

  // The settings screen would show "isn't paired yet" beside a pairing time.
  it('an answer without a token stores no pairing time: step 1 again, empty', async () => {
    const cloud = createFakeCloud();
    cloud.routes['POST /api/bridge/pair'] = () => ({ status: 200, body: { paired: true } });
    const view = await open(createFakeHost({ cloud }));
    await pairWith(view, 'K7M2XQ9P');
    assert.equal(await shownScreen(view), 'pair');
    assert.equal(view.host.setting('deviceToken'), undefined);
    assert.equal(view.host.setting('pairedAt'), undefined);
    await press(view, '#menu');
    assert.equal((await view.tab.inputValue('#diag')).split('\n')[8], 'Paired: —');
  });

  it('drops the message of a failure that comes while the settings screen is open', async () => {
    const view = await open(createFakeHost());
    const pairing = view.host.cloud.hold('POST /api/bridge/pair');
    await view.tab.fill('#code', 'WRONG');
    await press(view, '#go');
    await press(view, '#menu');
    assert.equal(await shownScreen(view), 'settings');
    pairing.release();
    await settle(view);
    assert.equal(await shownScreen(view), 'settings');
    await press(view, '#menu');
    assert.equal(await shownScreen(view), 'pair');
    assert.equal(await view.tab.locator('.error').count(), 0);
  });
});
