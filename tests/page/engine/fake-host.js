// A small in-memory host for the page's unit suites: the store (with protected keys kept
// apart, as the credential store keeps them), an HTTP client answered by a scripted
// responder, the machine folder, the printer and the updater. Every call is logged in order.
import { initialPageState, page } from '../../../page/src/frame/state.js';
import { createMemoryStore, memoryStoreCommands } from '../../support/memory-store.js';

const textOf = (body) =>
  body === undefined || body === null
    ? new Uint8Array(0)
    : body instanceof Uint8Array
      ? body
      : new TextEncoder().encode(typeof body === 'string' ? body : JSON.stringify(body));

/**
 * respond(request) → {status, body, bodyFails} | {fail: text} | a promise of either.
 * request: {method, url, path, headers (lower-case names → values), headerList, body (text or null)}.
 */
export function createFakeHost({ respond = () => ({ status: 404 }), hostname = 'WORKSHOP-PC' } = {}) {
  const host = {
    calls: [],
    requests: [],
    // One line per request, native command and store operation, in the order they ran.
    log: [],
    respond,
    hostname,
    allowUrl: () => true,
    store: createMemoryStore(),
    fs: { files: new Map(), dirs: new Set(), fail: () => undefined },
    printed: [],
    printers: ['Label Printer', 'Office'],
    printFail: () => undefined,
    os: { platform: 'linux', version: '12' },
    // Event receivers the page opened, by channel id.
    channels: new Map(),
    // The updater's three operations; each answers or throws its failure text. `install`
    // gets send(event), which hands one event to the page's receiver at once.
    updater: { check: () => null, install: () => null, restart: () => null },
  };
  const bodies = new Map();
  let nextRid = 1;
  let nextChannel = 1;
  host.channel = (handler) => {
    const id = nextChannel++;
    host.channels.set(id, handler);
    return id;
  };

  const http = {
    'plugin:http|fetch': ({ method, url, headers, body }) => {
      if (!host.allowUrl(url)) throw `url not allowed on the configured scope: ${url}`;
      const rid = nextRid++;
      const lower = Object.fromEntries(headers.map(([name, value]) => [name.toLowerCase(), value]));
      const request = {
        method,
        url,
        path: url.replace(/^[a-z]+:\/\/[^/]+/, ''),
        headers: lower,
        headerList: headers,
        body: body === null ? null : Buffer.from(body, 'base64').toString('utf8'),
      };
      bodies.set(rid, { request });
      return rid;
    },
    'plugin:http|fetch_send': async ({ rid }) => {
      const entry = bodies.get(rid);
      host.requests.push(entry.request);
      host.log.push(`${entry.request.method} ${entry.request.path}`);
      const answer = await host.respond(entry.request);
      if (answer.fail !== undefined) throw answer.fail;
      const bodyRid = nextRid++;
      bodies.set(bodyRid, { answer });
      return { status: answer.status, statusText: '', url: entry.request.url, headers: [], bodyRid };
    },
    'plugin:http|fetch_read_body': ({ rid }) => {
      const { answer } = bodies.get(rid);
      bodies.delete(rid);
      if (answer.bodyFails) throw answer.bodyFails;
      return textOf(answer.body);
    },
    'plugin:http|fetch_cancel_body': ({ rid }) => {
      bodies.delete(rid);
      return null;
    },
  };

  const storeCommands = memoryStoreCommands(host.store);

  const inReachableFolder = (path) => [...host.fs.dirs].some((dir) => path.startsWith(dir));
  const native = {
    write_file: ({ path, data }) => {
      failIf(host.fs.fail('write', path));
      if (!inReachableFolder(path)) throw `${path}: No such file or directory (os error 2)`;
      host.fs.files.set(path, Uint8Array.from(data));
      return null;
    },
    // Removing a file that is not there succeeds, also on a drive that is not there.
    remove_file: ({ path }) => {
      failIf(host.fs.fail('remove', path));
      host.fs.files.delete(path);
      return null;
    },
    file_exists: ({ path }) => {
      failIf(host.fs.fail('exists', path));
      return inReachableFolder(path) && host.fs.files.has(path);
    },
    dir_exists: ({ path }) => host.fs.dirs.has(path),
    list_printers: () => host.printers,
    print_pdf: ({ printer, pdf }) => {
      failIf(host.printFail(printer, pdf));
      host.printed.push({ printer, bytes: Uint8Array.from(pdf) });
      return null;
    },
  };

  const services = {
    'plugin:os|hostname': () => {
      if (host.hostname instanceof Error) throw host.hostname.message;
      return host.hostname;
    },
    'plugin:updater|check': () => host.updater.check(),
    'plugin:updater|download_and_install': ({ rid, onEvent }) => {
      const receiver = host.channels.get(onEvent);
      return host.updater.install((event) => receiver(event), rid);
    },
    'plugin:process|restart': () => host.updater.restart(),
  };

  const commands = { ...http, ...storeCommands, ...native, ...services };

  host.invoke = async (command, args = {}) => {
    host.calls.push({ command, args });
    await Promise.resolve();
    const run = commands[command];
    if (command in native) host.log.push(`${command} ${args.path ?? ''}`.trim());
    else if (command.startsWith('plugin:store|')) host.log.push(`store ${command.slice(13)} ${args.key ?? ''}`.trim());
    if (!run) throw `Command ${command} not found`;
    return run(args);
  };
  return host;
}

function failIf(text) {
  if (text !== undefined) throw text;
}

/** Puts the host in place of the real one and gives the page record a fresh start. */
export function installHost(host) {
  globalThis.window = { hwHost: host };
  Object.assign(page, initialPageState());
  return host;
}
