import { describe, it, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { createFakeHost, installHost } from './fake-host.js';
import { createFakeCloud, item } from './fake-cloud.js';
import { UnauthorizedError } from '../../../page/src/engine/errors.js';
import { createSyncContext } from '../../../page/src/engine/sync-context.js';
import { syncQueue } from '../../../page/src/engine/sync-run.js';

const folder = '/media/usb';
const key = `manifest:${folder}`;
const config = { serverUrl: 'https://cloud.test', deviceToken: 'tok', machineId: 'm1', targetDir: folder };

let host;
let cloud;

/** A folder holding these files, a stored manifest, and a queue. */
function setUp({ items = [], stored, onDisk = [], reachable = true, targetDir = folder } = {}) {
  cloud = createFakeCloud({ items });
  host = installHost(createFakeHost({ respond: (request) => cloud.respond(request) }));
  if (reachable) host.fs.dirs.add(targetDir);
  for (const name of onDisk) host.fs.files.set(`${targetDir}/${name}`, new Uint8Array([1]));
  if (stored !== undefined) host.store.file[`manifest:${targetDir}`] = stored;
}

// The record as the store holds it: the last save's, or the one set up when none was saved.
const storedManifest = (k = key) => (host.store.saves > 0 ? host.store.saved : host.store.file)[k];
const run = (settings = config) => syncQueue(createSyncContext(settings));
const downloads = () => host.requests.filter((r) => r.path.endsWith('/file')).map((r) => r.path.split('/')[4]);
const loadedReports = () => cloud.events.filter((e) => e.type === 'loaded').map((e) => e.id);
const commandsRun = (name) => host.calls.filter((c) => c.command === name).map((c) => c.args.path);
const onDisk = () => [...host.fs.files.keys()].map((path) => path.slice(folder.length + 1)).sort();

describe('sync run: the three passes', () => {
  const cases = [
    {
      name: 'empty queue, no manifest yet',
      expect: { written: 0, removed: 0, errors: [], files: [] },
      manifest: {},
    },
    {
      name: 'unrecorded orders of every status are downloaded, written, recorded and reported',
      items: [item('a', 'a.pes'), item('b', 'b.pes', 'failed'), item('c', 'c.pes', 'sewing')],
      expect: {
        written: 3,
        removed: 0,
        errors: [],
        files: [
          { id: 'a', filename: 'a.pes', onMachine: true, failed: false },
          { id: 'b', filename: 'b.pes', onMachine: true, failed: true },
          { id: 'c', filename: 'c.pes', onMachine: true, failed: false },
        ],
      },
      manifest: { a: 'a.pes', b: 'b.pes', c: 'c.pes' },
      downloads: ['a', 'b', 'c'],
      loaded: ['a', 'b', 'c'],
      disk: ['a.pes', 'b.pes', 'c.pes'],
    },
    {
      name: 'recorded and present: only "queued" orders are reported again, nothing is written',
      items: [item('a', 'a.pes'), item('b', 'b.pes', 'failed'), item('c', 'c.pes', 'sewing')],
      stored: { a: 'a.pes', b: 'b.pes', c: 'c.pes' },
      onDisk: ['a.pes', 'b.pes', 'c.pes'],
      expect: { written: 0, removed: 0, errors: [] },
      manifest: { a: 'a.pes', b: 'b.pes', c: 'c.pes' },
      downloads: [],
      loaded: ['a'],
    },
    {
      name: 'a recorded file deleted from the folder is written again and reported once',
      items: [item('a', 'a.pes')],
      stored: { a: 'a.pes' },
      expect: { written: 1, removed: 0, errors: [] },
      manifest: { a: 'a.pes' },
      downloads: ['a'],
      loaded: ['a'],
      disk: ['a.pes'],
    },
    {
      name: 'departed orders are removed, also when their file is already gone',
      items: [item('c', 'c.pes', 'sewing')],
      stored: { a: 'a.pes', b: 'b.pes', c: 'c.pes' },
      onDisk: ['a.pes', 'c.pes', 'stray.pes'],
      expect: { written: 0, removed: 2, errors: [] },
      manifest: { c: 'c.pes' },
      disk: ['c.pes', 'stray.pes'],
    },
    {
      name: 'a renamed order keeps its recorded file and shows the queue\'s new name',
      items: [item('a', 'new.pes', 'sewing')],
      stored: { a: 'old.pes' },
      onDisk: ['old.pes'],
      expect: { written: 0, removed: 0, errors: [], files: [{ id: 'a', filename: 'new.pes', onMachine: true, failed: false }] },
      manifest: { a: 'old.pes' },
      downloads: [],
      disk: ['old.pes'],
    },
    {
      name: 'names that are not plain file names are refused before any download, in every run',
      items: ['..', '.', '', 'sub/x.pes', 'sub\\x.pes', 'E:x.pes'].map((name, i) => item(`n${i}`, name)),
      expect: { written: 0, removed: 0 },
      errorsLike: ['..', '.', '', 'sub/x.pes', 'sub\\x.pes', 'E:x.pes'].map((name) => `${name}: not a plain file name`),
      manifest: {},
      downloads: [],
      loaded: [],
    },
    {
      name: 'an entry with an empty name counts as not recorded',
      items: [item('a', 'a.pes')],
      stored: { a: '' },
      expect: { written: 1, removed: 0, errors: [] },
      manifest: { a: 'a.pes' },
      downloads: ['a'],
    },
    {
      name: 'a recorded name that is not plain: its test counts as present, its removal fails and is kept',
      items: [item('a', 'a.pes')],
      stored: { a: '../a.pes', gone: '../../etc/passwd' },
      expect: { written: 0, removed: 0, files: [{ id: 'a', filename: 'a.pes', onMachine: true, failed: false }] },
      errorsLike: ['remove ../../etc/passwd: not a plain file name'],
      manifest: { a: '../a.pes', gone: '../../etc/passwd' },
      loaded: ['a'],
      noCommandOutsideFolder: true,
    },
  ];

  for (const c of cases) {
    it(c.name, async () => {
      setUp({ items: c.items ?? [], stored: c.stored, onDisk: c.onDisk ?? [] });
      const result = await run();
      for (const [field, value] of Object.entries(c.expect)) assert.deepEqual(result[field], value, field);
      if (c.errorsLike) {
        assert.equal(result.errors.length, c.errorsLike.length);
        c.errorsLike.forEach((prefix, i) => assert.ok(result.errors[i].startsWith(prefix), result.errors[i]));
      }
      // Saved exactly when the run changed the record; otherwise the stored one stands.
      const changed = JSON.stringify(c.stored ?? {}) !== JSON.stringify(c.manifest);
      assert.equal(host.store.saves, changed ? 1 : 0, 'saves');
      assert.deepEqual(storedManifest() ?? {}, c.manifest);
      if (c.downloads) assert.deepEqual(downloads(), c.downloads);
      if (c.loaded) assert.deepEqual(loadedReports(), c.loaded);
      if (c.disk) assert.deepEqual(onDisk(), c.disk);
      if (c.noCommandOutsideFolder) {
        for (const { args } of host.calls.filter((call) => call.args.path !== undefined)) {
          assert.ok(!args.path.includes('..'), args.path);
        }
      }
    });
  }
});

describe('sync run: error texts and their order', () => {
  it('collects pass 1, pass 2 and pass 3 texts in that order and goes on after each', async () => {
    setUp({
      items: [item('p', 'p.pes'), item('q', 'q.pes'), item('r', 'r.pes'), item('s', 's.pes'), item('t', 't.pes')],
      stored: { p: 'p.pes', gone1: 'g1.pes', gone2: 'g2.pes' },
      onDisk: ['p.pes', 'g1.pes', 'g2.pes'],
    });
    cloud
      .answer('POST /api/bridge/items/p/events', { status: 500 })
      .answer('GET /api/bridge/items/q/file', { status: 404 })
      .answer('GET /api/bridge/items/s/file', { status: 401 })
      .answer('POST /api/bridge/items/t/events', { status: 401 });
    host.fs.fail = (op, path) =>
      (op === 'write' && path.endsWith('/r.pes') ? `${path}: Permission denied (os error 13)` : undefined) ??
      (op === 'remove' && path.endsWith('/g1.pes') ? `${path}: Device or resource busy (os error 16)` : undefined);

    const result = await run();

    assert.deepEqual(result.errors, [
      'loaded p.pes: HTTP 500 /api/bridge/items/p/events',
      'q.pes: HTTP 404 file',
      'r.pes: /media/usb/r.pes: Permission denied (os error 13)',
      's.pes: unauthorized',
      'loaded t.pes: unauthorized',
      'remove g1.pes: /media/usb/g1.pes: Device or resource busy (os error 16)',
    ]);
    assert.equal(result.written, 1, 't is written and counted although its report failed');
    assert.equal(result.removed, 1);
    assert.deepEqual(storedManifest(), { p: 'p.pes', gone1: 'g1.pes', t: 't.pes' });
    assert.deepEqual(
      result.files.map((f) => f.onMachine),
      [true, false, false, false, true],
    );
  });

  it('an existence test that fails counts as present', async () => {
    setUp({ items: [item('a', 'a.pes')], stored: { a: 'a.pes' } });
    host.fs.fail = (op) => (op === 'exists' ? 'invalid args `path` for command `file_exists`' : undefined);
    const result = await run();
    assert.deepEqual(result.errors, []);
    assert.deepEqual(downloads(), []);
    assert.deepEqual(loadedReports(), ['a']);
  });

  it('a download that times out is recorded with the client\'s text and tried again next run', async () => {
    setUp({ items: [item('a', 'a.pes')] });
    cloud.answer('GET /api/bridge/items/a/file', { fail: 'request timed out' });
    assert.deepEqual((await run()).errors, ['a.pes: request timed out']);
    cloud.overrides.clear();
    assert.equal((await run()).written, 1);
  });
});

describe('sync run: the queue fetch', () => {
  const shortResults = [
    { name: 'a failing status', answer: { status: 503 }, error: 'queue: HTTP 503 /api/bridge/queue' },
    { name: 'no connection', answer: { fail: 'Connection refused' }, error: 'queue: network: Connection refused' },
    { name: 'a time-out', answer: { fail: 'request timed out' }, error: 'queue: network: request timed out' },
    { name: 'an answer that is not JSON', answer: { status: 200, body: '<html>' }, error: /^queue: Unexpected token/ },
  ];
  for (const { name, answer, error } of shortResults) {
    it(`${name} gives the short result and touches neither folder nor manifest`, async () => {
      setUp({ items: [item('a', 'a.pes')], stored: { old: 'old.pes' }, onDisk: ['old.pes'] });
      cloud.answer('GET /api/bridge/queue', answer);
      const result = await run();
      assert.deepEqual(Object.keys(result), ['written', 'removed', 'errors']);
      assert.equal(result.written, 0);
      assert.equal(result.removed, 0);
      assert.equal(result.errors.length, 1);
      assert.match(result.errors[0], typeof error === 'string' ? new RegExp(`^${error.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`) : error);
      assert.deepEqual(host.log, ['GET /api/bridge/queue']);
    });
  }

  it('a 401 is passed on unchanged and nothing else is done', async () => {
    setUp({ items: [item('a', 'a.pes')] });
    cloud.answer('GET /api/bridge/queue', { status: 401 });
    await assert.rejects(run(), UnauthorizedError);
    assert.deepEqual(host.log, ['GET /api/bridge/queue']);
  });

  it('an answer without an item list fails the run as a whole', async () => {
    setUp({ stored: { a: 'a.pes' } });
    cloud.answer('GET /api/bridge/queue', { status: 200, body: '{"boundMachineId":"m1"}' });
    await assert.rejects(run());
    assert.equal(host.store.saves, 0);
    assert.deepEqual(host.log, ['GET /api/bridge/queue']);
  });

  it('boundMachineId is passed on as received: a text, null, or not at all', async () => {
    for (const [answer, expected] of [[{ boundMachineId: 'm9' }, 'm9'], [{ boundMachineId: null }, null], [{}, 'absent']]) {
      setUp();
      cloud.answer('GET /api/bridge/queue', { status: 200, body: JSON.stringify({ items: [], ...answer }) });
      const result = await run();
      assert.equal(Object.hasOwn(result, 'boundMachineId') ? result.boundMachineId : 'absent', expected);
    }
  });
});

describe('sync run: the manifest', () => {
  it('is loaded once after the queue and neither set nor saved when nothing changed', async () => {
    setUp({ items: [item('a', 'a.pes', 'sewing')], stored: { a: 'a.pes' }, onDisk: ['a.pes'] });
    await run();
    assert.deepEqual(host.log, [
      'GET /api/bridge/queue',
      'dir_exists /media/usb',
      'store load',
      `store get ${key}`,
      'file_exists /media/usb/a.pes',
    ]);
    assert.equal(host.store.saves, 0);
  });

  it('is saved once at the end when the run changed it, also when only its stored form was odd', async () => {
    const runs = [
      { items: [], stored: { a: 'a.pes' }, onDisk: ['a.pes'], saved: {} },
      { items: [], stored: ['a.pes'], onDisk: [], saved: {} },
      { items: [item('a', 'a.pes', 'sewing')], stored: { a: 'a.pes', z: 'z.pes' }, onDisk: ['a.pes'], saved: { a: 'a.pes' } },
    ];
    for (const c of runs) {
      setUp(c);
      await run();
      assert.equal(host.store.saves, 1, JSON.stringify(c.stored));
      assert.deepEqual(host.log.slice(-2), [`store set ${key}`, 'store save']);
      assert.deepEqual(storedManifest(), c.saved);
    }
  });

  it('asks the existence tests ahead, takes their answers in queue order and keeps the other steps in order', async () => {
    const items = [item('a', 'a.pes'), item('b', 'b.pes', 'sewing'), item('c', 'c.pes'), item('d', 'd.pes')];
    setUp({ items, stored: { a: 'a.pes', b: 'b.pes', c: 'c.pes', z: 'z.pes' }, onDisk: ['a.pes', 'z.pes'] });
    // The tests answer last to first: an answer taken out of turn would reorder the steps.
    const held = [];
    const invoke = host.invoke;
    host.invoke = (command, args) => {
      if (command !== 'file_exists') return invoke(command, args);
      return new Promise((resolve) => {
        held.push(() => resolve(invoke(command, args)));
        if (held.length === 3) for (const answer of held.reverse()) setTimeout(answer, 0);
      });
    };
    const result = await run();
    assert.deepEqual(host.log.slice(4), [
      'file_exists /media/usb/c.pes',
      'file_exists /media/usb/b.pes',
      'file_exists /media/usb/a.pes',
      'POST /api/bridge/items/a/events',
      'dir_exists /media/usb',
      'dir_exists /media/usb',
      // Recorded and saved before anything is written.
      `store set ${key}`,
      'store save',
      'GET /api/bridge/items/b/file',
      'write_file /media/usb/b.pes',
      'POST /api/bridge/items/b/events',
      'GET /api/bridge/items/c/file',
      'write_file /media/usb/c.pes',
      'POST /api/bridge/items/c/events',
      'GET /api/bridge/items/d/file',
      'write_file /media/usb/d.pes',
      'POST /api/bridge/items/d/events',
      'remove_file /media/usb/z.pes',
      'dir_exists /media/usb',
      `store set ${key}`,
      'store save',
    ]);
    assert.deepEqual(result, {
      written: 3,
      removed: 1,
      errors: [],
      files: items.map(({ id, filename }) => ({ id, filename, onMachine: true, failed: false })),
    });
    assert.deepEqual(storedManifest(), { a: 'a.pes', b: 'b.pes', c: 'c.pes', d: 'd.pes' });
  });

  it('steps run one after another in pass order', async () => {
    setUp({ items: [item('a', 'a.pes'), item('b', 'b.pes')], stored: { a: 'a.pes', z: 'z.pes' }, onDisk: ['a.pes', 'z.pes'] });
    await run();
    assert.deepEqual(host.log.slice(4), [
      'file_exists /media/usb/a.pes',
      'POST /api/bridge/items/a/events',
      `store set ${key}`,
      'store save',
      'GET /api/bridge/items/b/file',
      'write_file /media/usb/b.pes',
      'POST /api/bridge/items/b/events',
      'remove_file /media/usb/z.pes',
      'dir_exists /media/usb',
      `store set ${key}`,
      'store save',
    ]);
  });

  it('a store failure while loading fails the run as a whole', async () => {
    setUp({ items: [item('a', 'a.pes')] });
    host.store.fail = (failing) => (failing === 'get' ? 'store broke' : undefined);
    await assert.rejects(run(), (failure) => failure === 'store broke');
    assert.equal(host.store.saved, undefined);
    assert.deepEqual(downloads(), []);
  });

  it('a folder without a name fails before any request', () => {
    assert.throws(() => createSyncContext({ ...config, targetDir: '' }));
    assert.throws(() => createSyncContext({ ...config, targetDir: undefined }));
  });

  it('the same folder written another way has a manifest of its own', async () => {
    setUp({ items: [item('a', 'a.pes')], stored: { a: 'a.pes' }, onDisk: ['a.pes'] });
    host.fs.dirs.add('/media/usb/');
    const result = await run({ ...config, targetDir: '/media/usb/' });
    assert.equal(result.written, 1);
    assert.deepEqual(storedManifest('manifest:/media/usb/'), { a: 'a.pes' });
    assert.deepEqual(storedManifest(), { a: 'a.pes' });
  });
});

// A data folder that turned read-only or full: the record cannot reach the settings file.
describe('sync run: a settings file that cannot be written', () => {
  const notSaved = 'Settings could not be saved — /data/config.json: Read-only file system';
  const failSaves = () => {
    host.store.fail = (op) => (op === 'save' ? '/data/config.json: Read-only file system' : undefined);
  };

  it('writes no design it cannot record, says why first, and claims no order on the machine', async () => {
    setUp({
      items: [item('a', 'a.pes'), item('n', 'new.pes'), item('x', '../x.pes')],
      stored: { a: 'a.pes', z: 'z.pes' },
      onDisk: ['a.pes', 'z.pes'],
    });
    failSaves();
    const result = await run();
    assert.deepEqual(downloads(), [], 'a download whose record could not be saved');
    assert.deepEqual(onDisk(), ['a.pes'], 'the departed design still goes');
    assert.equal(result.written, 0);
    assert.equal(result.removed, 1);
    assert.equal(result.errors[0], notSaved);
    assert.equal(result.errors.length, 2);
    assert.match(result.errors[1], /^\.\.\/x\.pes: /);
    assert.deepEqual(result.files.map((f) => f.onMachine), [false, false, false]);
    assert.equal(host.store.saves, 0);
  });

  it('the next run saves again although nothing changed since, then writes what waited', async () => {
    setUp({ items: [item('a', 'a.pes')], stored: {}, onDisk: [] });
    failSaves();
    await run();
    assert.deepEqual(onDisk(), []);

    // Still failing: the same record is tried again, the error stays.
    const again = await run();
    assert.equal(again.errors[0], notSaved);

    host.store.fail = () => undefined;
    const back = await run();
    assert.deepEqual(back.errors, []);
    assert.deepEqual(onDisk(), ['a.pes']);
    assert.deepEqual(host.store.saved?.[key], { a: 'a.pes' }, 'what the settings file holds');
    assert.deepEqual(back.files.map((f) => f.onMachine), [true]);

    // Saved: a run that changes nothing writes nothing any more.
    const saves = host.store.saves;
    await run();
    assert.equal(host.store.saves, saves);
  });

  it('a save failing only at the end keeps the written designs recorded in memory, not as saved', async () => {
    setUp({ items: [item('a', 'a.pes')], stored: { z: 'z.pes' }, onDisk: ['z.pes'] });
    let saves = 0;
    host.store.fail = (op) => (op === 'save' && ++saves === 2 ? 'disk full' : undefined);
    const result = await run();
    assert.deepEqual(onDisk(), ['a.pes']);
    assert.deepEqual(storedManifest(), { a: 'a.pes', z: 'z.pes' }, 'the record written ahead lists the design');
    assert.deepEqual(result.errors, ['Settings could not be saved — disk full']);
    assert.deepEqual(result.files.map((f) => f.onMachine), [false]);

    const next = await run();
    assert.deepEqual(next.errors, []);
    assert.deepEqual(storedManifest(), { a: 'a.pes' });
  });
});

describe('sync run: joining names to the folder', () => {
  const cases = [
    ['E:\\', 'E:\\a.pes'],
    ['D:\\Designs', 'D:\\Designs\\a.pes'],
    ['D:\\Designs\\', 'D:\\Designs\\a.pes'],
    ['/media/usb', '/media/usb/a.pes'],
    ['/media/usb/', '/media/usb/a.pes'],
    ['\\\\server\\share/x', '\\\\server\\share/x\\a.pes'],
  ];
  for (const [targetDir, path] of cases) {
    it(`${targetDir} + a.pes → ${path}`, async () => {
      setUp({ items: [item('a', 'a.pes')], targetDir });
      await run({ ...config, targetDir });
      assert.deepEqual(commandsRun('write_file'), [path]);
    });
  }
});

describe('sync run: a folder that is not reachable', () => {
  it('keeps every entry, downloads nothing, removes nothing and says why', async () => {
    setUp({
      items: [item('a', 'a.pes'), item('n', 'n.pes'), item('x', 'x/y.pes')],
      stored: { a: 'a.pes', gone: 'gone.pes' },
      reachable: false,
    });
    const result = await run();
    assert.deepEqual(result.errors, [
      'n.pes: folder not reachable',
      'x/y.pes: not a plain file name: has a folder or drive part',
      'remove gone.pes: folder not reachable',
    ]);
    assert.equal(result.removed, 0);
    assert.equal(result.written, 0);
    assert.deepEqual(storedManifest(), { a: 'a.pes', gone: 'gone.pes' });
    assert.deepEqual(downloads(), []);
    assert.deepEqual(commandsRun('file_exists'), []);
    assert.deepEqual(commandsRun('write_file'), []);
    assert.deepEqual(commandsRun('remove_file'), []);
    assert.deepEqual(loadedReports(), ['a'], 'a recorded queued order is reported as after a failed test');
    assert.deepEqual(result.files.map((f) => f.onMachine), [true, false, false]);
  });

  it('story: the flash drive goes to the machine while two orders are sewn, then comes back', async () => {
    setUp({ items: [item('a', 'a.pes'), item('b', 'b.pes'), item('c', 'c.pes')] });

    // Orders loaded onto the drive.
    assert.equal((await run()).written, 3);
    assert.deepEqual(onDisk(), ['a.pes', 'b.pes', 'c.pes']);

    // The drive is carried to the machine; a and b are sewn there meanwhile.
    const carried = new Map(host.fs.files);
    host.fs.files.clear();
    host.fs.dirs.delete(folder);
    cloud.items = [item('c', 'c.pes')];
    const away = await run();
    assert.equal(away.removed, 0);
    assert.deepEqual(away.errors, ['remove a.pes: folder not reachable', 'remove b.pes: folder not reachable']);
    assert.deepEqual(storedManifest(), { a: 'a.pes', b: 'b.pes', c: 'c.pes' });

    // The drive is back: the sewn designs go, nothing is downloaded twice.
    host.fs.files = carried;
    host.fs.dirs.add(folder);
    const back = await run();
    assert.deepEqual(back.errors, []);
    assert.equal(back.removed, 2);
    assert.equal(back.written, 0);
    assert.deepEqual(onDisk(), ['c.pes']);
    assert.deepEqual(storedManifest(), { c: 'c.pes' });
    assert.deepEqual(downloads(), ['a', 'b', 'c']);
  });
});

// The drive is pulled at one moment of a run, then brought back for the next run. Before the
// run a, b, c and d are recorded and on the drive; meanwhile a and b were sewn (they left
// the queue) and e and f arrived.
describe('sync run: the flash drive pulled in the middle of a run', () => {
  let carried;
  const pullDrive = () => {
    carried = new Map(host.fs.files);
    host.fs.files.clear();
    host.fs.dirs.delete(folder);
  };
  const bringBack = () => {
    for (const [path, bytes] of carried) host.fs.files.set(path, bytes);
    host.fs.dirs.add(folder);
  };
  const once = (pull) => {
    let pulled = false;
    return (...args) => {
      if (!pulled && pull(...args)) {
        pulled = true;
        pullDrive();
      }
      return undefined;
    };
  };

  // The drive went before pass 2 wrote anything: no download kept, no record dropped.
  const untouched = {
    errors: [
      'e.pes: folder not reachable',
      'f.pes: folder not reachable',
      'remove a.pes: folder not reachable',
      'remove b.pes: folder not reachable',
    ],
    manifest: { a: 'a.pes', b: 'b.pes', c: 'c.pes', d: 'd.pes' },
  };
  const moments = [
    {
      name: 'right after the check',
      arm: () => {
        host.store.fail = once((op, name) => op === 'get' && name === key);
      },
      ...untouched,
      downloads: [],
      // Both runs: each new order's file is fetched once, when the folder can take it.
      allDownloads: ['e', 'f'],
    },
    {
      name: 'during the first download of pass 2',
      arm: () => {
        cloud.answer('GET /api/bridge/items/e/file', () => {
          pullDrive();
          return { status: 200, body: 'design e' };
        });
      },
      ...untouched,
      downloads: ['e'],
      // The file fetched while the drive was pulled could not be written: fetched once more.
      allDownloads: ['e', 'e', 'f'],
    },
    {
      name: 'during the first removal of pass 3',
      arm: () => {
        host.fs.fail = once((op) => op === 'remove');
      },
      errors: ['remove a.pes: folder not reachable', 'remove b.pes: folder not reachable'],
      manifest: { a: 'a.pes', b: 'b.pes', c: 'c.pes', d: 'd.pes', e: 'e.pes', f: 'f.pes' },
      downloads: ['e', 'f'],
      allDownloads: ['e', 'f'],
    },
  ];

  for (const moment of moments) {
    it(`${moment.name}: nothing dropped while away; once back every departed file goes and nothing is lost`, async () => {
      setUp({
        items: [item('c', 'c.pes'), item('d', 'd.pes', 'sewing'), item('e', 'e.pes'), item('f', 'f.pes')],
        stored: { a: 'a.pes', b: 'b.pes', c: 'c.pes', d: 'd.pes' },
        onDisk: ['a.pes', 'b.pes', 'c.pes', 'd.pes'],
      });
      moment.arm();
      const away = await run();
      assert.deepEqual(away.errors, moment.errors);
      assert.equal(away.removed, 0);
      assert.deepEqual(storedManifest(), moment.manifest);
      assert.deepEqual(downloads(), moment.downloads);
      assert.deepEqual(away.files.map((f) => f.onMachine), [true, true, 'e' in moment.manifest, 'f' in moment.manifest]);

      host.store.fail = () => undefined;
      host.fs.fail = () => undefined;
      cloud.overrides.clear();
      bringBack();
      const back = await run();
      assert.deepEqual(back.errors, []);
      assert.equal(back.removed, 2);
      assert.deepEqual(onDisk(), ['c.pes', 'd.pes', 'e.pes', 'f.pes']);
      assert.deepEqual(storedManifest(), { c: 'c.pes', d: 'd.pes', e: 'e.pes', f: 'f.pes' });
      // c and d were on the drive all along: never fetched again.
      assert.deepEqual(downloads(), moment.allDownloads);
    });
  }

  it('asks the folder once more only for an entry it would drop or a write that failed', async () => {
    setUp({
      items: [item('c', 'c.pes'), item('e', 'e.pes'), item('f', 'f.pes')],
      stored: { a: 'a.pes', c: 'c.pes', z: 'z.pes' },
      onDisk: ['a.pes'],
    });
    host.fs.fail = (op, path) => (op === 'write' && path.endsWith('/f.pes') ? `${path}: Permission denied (os error 13)` : undefined);
    const result = await run();
    assert.deepEqual(result.errors, ['f.pes: /media/usb/f.pes: Permission denied (os error 13)']);
    assert.deepEqual(host.log.filter((line) => line.startsWith('dir_exists') || line.startsWith('file_exists')
      || line.startsWith('write_file') || line.startsWith('remove_file')), [
      'dir_exists /media/usb',
      'file_exists /media/usb/c.pes',
      'dir_exists /media/usb', // c is gone from the folder: dropped only once confirmed
      'write_file /media/usb/c.pes',
      'write_file /media/usb/e.pes',
      'write_file /media/usb/f.pes',
      'dir_exists /media/usb', // the write failed: the folder is still there, so the system's text
      'remove_file /media/usb/a.pes',
      'dir_exists /media/usb',
      'remove_file /media/usb/z.pes',
      'dir_exists /media/usb',
    ]);
    assert.deepEqual(storedManifest(), { c: 'c.pes', e: 'e.pes' });
  });
});

describe('sync run: odd queue data', () => {
  it('a file name that is not a text is refused like any other bad name; the other orders go on', async () => {
    const odd = [{ toString: null }, { name: 'x.pes' }, ['x.pes'], 7, null, true];
    setUp({ items: [...odd.map((filename, i) => item(`o${i}`, filename)), item('a', 'a.pes'), item(8, 'eight.pes')] });
    const result = await run();
    assert.deepEqual(result.errors, [
      '{"toString":null}: not a plain file name: not a text',
      '{"name":"x.pes"}: not a plain file name: not a text',
      '["x.pes"]: not a plain file name: not a text',
      '7: not a plain file name: not a text',
      'null: not a plain file name: not a text',
      'true: not a plain file name: not a text',
    ]);
    assert.equal(result.written, 2);
    assert.deepEqual(downloads(), ['a', '8']);
    assert.deepEqual(storedManifest(), { a: 'a.pes', 8: 'eight.pes' });
    for (const file of result.files) {
      assert.equal(typeof file.id, 'string');
      assert.equal(typeof file.filename, 'string');
    }
    assert.equal(result.files[0].filename, '{"toString":null}');
  });

  it('an order with the id "__proto__" is recorded like any other, and removed once it leaves', async () => {
    setUp({ items: [item('__proto__', 'proto.pes'), item('constructor', 'ctor.pes')] });
    const first = await run();
    assert.equal(first.written, 2);
    assert.deepEqual(Object.keys(storedManifest()), ['__proto__', 'constructor']);
    assert.equal(Object.getPrototypeOf(storedManifest()), Object.prototype);
    assert.deepEqual(first.files.map((f) => f.onMachine), [true, true]);

    // Stored as JSON and read back, as the host's store does.
    host.store.file[key] = JSON.parse(JSON.stringify(storedManifest()));
    const second = await run();
    assert.equal(second.written, 0);
    assert.deepEqual(downloads(), ['__proto__', 'constructor']);

    cloud.items = [];
    const third = await run();
    assert.equal(third.removed, 2);
    assert.deepEqual(onDisk(), []);
    assert.deepEqual(Object.keys(storedManifest()), []);
  });
});
