import { describe, it, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { createFakeHost, installHost } from './fake-host.js';
import {
  UnauthorizedError,
  apiRequest,
  bindMachine,
  createMachine,
  downloadItemFile,
  downloadTestLabel,
  fetchLabel,
  fetchPendingLabels,
  fetchQueue,
  listMachines,
  markLabelPrinted,
  pairDevice,
  postItemEvent,
} from '../../../page/src/engine/api.js';

const paired = { serverUrl: 'https://cloud.test', deviceToken: 'tok-1' };
const unpaired = { serverUrl: 'https://cloud.test' };

const parserMessage = (text) => {
  try {
    JSON.parse(text);
  } catch (failure) {
    return failure.message;
  }
  throw new Error('parsed');
};

let host;
const answerAll = (answer) => {
  host.respond = () => answer;
};
beforeEach(() => {
  host = installHost(createFakeHost());
});

// Every request of the client: where it goes, whether it is a download, and its exact wire
// form (headers in the order sent, compact JSON body or none).
const bearer = ['Authorization', 'Bearer tok-1'];
const json = ['Content-Type', 'application/json'];
const requests = [
  { name: 'pairing', call: () => pairDevice(unpaired, 'abc'), method: 'POST', path: '/api/bridge/pair', headers: [json], body: '{"code":"ABC","type":"desktop","name":"WORKSHOP-PC"}' },
  { name: 'machine list', call: () => listMachines(paired), method: 'GET', path: '/api/bridge/machines', headers: [bearer], body: null },
  { name: 'machine creation', call: () => createMachine(paired, 'Left', 'PES'), method: 'POST', path: '/api/bridge/machines', headers: [bearer, json], body: '{"name":"Left","format":"PES"}' },
  { name: 'binding', call: () => bindMachine(paired, 'm1'), method: 'POST', path: '/api/bridge/bind', headers: [bearer, json], body: '{"machineId":"m1"}' },
  { name: 'queue', call: () => fetchQueue(paired), method: 'GET', path: '/api/bridge/queue', headers: [bearer], body: null },
  { name: 'item file', call: () => downloadItemFile(paired, 'i7'), method: 'GET', path: '/api/bridge/items/i7/file', download: 'file', headers: [bearer], body: null },
  { name: 'item loaded', call: () => postItemEvent(paired, 'i7', 'loaded'), method: 'POST', path: '/api/bridge/items/i7/events', headers: [bearer, json], body: '{"type":"loaded"}' },
  { name: 'order event', call: () => postItemEvent(paired, 'i7', 'sewn'), method: 'POST', path: '/api/bridge/items/i7/events', headers: [bearer, json], body: '{"type":"sewn"}' },
  { name: 'pending labels', call: () => fetchPendingLabels(paired), method: 'GET', path: '/api/bridge/labels/pending', headers: [bearer], body: null },
  { name: 'item label', call: () => fetchLabel(paired, 'i7'), method: 'GET', path: '/api/bridge/items/i7/label', download: 'label', headers: [bearer], body: null },
  { name: 'label printed', call: () => markLabelPrinted(paired, 'i7'), method: 'POST', path: '/api/bridge/items/i7/label/printed', headers: [bearer], body: null },
  { name: 'test label', call: () => downloadTestLabel(paired), method: 'GET', path: '/api/bridge/label/test', download: 'test label', headers: [bearer], body: null },
];

describe('API client: every request kind', () => {
  for (const { name, call, method, path, download, headers, body } of requests) {
    describe(name, () => {
      it(`goes to ${method} ${path} on the server address`, async () => {
        answerAll({ status: 200, body: '{}' });
        await call();
        assert.equal(host.requests.length, 1);
        assert.equal(host.requests[0].method, method);
        assert.equal(host.requests[0].url, `https://cloud.test${path}`);
      });

      it('sends exactly its headers, in order, and its body', async () => {
        answerAll({ status: 200, body: '{}' });
        await call();
        assert.deepEqual(host.requests[0].headerList, headers);
        assert.equal(host.requests[0].body, body);
      });

      it('fails with UnauthorizedError on 401, without reading the body', async () => {
        answerAll({ status: 401, body: '{"error":"no"}' });
        await assert.rejects(call(), (failure) => failure instanceof UnauthorizedError && failure.message === 'unauthorized');
        assert.equal(host.calls.some(({ command }) => command === 'plugin:http|fetch_read_body'), false);
      });

      it('fails on 3xx, 4xx and 5xx with its status text', async () => {
        for (const status of [302, 304, 404, 500, 503]) {
          answerAll({ status, body: 'ignored' });
          const expected = download ? `HTTP ${status} ${download}` : `HTTP ${status} ${path}`;
          await assert.rejects(call(), { message: expected });
        }
      });

      it('fails without a status: "network: " for JSON requests, the bare text for downloads', async () => {
        for (const reason of ['connection refused', 'request timed out']) {
          answerAll({ fail: reason });
          await assert.rejects(call(), { message: download ? reason : `network: ${reason}` });
        }
      });

      it('passes on a body that breaks off with the client\'s text', async () => {
        answerAll({ status: 200, bodyFails: 'connection reset' });
        await assert.rejects(call(), { message: 'connection reset' });
      });
    });
  }
});

describe('API client: answers that are not JSON', () => {
  const cases = [
    { name: 'empty body', answer: { status: 200, body: '' }, message: parserMessage('') },
    { name: '204 with a body on the wire', answer: { status: 204, body: '{}' }, message: parserMessage('') },
    { name: 'HTML', answer: { status: 200, body: '<html>' }, message: parserMessage('<html>') },
    { name: 'truncated JSON', answer: { status: 200, body: '{"items": [' }, message: parserMessage('{"items": [') },
  ];
  for (const { name, answer, message } of cases) {
    it(`${name} fails with the parser's message, unprefixed`, async () => {
      answerAll(answer);
      await assert.rejects(bindMachine(paired, 'm1'), { message });
    });
  }

  it('an empty object, and any JSON value, succeeds', async () => {
    answerAll({ status: 200, body: '{}' });
    assert.deepEqual(await bindMachine(paired, 'm1'), {});
    answerAll({ status: 201, body: '[1,"a"]' });
    assert.deepEqual(await apiRequest(paired, '/api/bridge/bind', { method: 'POST', body: '{}' }), [1, 'a']);
  });
});

describe('API client: downloads', () => {
  it('item label answered 204 is "no label"; item file and test label answered 204 are zero bytes', async () => {
    answerAll({ status: 204 });
    assert.equal(await fetchLabel(paired, 'i1'), undefined);
    assert.deepEqual(await downloadItemFile(paired, 'i1'), new Uint8Array(0));
    assert.deepEqual(await downloadTestLabel(paired), new Uint8Array(0));
  });

  it('hands over the body\'s bytes as they came, whatever they are', async () => {
    const bytes = Uint8Array.from([0, 255, 10, 13, 0x80, 0x23]);
    answerAll({ status: 200, body: bytes });
    assert.deepEqual(await downloadItemFile(paired, 'i1'), bytes);
  });

  it('a design file larger than one conversion chunk arrives whole', async () => {
    const bytes = Uint8Array.from({ length: 200003 }, (_, i) => (i * 7919) % 256);
    answerAll({ status: 200, body: bytes });
    assert.deepEqual(await downloadItemFile(paired, 'i1'), bytes);
  });

  it('always sends the bearer header and nothing else', async () => {
    answerAll({ status: 200, body: 'x' });
    await downloadItemFile(paired, 'i1');
    assert.deepEqual(host.requests[0].headerList, [['Authorization', 'Bearer tok-1']]);
    assert.equal(host.requests[0].body, null);
  });
});

describe('API client: request form', () => {
  beforeEach(() => answerAll({ status: 200, body: '{}' }));

  it('without a device token a JSON request carries no Authorization header', async () => {
    await listMachines(unpaired);
    await listMachines({ ...unpaired, deviceToken: '' });
    for (const request of host.requests) assert.deepEqual(request.headerList, []);
  });

  it('a request with a body adds the content type after the bearer header', async () => {
    await createMachine(paired, 'Left machine', 'DST');
    assert.deepEqual(host.requests[0].headerList, [
      ['Authorization', 'Bearer tok-1'],
      ['Content-Type', 'application/json'],
    ]);
    assert.equal(host.requests[0].body, '{"name":"Left machine","format":"DST"}');
  });

  it('the printed report has no body and no content type', async () => {
    await markLabelPrinted(paired, 'i1');
    assert.equal(host.requests[0].body, null);
    assert.deepEqual(host.requests[0].headerList, [['Authorization', 'Bearer tok-1']]);
  });

  it('order events carry a note only when one was typed', async () => {
    await postItemEvent(paired, 'i1', 'failed');
    await postItemEvent(paired, 'i1', 'failed', '');
    await postItemEvent(paired, 'i1', 'failed', 'thread broke');
    await postItemEvent(paired, 'i1', 'sewn');
    assert.deepEqual(
      host.requests.map((request) => request.body),
      ['{"type":"failed"}', '{"type":"failed"}', '{"type":"failed","note":"thread broke"}', '{"type":"sewn"}'],
    );
  });

});

describe('API client: an item id is one path segment', () => {
  beforeEach(() => answerAll({ status: 200, body: '{}' }));

  const operations = [
    ['file', (id) => downloadItemFile(paired, id)],
    ['events', (id) => postItemEvent(paired, id, 'sewn')],
    ['label', (id) => fetchLabel(paired, id)],
    ['label/printed', (id) => markLabelPrinted(paired, id)],
  ];
  const ids = [
    ['i1', 'i1'],
    ['a%2Fb c', 'a%252Fb%20c'],
    ['../../../api/bridge/queue?x=', '..%2F..%2F..%2Fapi%2Fbridge%2Fqueue%3Fx%3D'],
    ['x\\..\\..#top', 'x%5C..%5C..%23top'],
    ['__proto__', '__proto__'],
    ['.x.', '.x.'],
    [42, '42'],
  ];
  for (const [rest, send] of operations) {
    it(`${rest}: the id encoded, read back whole by a URL parser`, async () => {
      for (const [id, segment] of ids) {
        host.requests = [];
        await send(id);
        const { url } = host.requests[0];
        assert.equal(url, `https://cloud.test/api/bridge/items/${segment}/${rest}`);
        // What a server sees once the address is parsed: the same route, the id in one piece.
        const parts = new URL(url).pathname.split('/');
        assert.deepEqual(parts.slice(0, 4), ['', 'api', 'bridge', 'items']);
        assert.equal(decodeURIComponent(parts[4]), String(id));
        assert.equal(parts.slice(5).join('/'), rest);
      }
    });

    it(`${rest}: an id that cannot be one segment is refused before anything is sent`, async () => {
      for (const id of ['', '.', '..']) {
        await assert.rejects(send(id), { message: `item id not usable in a path: "${id}"` });
      }
      assert.deepEqual(host.requests, []);
    });
  }

  it('an address outside the allow-list fails before anything is sent', async () => {
    host.allowUrl = () => false;
    await assert.rejects(fetchQueue(paired), {
      message: 'network: url not allowed on the configured scope: https://cloud.test/api/bridge/queue',
    });
    await assert.rejects(downloadItemFile(paired, 'i1'), {
      message: 'url not allowed on the configured scope: https://cloud.test/api/bridge/items/i1/file',
    });
    assert.equal(host.requests.length, 0);
  });
});

describe('pairDevice', () => {
  const cases = [
    { name: 'trims and capitalises the code, names the computer', code: '  ab12cd\n', hostname: 'WORKSHOP-PC', body: '{"code":"AB12CD","type":"desktop","name":"WORKSHOP-PC"}' },
    { name: 'full Unicode upper-casing', code: 'straße', hostname: 'pc', body: '{"code":"STRASSE","type":"desktop","name":"pc"}' },
    { name: 'host name query fails', code: 'x1', hostname: new Error('no system information'), body: '{"code":"X1","type":"desktop","name":"Hoopwright Voru PC"}' },
    { name: 'host name gives no value', code: 'x1', hostname: null, body: '{"code":"X1","type":"desktop","name":"Hoopwright Voru PC"}' },
    { name: 'an empty host name is sent empty', code: 'x1', hostname: '', body: '{"code":"X1","type":"desktop","name":""}' },
  ];
  for (const { name, code, hostname, body } of cases) {
    it(name, async () => {
      host.hostname = hostname;
      answerAll({ status: 200, body: '{"deviceToken":"t"}' });
      await pairDevice(unpaired, code);
      assert.equal(host.requests[0].body, body);
      assert.deepEqual(host.requests[0].headerList, [['Content-Type', 'application/json']]);
    });
  }

  it('returns the token, or nothing when the answer has none', async () => {
    answerAll({ status: 200, body: '{"deviceToken":"tok-9"}' });
    assert.equal(await pairDevice(unpaired, 'a'), 'tok-9');
    answerAll({ status: 200, body: '{"paired":true}' });
    assert.equal(await pairDevice(unpaired, 'a'), undefined);
  });
});
