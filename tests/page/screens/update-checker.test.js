import assert from 'node:assert/strict';
import { beforeEach, describe, it } from 'node:test';
import { createFakeHost, installHost } from '../engine/fake-host.js';
import { page } from '../../../page/src/frame/state.js';
import {
  checkForUpdates,
  startUpdateChecker,
  updateCheckIntervalMs,
} from '../../../page/src/ui/update-checker.js';
import { getUpdateState, setUpdateState, subscribeUpdateState } from '../../../page/src/ui/update-state.js';
import { updateBarHtml, updateStatusText } from '../../../page/src/ui/update-text.js';

const MB = 1024 * 1024;
const now = new Date('2026-03-14T09:26:53Z');
const offer = { rid: 7, version: '1.3.1', currentVersion: '1.3.0' };

const check = 'plugin:updater|check';
const install = 'plugin:updater|download_and_install';
const restart = 'plugin:process|restart';

const started = (contentLength) => ({ event: 'Started', data: { contentLength } });
const progress = (chunkLength) => ({ event: 'Progress', data: { chunkLength } });
const finished = { event: 'Finished' };

// `total` left out means the state has no total at all (the download has not started yet).
const updating = (downloaded, ...total) => ({
  kind: 'updating',
  version: '1.3.1',
  downloaded,
  ...(total.length ? { total: total[0] } : {}),
});
const installing = { kind: 'installing', version: '1.3.1' };
const failed = (message) => ({ kind: 'failed', message, checkedAt: now });

const answers = (value) => () => value;
const fails = (failure) => () => {
  throw failure;
};
// A download that sends its events in order, then completes or fails.
const download =
  (events, failure) =>
  (send) => {
    for (const event of events) send(event);
    if (failure !== undefined) throw failure;
    return null;
  };

const flush = () => new Promise((resolve) => setImmediate(resolve));

let host;
let seen;

beforeEach(() => {
  host = installHost(createFakeHost());
  seen = [];
  subscribeUpdateState((state) => seen.push(state));
});

const commands = () => host.calls.map((call) => call.command);

describe('update checker: one check', () => {
  const fullDownload = [started(3 * MB), progress(MB), progress(2 * MB), finished];
  // What the screen shows along fullDownload, up to the installation.
  const fullDownloadStates = [updating(0), updating(0, 3 * MB), updating(MB, 3 * MB), updating(3 * MB, 3 * MB), installing];
  const cases = [
    {
      name: 'no update offered: current, with the time of the answer',
      updater: { check: answers(null) },
      states: [{ kind: 'current', checkedAt: now }],
      calls: [check],
    },
    {
      name: 'Started, Progress, Finished in order, then the restart',
      updater: { install: download(fullDownload) },
      states: fullDownloadStates,
      calls: [check, install, restart],
    },
    {
      name: 'no length announced: no total, indeterminate bar, no sizes',
      updater: { install: download([started(null), progress(500), finished]) },
      states: [updating(0), updating(0, null), updating(500, null), installing],
      calls: [check, install, restart],
      line: 'Downloading 1.3.1',
      bar: '<div class="bar" id="bar"><div class="bar-fill indeterminate"></div></div>',
    },
    {
      name: 'Started without a length field at all counts as no length',
      updater: { install: download([{ event: 'Started', data: {} }, progress(500), finished]) },
      states: [updating(0), updating(0, null), updating(500, null), installing],
      calls: [check, install, restart],
      line: 'Downloading 1.3.1',
    },
    {
      name: 'a length of 0: indeterminate bar, no sizes',
      updater: { install: download([started(0), progress(500), finished]) },
      states: [updating(0), updating(0, 0), updating(500, 0), installing],
      calls: [check, install, restart],
      line: 'Downloading 1.3.1',
      bar: '<div class="bar" id="bar"><div class="bar-fill indeterminate"></div></div>',
    },
    {
      name: 'more bytes than announced: the fraction stays at 1, the real count is shown',
      updater: { install: download([started(2 * MB), progress(MB), progress(2 * MB), finished]) },
      states: [updating(0), updating(0, 2 * MB), updating(MB, 2 * MB), updating(3 * MB, 2 * MB), installing],
      calls: [check, install, restart],
      line: 'Downloading 1.3.1 (3.0 MB of 2.0 MB) — 100 %',
      bar: '<div class="bar" id="bar"><div class="bar-fill" style="width:100%"></div></div>',
    },
    {
      name: 'an unknown event is ignored',
      updater: {
        install: download([started(3 * MB), { event: 'Paused', data: {} }, progress(3 * MB), {}, finished]),
      },
      states: [updating(0), updating(0, 3 * MB), updating(3 * MB, 3 * MB), installing],
      calls: [check, install, restart],
    },
    {
      name: 'a failing check',
      updater: { check: fails('update server answered 500 Internal Server Error') },
      states: [failed('update server answered 500 Internal Server Error')],
      calls: [check],
    },
    {
      name: 'a check failing with an error object gives its message',
      updater: { check: fails(new Error('host channel not available')) },
      states: [failed('host channel not available')],
      calls: [check],
    },
    {
      name: 'a failing download',
      updater: { install: download([started(3 * MB), progress(MB)], 'download cut off after 1048576 of 3145728 bytes') },
      states: [updating(0), updating(0, 3 * MB), updating(MB, 3 * MB), failed('download cut off after 1048576 of 3145728 bytes')],
      calls: [check, install],
    },
    {
      name: 'a failing installation, after the download finished',
      updater: { install: download(fullDownload, 'signature does not match the package') },
      states: [...fullDownloadStates, failed('signature does not match the package')],
      calls: [check, install],
    },
    {
      name: 'a failing restart, after a successful installation',
      updater: { install: download(fullDownload), restart: fails('restart failed: no such program') },
      states: [...fullDownloadStates, failed('restart failed: no such program')],
      calls: [check, install, restart],
    },
  ];

  for (const { name, updater, states, calls, line, bar } of cases) {
    it(name, async (t) => {
      t.mock.timers.enable({ apis: ['Date'], now });
      Object.assign(host.updater, { check: answers(offer) }, updater);
      await checkForUpdates();
      await flush();
      assert.deepEqual(seen, [{ kind: 'checking' }, ...states]);
      assert.equal(getUpdateState(), seen.at(-1));
      assert.deepEqual(commands(), calls);
      if (calls.includes(install)) assert.equal(host.calls[1].args.rid, offer.rid);
      const lastDownload = seen.findLast((state) => state.kind === 'updating');
      if (line !== undefined) assert.equal(updateStatusText(lastDownload), line);
      if (bar !== undefined) assert.equal(updateBarHtml(lastDownload), bar);
    });
  }

  it('events that come after the download settled change nothing', async (t) => {
    t.mock.timers.enable({ apis: ['Date'], now });
    host.updater.check = answers(offer);
    host.updater.install = (send) => {
      send(started(3 * MB));
      setImmediate(() => send(progress(MB)));
      throw 'connection reset';
    };
    await checkForUpdates();
    await flush();
    await flush();
    assert.deepEqual(seen.slice(-2), [updating(0, 3 * MB), failed('connection reset')]);
  });
});

describe('update checker: a check asked for while one is under way', () => {
  const cases = [
    { state: { kind: 'checking' }, starts: false },
    { state: updating(MB, 3 * MB), starts: false },
    { state: installing, starts: false },
    { state: { kind: 'idle' }, starts: true },
    { state: { kind: 'current', checkedAt: now }, starts: true },
    { state: failed('offline'), starts: true },
  ];
  for (const { state, starts } of cases) {
    it(`${state.kind}: ${starts ? 'a check starts' : 'nothing changes and no listener is called'}`, async () => {
      setUpdateState(state);
      seen.length = 0;
      host.updater.check = answers(null);
      await checkForUpdates();
      if (starts) {
        assert.deepEqual(seen.map((next) => next.kind), ['checking', 'current']);
        assert.deepEqual(commands(), [check]);
      } else {
        assert.deepEqual(seen, []);
        assert.equal(getUpdateState(), state);
        assert.deepEqual(commands(), []);
      }
    });
  }

  it('during a real download: dropped, not queued', async () => {
    let finish;
    let send;
    host.updater.check = answers(offer);
    host.updater.install = (sender) => {
      send = sender;
      send(started(3 * MB));
      return new Promise((resolve) => {
        finish = resolve;
      });
    };
    host.updater.restart = () => new Promise(() => {});
    checkForUpdates();
    await flush();
    send(progress(MB));
    const before = seen.length;
    await checkForUpdates();
    await checkForUpdates();
    assert.equal(seen.length, before);
    send(progress(2 * MB));
    send(finished);
    finish(null);
    await flush();
    assert.deepEqual(commands(), [check, install, restart]);
    assert.deepEqual(seen.slice(-3), [updating(MB, 3 * MB), updating(3 * MB, 3 * MB), installing]);
  });
});

describe('update checker: repeated checks', () => {
  it('checks at once, then every six hours from page start; the button does not move the timer', async (t) => {
    t.mock.timers.enable({ apis: ['setInterval', 'Date'], now: 0 });
    const checks = () => commands().filter((command) => command === check).length;
    let clock = 0;
    const advanceTo = async (ms) => {
      t.mock.timers.tick(ms - clock);
      clock = ms;
      await flush();
    };
    assert.equal(updateCheckIntervalMs, 21600000);

    startUpdateChecker();
    assert.equal(checks(), 1, 'the first check starts at once');
    assert.equal(getUpdateState().kind, 'checking');
    assert.notEqual(page.updateTimer, null);
    await flush();
    assert.equal(getUpdateState().kind, 'current');

    await advanceTo(3600000);
    await checkForUpdates(); // "Check for updates", an hour in
    assert.equal(checks(), 2);

    await advanceTo(21599999);
    assert.equal(checks(), 2);
    await advanceTo(21600000);
    assert.equal(checks(), 3, 'six hours after page start, not after the button');
    await advanceTo(25200000);
    assert.equal(checks(), 3);

    // A check the timer starts while one is still waiting for its answer does nothing, and
    // the timer goes on.
    let answer;
    host.updater.check = () => new Promise((resolve) => (answer = resolve));
    await advanceTo(43200000);
    assert.equal(checks(), 4);
    await advanceTo(64800000);
    assert.equal(checks(), 4);
    assert.equal(getUpdateState().kind, 'checking');
    answer(null);
    await flush();
    host.updater.check = answers(null);
    await advanceTo(86399999);
    assert.equal(checks(), 4);
    await advanceTo(86400000);
    assert.equal(checks(), 5);
  });
});
