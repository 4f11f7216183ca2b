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

  function invoke(command, args = {}) {
    return connected.then(
      (host) =>
        new Promise((resolve, reject) => {
          const id = nextCall++;
          pending.set(id, { resolve, reject });
          host.call(id, String(command), JSON.stringify(args ?? {}));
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
