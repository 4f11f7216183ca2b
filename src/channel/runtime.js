// The page's side of the host channel, injected before the page's own script runs.
// The host fills in the two placeholders below: the operating system's {platform, version}
// and Qt's web channel client (qwebchannel.js), which stays private to this closure.
(function () {
  'use strict';
  // eslint-disable-next-line no-unused-vars
  const QWebChannel = (function () {
    const module = { exports: {} };
    __HW_WEBCHANNEL__
    return module.exports.QWebChannel || QWebChannel;
  })();

  const pending = new Map();
  const handlers = new Map();
  let nextCall = 1;
  let nextChannel = 1;

  // This document's load, named in every message to the host and in every answer and event
  // from it. Calls and channels are numbered afresh at each load: an answer that the host
  // sends for a load before this one (the page was loaded again while a command ran) must
  // not settle this load's call of the same number.
  const load = Array.from(crypto.getRandomValues(new Uint8Array(16)), (b) => b.toString(16).padStart(2, '0')).join('');

  function settle(id, ok, value) {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    if (ok) call.resolve(value);
    else call.reject(typeof value === 'string' ? value : JSON.stringify(value));
  }

  // A result that is bytes waits on the host under a ticket and arrives from the own scheme
  // as an ArrayBuffer: no base64 on either side, and no message of megabytes, which the
  // channel carries slowly. (This engine's fetch() refuses the own scheme; XHR does not.)
  function answerBytes(ticket) {
    return new Promise((resolve, reject) => {
      const request = new XMLHttpRequest();
      request.open('GET', `/.answer-bytes/${ticket}`);
      request.responseType = 'arraybuffer';
      request.onload = () =>
        request.status === 200 ? resolve(lend(new Uint8Array(request.response), ticket)) : reject('answer bytes not received');
      request.onerror = () => reject('answer bytes not received');
      request.send();
    });
  }

  // The host keeps such bytes a minute: given back unchanged as a call's bytes (a design read
  // from the cloud and written to the folder), they are named by their ticket rather than
  // sent. A fingerprint taken on arrival and again on use tells whether the page changed
  // them; if so, or after half the host's minute, they travel as any other bytes.
  const lent = new WeakMap();
  const lentForMs = 30000;

  function fingerprint(bytes) {
    const words = new Int32Array(bytes.buffer, bytes.byteOffset, bytes.length >> 2);
    let hash = 0x811c9dc5 ^ bytes.length;
    for (let i = 0; i < words.length; i += 1) hash = Math.imul(hash ^ words[i], 0x01000193);
    for (let i = words.length * 4; i < bytes.length; i += 1) hash = Math.imul(hash ^ bytes[i], 0x01000193);
    return hash;
  }

  function lend(bytes, ticket) {
    lent.set(bytes, { ticket, until: performance.now() + lentForMs, print: fingerprint(bytes) });
    return bytes;
  }

  // The ticket of bytes the host still holds as they are; used once.
  function heldTicket(bytes) {
    const loan = lent.get(bytes);
    if (!loan) return undefined;
    lent.delete(bytes);
    return performance.now() < loan.until && fingerprint(bytes) === loan.print ? loan.ticket : undefined;
  }

  function fromBase64(text) {
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }

  function settleBatch(answerLoad, json) {
    if (answerLoad !== load) return;
    for (const [id, ok, value, bytes] of JSON.parse(json)) {
      if (bytes === undefined) settle(id, ok, value);
      else if (bytes.resend) pending.get(id)?.resend();
      else if (bytes.base64 !== undefined) settle(id, true, fromBase64(bytes.base64));
      else answerBytes(bytes.ticket).then((got) => settle(id, true, got), (text) => settle(id, false, text));
    }
  }

  function deliver(eventLoad, channelId, json) {
    if (eventLoad !== load) return;
    const handler = handlers.get(channelId);
    if (handler) handler(JSON.parse(json));
  }

  // The page's script may call invoke() before the channel has connected: every call waits
  // for the connection.
  const connected = new Promise((resolve) => {
    function connect() {
      new QWebChannel(qt.webChannelTransport, (channel) => {
        const host = channel.objects.host;
        host.settledBatch.connect(settleBatch);
        host.event.connect(deliver);
        resolve(host);
      });
    }
    if (typeof qt !== 'undefined' && qt.webChannelTransport) {
      connect();
    } else {
      document.addEventListener('DOMContentLoaded', connect, { once: true });
    }
  });

  // Bytes as base64 text: a third of their size as a number array, and no number to format.
  // Encoded through a table of character pairs (twelve bits at a time) into bytes, then read
  // as ASCII: several times faster here than btoa over a string of char codes.
  const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
  const codes = Uint8Array.from(alphabet, (c) => c.charCodeAt(0));
  const pad = 61; // '='
  const ascii = new TextDecoder();
  const littleEndian = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1;
  const pairs = Uint16Array.from({ length: 4096 }, (_, v) =>
    littleEndian ? codes[v >> 6] | (codes[v & 63] << 8) : (codes[v >> 6] << 8) | codes[v & 63],
  );

  function toBase64(bytes) {
    const out = new Uint8Array(Math.ceil(bytes.length / 3) * 4);
    const outPairs = new Uint16Array(out.buffer);
    const whole = bytes.length - (bytes.length % 3);
    let j = 0;
    for (let i = 0; i < whole; i += 3) {
      const v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
      outPairs[j++] = pairs[v >>> 12];
      outPairs[j++] = pairs[v & 4095];
    }
    if (whole < bytes.length) {
      const two = whole + 1 < bytes.length;
      const v = (bytes[whole] << 16) | ((two ? bytes[whole + 1] : 0) << 8);
      j *= 2;
      out[j++] = codes[v >>> 18];
      out[j++] = codes[(v >>> 12) & 63];
      out[j++] = two ? codes[(v >>> 6) & 63] : pad;
      out[j++] = pad;
    }
    return ascii.decode(out);
  }

  // Bytes cross in parts: the channel's cost grows faster than a message's size. A part is
  // whole groups of three bytes, so each decodes on its own. The first part is always sent,
  // also for no bytes at all.
  const partBytes = 3 * 8192;
  let nextTransfer = 1;

  function sendBytes(host, bytes) {
    const transfer = nextTransfer++;
    let offset = 0;
    do {
      host.bytesPart(load, transfer, toBase64(bytes.subarray(offset, offset + partBytes)), offset === 0);
      offset += partBytes;
    } while (offset < bytes.length);
    return transfer;
  }

  // The first Uint8Array member travels beside the argument text as base64; any other one
  // travels inside it as the number array it stands for.
  function split(args) {
    const record = args ?? {};
    if (typeof record !== 'object' || Array.isArray(record)) return { text: JSON.stringify(record) };
    let bytesKey;
    const rest = {};
    for (const [key, value] of Object.entries(record)) {
      if (value instanceof Uint8Array && bytesKey === undefined) bytesKey = key;
      else rest[key] = value instanceof Uint8Array ? Array.from(value) : value;
    }
    if (bytesKey === undefined) return { text: JSON.stringify(record) };
    return { text: JSON.stringify(rest), bytesKey, bytes: record[bytesKey] };
  }

  // Calls made in one turn of the page's event loop leave as one message, in order, at its
  // end: a message and its answer cost the channel far more than the few bytes of a call.
  const outbox = [];

  function flush(host) {
    if (outbox.length > 0) host.callBatch(load, JSON.stringify(outbox.splice(0)));
  }

  // A lone surrogate in a name would make the whole message unreadable to the host; it
  // becomes U+FFFD, as it did when each call crossed on its own.
  const utf8 = new TextEncoder();
  const wellFormed = (text) => ascii.decode(utf8.encode(text));

  function post(host, id, command, text) {
    outbox.push([id, wellFormed(command), text]);
    if (outbox.length === 1) queueMicrotask(() => flush(host));
  }

  function invoke(command, args = {}) {
    return connected.then(
      (host) =>
        new Promise((resolve, reject) => {
          const id = nextCall++;
          const { text, bytesKey, bytes } = split(args);
          if (bytesKey === undefined) {
            pending.set(id, { resolve, reject });
            post(host, id, String(command), text);
            return;
          }
          const send = () => host.callWithBytes(load, id, String(command), text, bytesKey, sendBytes(host, bytes));
          pending.set(id, { resolve, reject, resend: send });
          flush(host); // the calls made before it go first
          const ticket = heldTicket(bytes);
          if (ticket === undefined) send();
          else host.callWithHeldBytes(load, id, String(command), text, bytesKey, ticket);
        }),
    );
  }

  function channel(handler) {
    const id = nextChannel++;
    handlers.set(id, handler);
    return id;
  }

  Object.defineProperty(window, 'hwHost', {
    value: Object.freeze({ invoke, channel, os: Object.freeze(__HW_OS__) }),
    writable: false,
    configurable: false,
    enumerable: true,
  });
})();
