import { describe, it, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { createFakeHost, installHost } from './fake-host.js';
import { createFakeCloud } from './fake-cloud.js';
import { UnauthorizedError } from '../../../page/src/engine/errors.js';
import { listPrinters, printPendingLabels, printTestLabel } from '../../../page/src/engine/labels.js';

const config = { serverUrl: 'https://cloud.test', deviceToken: 'tok', printLabelsHere: true };

let host;
let cloud;
beforeEach(() => {
  cloud = createFakeCloud();
  host = installHost(createFakeHost({ respond: (request) => cloud.respond(request) }));
});

const printedTexts = () => host.printed.map(({ bytes: printed }) => new TextDecoder().decode(printed));

describe('printPendingLabels', () => {
  it('prints each pending label in list order and reports each printed', async () => {
    cloud.pending = ['k1', 'k2'];
    assert.deepEqual(await printPendingLabels(config), []);
    assert.deepEqual(printedTexts(), ['label k1', 'label k2']);
    assert.deepEqual(cloud.printedReports, ['k1', 'k2']);
    assert.deepEqual(host.log, [
      'GET /api/bridge/labels/pending',
      'GET /api/bridge/items/k1/label',
      'print_pdf',
      'POST /api/bridge/items/k1/label/printed',
      'GET /api/bridge/items/k2/label',
      'print_pdf',
      'POST /api/bridge/items/k2/label/printed',
    ]);
  });

  it('a label answered 204 is reported printed without printing and without an error', async () => {
    cloud.pending = ['k1'];
    cloud.labels.k1 = null;
    assert.deepEqual(await printPendingLabels(config), []);
    assert.deepEqual(host.printed, []);
    assert.deepEqual(cloud.printedReports, ['k1']);
  });

  it('a label with an empty body is still printed', async () => {
    cloud.pending = ['k1'];
    cloud.labels.k1 = '';
    await printPendingLabels(config);
    assert.deepEqual(printedTexts(), ['']);
  });

  it('a 401 on the second of three labels stops at once: the first stays done, the third is untouched', async () => {
    cloud.pending = ['k1', 'k2', 'k3'];
    cloud.answer('GET /api/bridge/items/k2/label', { status: 401 });
    await assert.rejects(printPendingLabels(config), UnauthorizedError);
    assert.deepEqual(printedTexts(), ['label k1']);
    assert.deepEqual(cloud.printedReports, ['k1']);
    assert.equal(host.requests.some((r) => r.path.includes('/k3/')), false);
  });

  it('a 401 on a printed report or on the pending list fails the same way', async () => {
    cloud.pending = ['k1'];
    cloud.answer('POST /api/bridge/items/k1/label/printed', { status: 401 });
    await assert.rejects(printPendingLabels(config), UnauthorizedError);
    cloud.answer('GET /api/bridge/labels/pending', { status: 401 });
    await assert.rejects(printPendingLabels(config), UnauthorizedError);
  });

  it('failures of two labels give two texts in list order, and the others still print', async () => {
    cloud.pending = ['k1', 'k2', 'k3', 'k4'];
    cloud.answer('GET /api/bridge/items/k1/label', { status: 500 });
    host.printFail = (printer, pdf) => (Buffer.from(pdf).toString() === 'label k3' ? 'tiskový nástroj skončil s kódem 1' : undefined);
    assert.deepEqual(await printPendingLabels(config), [
      'label k1: HTTP 500 label',
      'label k3: tiskový nástroj skončil s kódem 1',
    ]);
    assert.deepEqual(printedTexts(), ['label k2', 'label k4']);
    assert.deepEqual(cloud.printedReports, ['k2', 'k4']);
  });

  it('a label that printed but whose report failed gives a text and is not reported', async () => {
    cloud.pending = ['k1'];
    cloud.answer('POST /api/bridge/items/k1/label/printed', { status: 502 });
    assert.deepEqual(await printPendingLabels(config), ['label k1: HTTP 502 /api/bridge/items/k1/label/printed']);
    assert.deepEqual(printedTexts(), ['label k1']);
  });

  it('a label download that times out gives the client\'s text', async () => {
    cloud.pending = ['k1'];
    cloud.answer('GET /api/bridge/items/k1/label', { fail: 'request timed out' });
    assert.deepEqual(await printPendingLabels(config), ['label k1: request timed out']);
  });

  it('without a device token, or with an empty list, it stops early', async () => {
    assert.deepEqual(await printPendingLabels({ ...config, deviceToken: undefined }), []);
    assert.deepEqual(host.requests, []);
    assert.deepEqual(await printPendingLabels(config), []);
    assert.deepEqual(host.log, ['GET /api/bridge/labels/pending']);
  });

  it('a pending list that fails otherwise, or holds no id list, fails', async () => {
    cloud.answer('GET /api/bridge/labels/pending', { status: 500 });
    await assert.rejects(printPendingLabels(config), { message: 'HTTP 500 /api/bridge/labels/pending' });
    cloud.answer('GET /api/bridge/labels/pending', { status: 200, body: '{"labels":[]}' });
    await assert.rejects(printPendingLabels(config));
  });

  it('prints on the chosen printer, or on the default one (null) without a choice', async () => {
    cloud.pending = ['k1'];
    await printPendingLabels({ ...config, printerName: 'Label Printer' });
    await printPendingLabels(config);
    assert.deepEqual(host.printed.map((p) => p.printer), ['Label Printer', null]);
  });
});

describe('printTestLabel', () => {
  it('prints the test label as it came, a 204 as an empty document', async () => {
    await printTestLabel(config);
    cloud.answer('GET /api/bridge/label/test', { status: 204 });
    await printTestLabel(config);
    assert.deepEqual(printedTexts(), ['test label pdf', '']);
  });

  const failures = [
    { name: '401', answer: { status: 401 }, check: (f) => f instanceof UnauthorizedError },
    { name: 'another status', answer: { status: 404 }, check: { message: 'HTTP 404 test label' } },
    { name: 'no answer', answer: { fail: 'Connection refused' }, check: { message: 'Connection refused' } },
  ];
  for (const { name, answer, check } of failures) {
    it(`fails on ${name} and prints nothing`, async () => {
      cloud.answer('GET /api/bridge/label/test', answer);
      await assert.rejects(printTestLabel(config), check);
      assert.deepEqual(host.printed, []);
    });
  }

  it('passes the printing command\'s failure on', async () => {
    host.printFail = () => 'print spawn: No such file or directory (os error 2)';
    await assert.rejects(printTestLabel(config), (f) => f === 'print spawn: No such file or directory (os error 2)');
  });
});

describe('listPrinters', () => {
  it('gives the installed printers in the order given', async () => {
    assert.deepEqual(await listPrinters(), ['Label Printer', 'Office']);
    assert.deepEqual(host.calls.at(-1), { command: 'list_printers', args: {} });
  });
});
