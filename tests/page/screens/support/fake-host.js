// The host as the page sees it, kept in Node: the page's window.hwHost forwards every call
// here (see browser.js). It holds the settings store (the device token apart, as the
// credential store keeps it), an HTTP client answered by a fake cloud, a folder tree, the
// printers, the folder picker's answers, the updater and the other services the screens use.
import { createFakeCloud } from './fake-cloud.js';
import { createMemoryStore, memoryStoreCommands } from '../../../support/memory-store.js';

const bytesOf = (body) =>
  body === undefined || body === null
    ? Buffer.alloc(0)
    : Buffer.isBuffer(body)
      ? body
      : Buffer.from(typeof body === 'string' ? body : JSON.stringify(body));

export function createFakeHost({
  settings = {},
  cloud = createFakeCloud(),
  dirs = [],
  printers = ['Label Printer', 'Office'],
  version = '1.3.0',
  os = { platform: 'linux', version: 'Debian 12' },
} = {}) {
  const host = {
    cloud,
    os,
    version,
    printers,
    printersFail: false,
    printFail: null,
    printed: [],
    opened: [],
    dialogOptions: [],
    // What the folder picker answers next: a path, null for a cancel, or {fail: text}.
    dialogAnswers: [],
    store: createMemoryStore(['deviceToken']),
    dirs: new Set(dirs),
    files: new Map(),
    requests: [],
    calls: [],
    inflight: 0,
    // Commands that fail with the given text, for example {'plugin:app|version': 'boom'}, or
    // with what a function of the call's arguments gives (undefined: the call goes through).
    failing: {},
    held: {},
    // What an update check answers: null, or the offered update {rid, version, currentVersion}.
    update: null,
    // The download under way, driven by the test: {rid, send(event), finish(), fail(text)}.
    download: null,
    // Hands one event to the page's receiver of a channel; put in place by browser.js.
    sendEvent: async () => {
      throw new Error('no page open');
    },
  };
  for (const [key, value] of Object.entries(settings)) {
    if (key === 'deviceToken') host.store.protected[key] = value;
    else host.store.file[key] = value;
  }

  const bodies = new Map();
  let nextRid = 100;
  const inReachableDir = (path) => [...host.dirs].some((dir) => path.startsWith(dir));

  const commands = {
    ...memoryStoreCommands(host.store),

    'plugin:http|fetch': ({ method, url, headers, body }) => {
      const rid = nextRid++;
      bodies.set(rid, {
        request: {
          method,
          url,
          path: url.replace(/^[a-z]+:\/\/[^/]+/, ''),
          headers: Object.fromEntries(headers.map(([name, value]) => [name.toLowerCase(), value])),
          body: body === null ? null : Buffer.from(body, 'base64').toString('utf8'),
        },
      });
      return rid;
    },
    'plugin:http|fetch_send': async ({ rid }) => {
      const { request } = bodies.get(rid);
      bodies.delete(rid);
      host.requests.push(request);
      const answer = await host.cloud.answer(request);
      if (answer.fail !== undefined) throw answer.fail;
      const bodyRid = nextRid++;
      bodies.set(bodyRid, { answer });
      return { status: answer.status, statusText: '', url: request.url, headers: [], bodyRid };
    },
    'plugin:http|fetch_read_body': ({ rid }) => {
      const { answer } = bodies.get(rid);
      bodies.delete(rid);
      return new Uint8Array(bytesOf(answer.body));
    },
    'plugin:http|fetch_cancel_body': ({ rid }) => {
      bodies.delete(rid);
      return null;
    },

    write_file: ({ path, data }) => {
      if (!inReachableDir(path)) throw `${path}: No such file or directory (os error 2)`;
      host.files.set(path, Buffer.from(data));
      return null;
    },
    remove_file: ({ path }) => {
      host.files.delete(path);
      return null;
    },
    file_exists: ({ path }) => host.files.has(path),
    dir_exists: ({ path }) => host.dirs.has(path),
    list_printers: () => {
      if (host.printersFail) throw 'printer query failed';
      return typeof host.printers === 'function' ? host.printers() : host.printers;
    },
    print_pdf: ({ printer, pdf }) => {
      if (host.printFail) throw host.printFail;
      host.printed.push({ printer, bytes: Buffer.from(pdf) });
      return null;
    },

    'plugin:app|version': () => host.version,
    'plugin:os|hostname': () => 'WORKSHOP-PC',
    'plugin:dialog|open': ({ options }) => {
      host.dialogOptions.push(options);
      const answer = host.dialogAnswers.length ? host.dialogAnswers.shift() : null;
      if (answer && typeof answer === 'object' && 'fail' in answer) throw answer.fail;
      return answer;
    },
    'plugin:updater|check': () => host.update,
    'plugin:updater|download_and_install': ({ rid, onEvent }) =>
      new Promise((resolve, reject) => {
        host.download = {
          rid,
          send: (event) => host.sendEvent(onEvent, event),
          finish: () => resolve(null),
          fail: (text) => reject(text),
        };
      }).finally(() => {
        host.download = null;
      }),
    // The real restart never answers: the program ends. Here it answers, and the page stays.
    'plugin:process|restart': () => null,
    'plugin:opener|open_path': ({ path }) => {
      host.opened.push(path);
      if (path !== host.store.file.targetDir) throw `path not allowed: ${path}`;
      return null;
    },
  };

  // Resolves with the command's result; rejects with a text, as the real channel does.
  host.invoke = async (command, args = {}) => {
    host.calls.push({ command, args });
    host.inflight += 1;
    try {
      const parked = host.held[command];
      if (parked) await new Promise((resolve) => parked.push(resolve));
      const failing = Object.hasOwn(host.failing, command) ? host.failing[command] : undefined;
      const failure = typeof failing === 'function' ? failing(args) : failing;
      if (failure !== undefined) throw failure;
      const run = commands[command];
      if (!run) throw `Command ${command} not found`;
      return await run(args);
    } finally {
      host.inflight -= 1;
    }
  };

  // Parks every call of one command until release().
  host.hold = (command) => {
    host.held[command] = [];
    const parked = host.held[command];
    return {
      waiting: () => parked.filter(Boolean).length,
      // Lets every parked call go on and stops parking new ones.
      release: () => {
        if (host.held[command] === parked) delete host.held[command];
        for (const resolve of parked.splice(0)) resolve?.();
      },
      // Lets the n-th parked call (from 0) go on; the others stay parked.
      releaseOne: (n) => {
        const resolve = parked[n];
        parked[n] = undefined;
        resolve?.();
      },
    };
  };

  // Calls in flight that are not parked by a hold of the host or of the cloud, nor a
  // download waiting for the test's next step.
  host.busy = () => {
    const parked = (holds) =>
      Object.values(holds).reduce((sum, queue) => sum + queue.filter(Boolean).length, 0);
    return host.inflight - parked(host.held) - parked(host.cloud.held) - (host.download ? 1 : 0);
  };

  host.setting = (key) => (key === 'deviceToken' ? host.store.protected[key] : host.store.file[key]);
  host.events = () => host.cloud.events;
  return host;
}
