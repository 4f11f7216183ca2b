// The host channel's runtime (the script the host injects into its page), run in Node with a
// stand-in for Qt's web channel: how calls are batched, how answers and bytes beside them come
// back, and when bytes lent by the host are named by their ticket instead of sent.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { describe, it } from 'node:test';
import vm from 'node:vm';

const source = readFileSync(new URL('../../../src/channel/runtime.js', import.meta.url), 'utf8');

// A page with the runtime loaded; `host` records what reached the host object (and, apart,
// the load each message named) and lets the test answer, by default for the load that sent
// the last message. `served` maps tickets to the bytes the own scheme would serve.
function loadRuntime() {
  const host = {
    messages: [],
    loads: [],
    settledBatch: { connect: (f) => (host.settle = f) },
    event: { connect: (f) => (host.deliver = f) },
    callBatch: (load, json) => host.record(load, ['callBatch', JSON.parse(json)]),
    bytesPart: (load, transfer, base64, first) => host.record(load, ['bytesPart', transfer, base64, first]),
    callWithBytes: (load, ...args) => host.record(load, ['callWithBytes', ...args]),
    callWithHeldBytes: (load, ...args) => host.record(load, ['callWithHeldBytes', ...args]),
    record: (load, message) => {
      host.loads.push(load);
      host.messages.push(message);
    },
    answer: (answers, load = host.loads.at(-1)) => host.settle(load, JSON.stringify(answers)),
  };
  const served = new Map();
  let now = 0;
  class XMLHttpRequest {
    open(method, url) {
      this.url = url;
    }
    send() {
      const bytes = served.get(this.url.replace('/.answer-bytes/', ''));
      setImmediate(() => {
        if (!bytes) return this.onerror();
        this.status = 200;
        this.response = Uint8Array.from(bytes).buffer;
        this.onload();
      });
    }
  }
  const window = {};
  const context = vm.createContext({
    window,
    qt: { webChannelTransport: {} },
    document: {},
    XMLHttpRequest,
    performance: { now: () => now },
    TextEncoder,
    TextDecoder,
    atob,
    queueMicrotask,
    Uint8Array,
    Int32Array,
    WeakMap,
    Map,
    crypto,
  });
  const script = source
    .replace('__HW_OS__', '{"platform":"test","version":"1"}')
    .replace('__HW_WEBCHANNEL__', 'module.exports.QWebChannel = function (transport, ready) { ready({ objects: { host: globalThis.__host } }); };');
  context.__host = host;
  vm.runInContext(script, context);
  return { hwHost: window.hwHost, host, served, advance: (ms) => (now += ms) };
}

const turn = () => new Promise((resolve) => setImmediate(resolve));
// Values made inside the page's realm are compared by their JSON.
const outcome = (promise) =>
  promise.then((value) => ({ ok: true, value: JSON.parse(JSON.stringify(value)) }), (value) => ({ ok: false, value }));

describe('the channel runtime', () => {
  it('sends the calls of one turn as one batch, in order, and settles each with its answer', async () => {
    const { hwHost, host } = loadRuntime();
    const calls = [hwHost.invoke('a', { x: 1 }), hwHost.invoke('b'), hwHost.invoke('c', { y: 'z' })];
    await turn();
    assert.deepEqual(host.messages, [['callBatch', [[1, 'a', '{"x":1}'], [2, 'b', '{}'], [3, 'c', '{"y":"z"}']]]]);
    host.answer([[3, true, { done: 3 }], [1, false, 'no'], [2, true, null]]);
    assert.deepEqual(await Promise.all(calls.map(outcome)), [
      { ok: false, value: 'no' },
      { ok: true, value: null },
      { ok: true, value: { done: 3 } },
    ]);
  });

  it('a call with bytes sends the batch made before it first', async () => {
    const { hwHost, host } = loadRuntime();
    hwHost.invoke('before');
    hwHost.invoke('write_file', { path: 'p', data: new Uint8Array([1, 2, 3]) });
    hwHost.invoke('after');
    await turn();
    assert.deepEqual(
      host.messages.map(([kind]) => kind),
      ['callBatch', 'bytesPart', 'callWithBytes', 'callBatch'],
    );
    assert.deepEqual(host.messages[1], ['bytesPart', 1, 'AQID', true]);
    assert.deepEqual(host.messages[2], ['callWithBytes', 2, 'write_file', '{"path":"p"}', 'data', 1]);
  });

  it('bytes beside an answer arrive as a Uint8Array, inline or from the own scheme', async () => {
    const { hwHost, host, served } = loadRuntime();
    served.set('t1', [9, 8, 7]);
    const small = hwHost.invoke('read');
    const large = hwHost.invoke('read');
    const gone = hwHost.invoke('read');
    await turn();
    host.answer([[1, true, null, { base64: 'AAH/' }], [2, true, null, { ticket: 't1' }], [3, true, null, { ticket: 'none' }]]);
    assert.deepEqual([...(await small)], [0, 1, 255]);
    assert.ok((await large) instanceof Uint8Array);
    assert.deepEqual([...(await large)], [9, 8, 7]);
    assert.deepEqual(await outcome(gone), { ok: false, value: 'answer bytes not received' });
  });

  describe('page loads', () => {
    it('every message names the load, one random name per document', async () => {
      const first = loadRuntime();
      first.hwHost.invoke('a');
      first.hwHost.invoke('write_file', { path: 'p', data: new Uint8Array([1]) });
      await turn();
      const second = loadRuntime();
      second.hwHost.invoke('a');
      await turn();
      assert.equal(first.host.loads.length, 3);
      assert.equal(new Set(first.host.loads).size, 1);
      assert.match(first.host.loads[0], /^[0-9a-f]{32}$/);
      assert.notEqual(second.host.loads[0], first.host.loads[0]);
    });

    it("an answer for another load settles nothing, not even the call of the same number", async () => {
      const { hwHost, host } = loadRuntime();
      const call = outcome(hwHost.invoke('file_exists', { path: '/x' }));
      await turn();
      host.answer([[1, false, 'tiskový nástroj skončil s kódem 3']], 'an-earlier-load');
      host.answer([[1, true, false]]);
      assert.deepEqual(await call, { ok: true, value: false });
    });

    it("an event for another load reaches no handler", async () => {
      const { hwHost, host } = loadRuntime();
      const seen = [];
      const id = hwHost.channel((event) => seen.push(event.n));
      hwHost.invoke('a');
      await turn();
      host.deliver('an-earlier-load', id, '{"n":1}');
      host.deliver(host.loads[0], id, '{"n":2}');
      assert.deepEqual(seen, [2]);
    });
  });

  describe('bytes lent by the host', () => {
    // Reads bytes served under `ticket`, then writes them back after `changes` ran on them.
    async function readAndWrite(runtime, ticket, changes = () => {}) {
      const { hwHost, host, served } = runtime;
      served.set(ticket, Array.from({ length: 4099 }, (_, i) => (i * 7) & 0xff));
      const read = hwHost.invoke('plugin:http|fetch_read_body', { rid: 1 });
      await turn();
      host.answer([[host.lastId = host.messages.at(-1)[1].at(-1)[0], true, null, { ticket }]]);
      const bytes = await read;
      changes(bytes);
      host.messages.length = 0;
      const written = hwHost.invoke('write_file', { path: 'p', data: bytes });
      await turn();
      return { bytes, written };
    }

    it('unchanged and soon, they are named by their ticket', async () => {
      const runtime = loadRuntime();
      const { host } = runtime;
      await readAndWrite(runtime, 'held');
      assert.deepEqual(host.messages, [['callWithHeldBytes', 2, 'write_file', '{"path":"p"}', 'data', 'held']]);
    });

    const sent = [
      ['changed in one byte of the middle', (bytes) => (bytes[2048] ^= 1), 0],
      ['changed in the last byte, beyond the whole words', (bytes) => (bytes[4098] ^= 1), 0],
      ['given back after half a minute', () => {}, 30000],
    ];
    for (const [name, change, later] of sent) {
      it(`${name}, they travel as bytes`, async () => {
        const runtime = loadRuntime();
        const { host } = runtime;
        const { bytes } = await readAndWrite(runtime, 'held', (b) => {
          change(b);
          runtime.advance(later);
        });
        assert.deepEqual(host.messages.map(([kind]) => kind), ['bytesPart', 'callWithBytes']);
        assert.equal(host.messages[0][2], Buffer.from(bytes).toString('base64'));
      });
    }

    it('named once: given a second time, they travel as bytes', async () => {
      const runtime = loadRuntime();
      const { hwHost, host } = runtime;
      const { bytes } = await readAndWrite(runtime, 'held');
      host.messages.length = 0;
      hwHost.invoke('write_file', { path: 'q', data: bytes });
      await turn();
      assert.deepEqual(host.messages.map(([kind]) => kind), ['bytesPart', 'callWithBytes']);
    });

    it('when the host holds them no more, they are sent after all and the call settles once', async () => {
      const runtime = loadRuntime();
      const { host } = runtime;
      const { bytes, written } = await readAndWrite(runtime, 'held');
      host.messages.length = 0;
      host.answer([[2, false, null, { resend: true }]]);
      assert.deepEqual(host.messages.map(([kind]) => kind), ['bytesPart', 'callWithBytes']);
      assert.equal(host.messages[0][2], Buffer.from(bytes).toString('base64'));
      assert.equal(host.messages[1][1], 2);
      host.answer([[2, true, null]]);
      assert.deepEqual(await outcome(written), { ok: true, value: null });
    });
  });
});
