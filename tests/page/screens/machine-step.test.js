import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { screenshot } from './support/browser.js';
import { createFakeCloud } from './support/fake-cloud.js';
import { createFakeHost } from './support/fake-host.js';
import { advance, buttonsOf, paired, press, refusedNotice, settle, shownScreen, useBrowser } from './support/suite.js';

const open = useBrowser();

const trickyName = `<b>"Zig" & 'Zag'</b>`;
const machines = [
  { id: 'm1', name: 'Brother PR680W', format: 'PES' },
  { id: 'm2', name: trickyName, format: 'DST' },
];

function hostWith({ settings = paired, list = machines } = {}) {
  return createFakeHost({ settings, dirs: ['/media/usb'], cloud: createFakeCloud({ machines: list }) });
}

const listRequests = (host) =>
  host.requests.filter((request) => request.method === 'GET' && request.path === '/api/bridge/machines').length;
const requestsTo = (host, method, path) =>
  host.requests.filter((request) => request.method === method && request.path === path);

const listCard = (view) =>
  view.tab.evaluate(() => {
    const card = document.getElementById('list');
    return card
      ? {
          text: card.textContent,
          rows: [...card.querySelectorAll('label.radio')].map((row) => {
            const radio = row.querySelector('input[type="radio"][name="m"]');
            return {
              value: radio.value,
              name: radio.dataset.name,
              format: radio.dataset.format,
              checked: radio.checked,
              shown: row.textContent,
              formatSpan: row.querySelector('span.sub')?.textContent,
            };
          }),
          continueButton: card.querySelector('#go')?.textContent ?? null,
        }
      : null;
  });

const errorLine = (view) => view.tab.evaluate(() => document.querySelector('#app > .error')?.textContent ?? null);

describe('machine step: the list card', () => {
  it('shows "Loading machines…" until the list has come, beside the new-machine form', async () => {
    const cloud = createFakeCloud({ machines });
    const list = cloud.hold('GET /api/bridge/machines');
    const view = await open(createFakeHost({ settings: paired, cloud }));
    assert.equal((await listCard(view)).text, 'Loading machines…');
    const form = await view.tab.evaluate(() => ({
      subtitle: document.querySelector('h1 + .sub').textContent,
      section: document.querySelector('.card:nth-of-type(2) .section').textContent,
      nameClass: document.getElementById('new-name').className,
      placeholder: document.getElementById('new-name').placeholder,
      transform: getComputedStyle(document.getElementById('new-name')).textTransform,
      formats: [...document.querySelectorAll('#new-format option')].map((option) => [option.value, option.textContent]),
      selected: document.getElementById('new-format').value,
      create: document.getElementById('create').textContent,
    }));
    assert.deepEqual(form, {
      subtitle: 'Step 2 of 3 — which machine is this computer at?',
      section: 'New machine',
      nameClass: 'name',
      placeholder: 'Brother PR680W',
      transform: 'none',
      formats: ['PES', 'DST', 'EXP', 'JEF', 'VP3', 'XXX'].map((format) => [format, format]),
      selected: 'PES',
      create: 'Create & connect',
    });
    list.release();
    await settle(view);
    assert.equal((await listCard(view)).rows.length, 2);
  });

  it('lists the machines in answer order, none chosen, names shown as typed', async () => {
    const view = await open(hostWith());
    const card = await listCard(view);
    assert.deepEqual(card.rows, [
      { value: 'm1', name: 'Brother PR680W', format: 'PES', checked: false, shown: 'Brother PR680W(PES)', formatSpan: '(PES)' },
      { value: 'm2', name: trickyName, format: 'DST', checked: false, shown: `${trickyName}(DST)`, formatSpan: '(DST)' },
    ]);
    assert.equal(card.continueButton, 'Continue');
    assert.deepEqual(await buttonsOf(view), [['go', 'Continue', ''], ['create', 'Create & connect', '']]);
    await screenshot(view, 'step2-machine-list');
  });

  it('leaves out entries that are no machine records and lists the rest', async () => {
    const answering = (list) => {
      const host = hostWith();
      host.cloud.routes['GET /api/bridge/machines'] = () => ({ status: 200, body: { machines: list } });
      return host;
    };
    const view = await open(answering([null, machines[0], 'm9', 7, [], machines[1]]));
    const card = await listCard(view);
    assert.deepEqual(card.rows.map((row) => row.value), ['m1', 'm2']);
    assert.equal(card.continueButton, 'Continue');
    const onlyOdd = await open(answering([null]));
    assert.equal((await listCard(onlyOdd)).text, 'No machines yet — add one below, or in Hoopwright Cloud → Machines.');
  });

  it('shows the empty text and no "Continue" for an account without machines', async () => {
    const view = await open(hostWith({ list: [] }));
    const card = await listCard(view);
    assert.equal(card.text, 'No machines yet — add one below, or in Hoopwright Cloud → Machines.');
    assert.equal(card.continueButton, null);
    await screenshot(view, 'step2-machine-empty');
  });
});

describe('machine step: an unreachable list', () => {
  const unreachable = [
    { name: 'a 503 answer', answer: { status: 503, body: {} } },
    { name: 'no connection', answer: { fail: 'connection refused' } },
    { name: 'an answer without a machine list', answer: { status: 200, body: { items: [] } } },
  ];
  for (const { name, answer } of unreachable) {
    it(`${name}: the unreachable form, drawn again after 5,000 ms`, async () => {
      const host = hostWith();
      host.cloud.routes['GET /api/bridge/machines'] = () => answer;
      const view = await open(host);
      const form = await view.tab.evaluate(() => ({
        subtitle: document.querySelector('h1 + .sub').textContent,
        cards: [...document.querySelectorAll('#app .card')].map((card) => card.innerHTML),
        create: document.getElementById('create') !== null,
      }));
      assert.deepEqual(form, {
        subtitle: 'Step 2 of 3',
        cards: ['<p class="error">Server unreachable — will retry.</p>'],
        create: false,
      });
      if (name === 'a 503 answer') await screenshot(view, 'step2-machine-unreachable');
      await advance(view, 4999);
      assert.equal(listRequests(host), 1);
      delete host.cloud.routes['GET /api/bridge/machines'];
      await advance(view, 1);
      assert.equal(listRequests(host), 2);
      assert.equal((await listCard(view)).rows.length, 2);
    });
  }

  it('keeps retrying while the form stays, and stops once the settings screen is opened', async () => {
    const host = hostWith();
    host.cloud.routes['GET /api/bridge/machines'] = () => ({ status: 503, body: {} });
    const view = await open(host);
    await advance(view, 5000);
    await advance(view, 5000);
    assert.equal(listRequests(host), 3);
    await press(view, '#menu');
    await advance(view, 20000);
    assert.equal(listRequests(host), 3, 'no retry behind the settings screen');
    delete host.cloud.routes['GET /api/bridge/machines'];
    await press(view, '#menu');
    assert.equal(listRequests(host), 4, 'routing draws step 2 anew');
    assert.equal((await listCard(view)).rows.length, 2);
    await advance(view, 20000);
    assert.equal(listRequests(host), 4);
  });

  it('unpairs on a 401 answer and shows step 1', async () => {
    const host = hostWith();
    host.cloud.routes['GET /api/bridge/machines'] = () => ({ status: 401, body: {} });
    const view = await open(host);
    assert.equal(await shownScreen(view), 'pair');
    assert.equal(host.setting('deviceToken'), undefined);
    assert.equal(host.setting('pairedAt'), undefined);
    assert.equal(await view.tab.locator('.error').count(), 0);
  });

  it('a 401 while the credential store refuses to forget: step 1 says so', async () => {
    const host = hostWith();
    host.cloud.routes['GET /api/bridge/machines'] = () => ({ status: 401, body: {} });
    host.failing['plugin:store|delete'] = 'credential store locked';
    const view = await open(host);
    assert.equal(await shownScreen(view), 'pair');
    assert.equal(await view.tab.textContent('.error'), refusedNotice);
    assert.equal(listRequests(host), 1);
  });

  it('drops the answer of a drawing that the settings screen replaced, a 401 included', async () => {
    const host = hostWith();
    const list = host.cloud.hold('GET /api/bridge/machines');
    const view = await open(host);
    await press(view, '#menu');
    host.cloud.routes['GET /api/bridge/machines'] = () => ({ status: 401, body: {} });
    list.release();
    await settle(view);
    assert.equal(host.setting('deviceToken'), 'device-secret-token');
    delete host.cloud.routes['GET /api/bridge/machines'];
    await press(view, '#menu');
    assert.equal(await shownScreen(view), 'machine');
    assert.equal((await listCard(view)).rows.length, 2);
  });
});

describe('machine step: choosing a machine', () => {
  it('does nothing on "Continue" without a chosen row', async () => {
    const view = await open(hostWith());
    await press(view, '#go');
    assert.equal(requestsTo(view.host, 'POST', '/api/bridge/bind').length, 0);
    assert.equal(await shownScreen(view), 'machine');
  });

  it('binds the chosen machine, stores it as listed and goes on to step 3', async () => {
    const view = await open(hostWith());
    await view.tab.click('label.radio:nth-of-type(2)');
    await press(view, '#go');
    assert.deepEqual(JSON.parse(requestsTo(view.host, 'POST', '/api/bridge/bind')[0].body), { machineId: 'm2' });
    assert.equal(view.host.setting('machineId'), 'm2');
    assert.equal(view.host.setting('machineName'), trickyName);
    assert.equal(view.host.setting('machineFormat'), 'DST');
    assert.equal(await shownScreen(view), 'folder');
    assert.equal(
      await view.tab.textContent('h1 + .sub'),
      `Step 3 of 3 — where do files for “${trickyName}” go?`,
    );
  });

  it('goes straight to the status screen when a folder is still stored', async () => {
    const host = hostWith({ settings: { ...paired, targetDir: '/media/usb' } });
    host.cloud.boundMachineId = 'm1';
    const view = await open(host);
    await view.tab.click('label.radio:nth-of-type(1)');
    await press(view, '#go');
    assert.equal(await shownScreen(view), 'status');
  });

  it('shows "Could not save." when the binding fails', async () => {
    const host = hostWith();
    host.cloud.routes['POST /api/bridge/bind'] = () => ({ status: 500, body: {} });
    const view = await open(host);
    await view.tab.click('label.radio:nth-of-type(1)');
    await press(view, '#go');
    assert.equal(await errorLine(view), 'Could not save.');
    assert.equal(host.setting('machineId'), undefined);
    assert.equal((await listCard(view)).rows.length, 2, 'the redraw asks for the list again');
  });

  it('unpairs on a 401 answer to the binding and ends on step 1', async () => {
    const host = hostWith();
    host.cloud.routes['POST /api/bridge/bind'] = () => ({ status: 401, body: {} });
    const view = await open(host);
    await view.tab.click('label.radio:nth-of-type(1)');
    await press(view, '#go');
    assert.equal(host.setting('deviceToken'), undefined);
    assert.equal(await shownScreen(view), 'pair');
    assert.equal(await view.tab.locator('.error').count(), 0);
  });
});

describe('machine step: a new machine', () => {
  it('refuses a name of blanks with "Enter a machine name." and sends nothing', async () => {
    const view = await open(hostWith());
    await view.tab.fill('#new-name', '   ');
    await view.tab.selectOption('#new-format', 'JEF');
    await press(view, '#create');
    assert.equal(await errorLine(view), 'Enter a machine name.');
    assert.equal(requestsTo(view.host, 'POST', '/api/bridge/machines').length, 0);
    assert.equal(await view.tab.inputValue('#new-name'), '');
    assert.equal(await view.tab.inputValue('#new-format'), 'PES');
  });

  it('creates, binds and stores the machine as the answer names it', async () => {
    const host = hostWith();
    host.cloud.routes['POST /api/bridge/machines'] = ({ json }) => ({
      status: 200,
      body: { machine: { id: 'm9', name: `${json.name} (2)`, format: json.format } },
    });
    const view = await open(host);
    await view.tab.fill('#new-name', '  Cap station <CS6>  ');
    await view.tab.selectOption('#new-format', 'DST');
    await press(view, '#create');
    assert.deepEqual(JSON.parse(requestsTo(host, 'POST', '/api/bridge/machines')[0].body), {
      name: 'Cap station <CS6>',
      format: 'DST',
    });
    assert.deepEqual(JSON.parse(requestsTo(host, 'POST', '/api/bridge/bind')[0].body), { machineId: 'm9' });
    assert.equal(host.setting('machineId'), 'm9');
    assert.equal(host.setting('machineName'), 'Cap station <CS6> (2)');
    assert.equal(host.setting('machineFormat'), 'DST');
    assert.equal(await shownScreen(view), 'folder');
  });

  const failures = [
    { name: 'creation answered 500', route: 'POST /api/bridge/machines', answer: { status: 500, body: {} } },
    { name: 'creation answer without a machine', route: 'POST /api/bridge/machines', answer: { status: 200, body: {} } },
    { name: 'binding after the creation answered 500', route: 'POST /api/bridge/bind', answer: { status: 500, body: {} } },
  ];
  for (const { name, route, answer } of failures) {
    it(`${name}: "Could not create machine."`, async () => {
      const host = hostWith();
      host.cloud.routes[route] = () => answer;
      const view = await open(host);
      await view.tab.fill('#new-name', 'Brother');
      await press(view, '#create');
      assert.equal(await errorLine(view), 'Could not create machine.');
      assert.equal(host.setting('machineId'), undefined);
      assert.equal(await shownScreen(view), 'machine');
    });
  }

  // A failed press shows its message only while step 2 is still shown when the answer comes;
  // the unreachable form is a state of step 2, the settings screen is not.
  const meanwhile = [
    {
      name: 'the list failed meanwhile (unreachable form)',
      between: async (view, list) => {
        view.host.cloud.routes['GET /api/bridge/machines'] = () => ({ status: 503, body: {} });
        list.release();
        await settle(view);
        assert.equal(await view.tab.textContent('#app .card .error'), 'Server unreachable — will retry.');
      },
      after: async () => {},
      message: 'Could not create machine.',
    },
    {
      name: 'the settings screen opened meanwhile',
      between: async (view, list) => {
        list.release();
        await press(view, '#menu');
        assert.equal(await shownScreen(view), 'settings');
      },
      after: async (view) => {
        assert.equal(await shownScreen(view), 'settings');
        await press(view, '#menu');
      },
      message: null,
    },
  ];
  for (const { name, between, after, message } of meanwhile) {
    it(`a failed creation when ${name}: ${message ? `"${message}"` : 'no message'}`, async () => {
      const host = hostWith();
      const list = host.cloud.hold('GET /api/bridge/machines');
      const view = await open(host);
      await view.tab.fill('#new-name', 'Brother');
      const creation = host.cloud.hold('POST /api/bridge/machines');
      await press(view, '#create');
      await between(view, list);
      delete host.cloud.routes['GET /api/bridge/machines'];
      host.cloud.routes['POST /api/bridge/machines'] = () => ({ status: 500, body: {} });
      creation.release();
      await settle(view);
      await after(view);
      assert.equal(await shownScreen(view), 'machine');
      assert.equal(await errorLine(view), message);
      assert.equal((await listCard(view)).rows.length, 2);
    });
  }

  for (const route of ['POST /api/bridge/machines', 'POST /api/bridge/bind']) {
    it(`${route} answered 401: unpaired, step 1 without a message`, async () => {
      const host = hostWith();
      host.cloud.routes[route] = () => ({ status: 401, body: {} });
      const view = await open(host);
      await view.tab.fill('#new-name', 'Brother');
      await press(view, '#create');
      assert.equal(host.setting('deviceToken'), undefined);
      assert.equal(await shownScreen(view), 'pair');
      assert.equal(await view.tab.locator('.error').count(), 0);
    });
  }
});
