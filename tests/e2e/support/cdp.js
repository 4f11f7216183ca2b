// Raw Chrome DevTools Protocol over the web view's remote-debugging port: Playwright's
// connectOverCDP does not work with this Qt WebEngine, Runtime.evaluate does.
import WebSocket from 'ws';

import { waitFor } from './wait.js';

/** The DevTools targets the program lists on its debugging port. */
export async function listTargets(port) {
  const response = await fetch(`http://127.0.0.1:${port}/json`);
  return response.json();
}

/** Connects to the page whose address is `url`; → {evaluate, send, on, close}. */
export async function connectToPage(port, url, { timeoutMs = 30_000, exited } = {}) {
  const target = await waitFor(
    `a DevTools page at ${url}`,
    async () => {
      if (exited?.()) throw new Error('the program has exited');
      return (await listTargets(port)).find((t) => t.type === 'page' && t.url === url);
    },
    { timeoutMs, intervalMs: 100 },
  );
  const socket = new WebSocket(target.webSocketDebuggerUrl, { perMessageDeflate: false });
  await new Promise((resolve, reject) => {
    socket.once('open', resolve);
    socket.once('error', reject);
  });

  let nextId = 1;
  const pending = new Map();
  const listeners = new Map();
  socket.on('message', (data) => {
    const message = JSON.parse(data);
    if (message.id === undefined) {
      for (const listener of listeners.get(message.method) ?? []) listener(message.params);
      return;
    }
    const call = pending.get(message.id);
    if (!call) return;
    pending.delete(message.id);
    if (message.error) call.reject(new Error(`${call.method}: ${message.error.message}`));
    else call.resolve(message.result);
  });
  socket.on('close', () => {
    for (const call of pending.values()) call.reject(new Error('DevTools connection closed'));
    pending.clear();
  });

  function send(method, params = {}) {
    return new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject, method });
      socket.send(JSON.stringify({ id, method, params }));
    });
  }

  /** Evaluates an expression in the page (promises awaited); → its value, or throws. */
  async function evaluate(expression) {
    const result = await send('Runtime.evaluate', {
      expression,
      awaitPromise: true,
      returnByValue: true,
    });
    if (result.exceptionDetails) {
      const description = result.exceptionDetails.exception?.description ?? result.exceptionDetails.text;
      throw new Error(`page: ${description}`);
    }
    return result.result.value;
  }

  /** Calls `listener` with the parameters of every event `method` the page sends. */
  function on(method, listener) {
    listeners.set(method, [...(listeners.get(method) ?? []), listener]);
  }

  function close() {
    socket.close();
  }

  return { evaluate, send, on, close };
}
