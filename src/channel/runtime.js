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

  function settle(id, ok, json) {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    let value;
    try {
      value = JSON.parse(json);
    } catch {
      value = json;
    }
    if (ok) call.resolve(value);
    else call.reject(typeof value === 'string' ? value : JSON.stringify(value));
  }

  function deliver(channelId, json) {
    const handler = handlers.get(channelId);
    if (handler) handler(JSON.parse(json));
  }

  // The page's script may call invoke() before the channel has connected: every call waits
  // for the connection.
  const connected = new Promise((resolve) => {
    function connect() {
      new QWebChannel(qt.webChannelTransport, (channel) => {
        const host = channel.objects.host;
        host.settled.connect(settle);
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
  function toBase64(bytes) {
    if (typeof bytes.toBase64 === 'function') return bytes.toBase64();
    const chunk = 0x8000;
    let binary = '';
    for (let i = 0; i < bytes.length; i += chunk) {
      binary += String.fromCharCode.apply(null, bytes.subarray(i, i + chunk));
    }
    return btoa(binary);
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
    return { text: JSON.stringify(rest), bytesKey, base64: toBase64(record[bytesKey]) };
  }

  function invoke(command, args = {}) {
    return connected.then(
      (host) =>
        new Promise((resolve, reject) => {
          const id = nextCall++;
          pending.set(id, { resolve, reject });
          const { text, bytesKey, base64 } = split(args);
          if (bytesKey === undefined) host.call(id, String(command), text);
          else host.callWithBytes(id, String(command), text, bytesKey, base64);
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
