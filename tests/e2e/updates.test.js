// Updates through the whole chain, as a station meets them: version 1.3.0 installed by the
// packaging script into a folder of its own and started from there; the replacement cloud
// publishes 1.3.1; the program downloads it while the settings screen shows the progress,
// installs it, restarts, and the settings screen then shows 1.3.1. A package whose signature
// does not match is never installed. The two programs and their throwaway key come from the
// test build (<build>/update-test/, see src/app/update_test_programs.cmake). Further stories:
// packages that hold another version than offered, a release whose program does not start, and
// a package that unpacks past its limit; each leaves the station running its version.
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';
import { promisify } from 'node:util';

import { startDevcloud } from '../support/devcloud.js';
import { connectToPage } from './support/cdp.js';
import { PAGE_URL, startProgram } from './support/program.js';
import { endProgram, restartedProgram } from './support/restarted.js';
import { waitFor } from './support/wait.js';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const buildDir = path.resolve(repoRoot, process.env.HW_BUILD_DIR || 'build');
const updateBuild = path.join(buildDir, 'update-test');
const cloudUrl = 'http://localhost:3030';
const skip = !process.env.DISPLAY
  ? 'needs the X display of scripts/with-services.sh'
  : !existsSync(path.join(updateBuild, 'key.sec'))
    ? 'the test build made no update test programs (is minisign installed?)'
    : false;

const programOf = (version) => path.join(updateBuild, version, 'bin', 'hoopwright-voru');
const markerOf = (version) => path.join(updateBuild, version, 'install.json');

/**
 * scripts/package.sh for one of the test programs; → {package, signature}. Not synchronous: a
 * blocked event loop would miss the cloud closing an idle connection, and reuse it.
 */
async function packageProgram(version, out, { installDir, secretKey = path.join(updateBuild, 'key.sec') } = {}) {
  const args = ['--secret-key', secretKey, '--out', out, '--program', programOf(version), '--marker', markerOf(version)];
  if (installDir) args.push('--install-dir', installDir);
  const { stdout: printed } = await promisify(execFile)(path.join(repoRoot, 'scripts', 'package.sh'), args, {
    encoding: 'utf8',
    maxBuffer: 1 << 20,
  });
  const line = (name) => printed.match(new RegExp(`^${name}: (.*)$`, 'm'))[1];
  return { package: line('package'), signature: line('signature') };
}

/** Every file under a folder with its content digest: what "unchanged" means here. */
function folderListing(folder) {
  const listing = {};
  for (const name of readdirSync(folder, { recursive: true })) {
    const file = path.join(folder, name);
    if (statSync(file).isFile()) listing[name] = createHash('sha256').update(readFileSync(file)).digest('hex');
  }
  return listing;
}

/**
 * Opens the settings screen and records every text its update line shows from then on. The
 * texts come over the DevTools connection as they appear, so they outlive the page.
 */
async function watchUpdateLine(cdp) {
  const lines = [];
  cdp.on('Runtime.consoleAPICalled', ({ args }) => {
    if (args[0]?.value === 'hw-update-line') lines.push(args[1]?.value);
  });
  await cdp.send('Runtime.enable');
  await cdp.evaluate(`(() => {
    let last = null;
    const seen = () => {
      const text = document.getElementById('upd')?.textContent;
      if (text && text !== last) console.log('hw-update-line', (last = text));
    };
    new MutationObserver(seen).observe(document.getElementById('app'),
      { subtree: true, childList: true, characterData: true });
    document.getElementById('menu').click();
    seen();
    return true;
  })()`);
  return lines;
}

let cloud;
let work;
before(async () => {
  if (skip) return;
  cloud = await startDevcloud({ port: 3030 });
  work = mkdtempSync(path.join(os.tmpdir(), 'hw-e2e-update-'));
});
after(async () => {
  await cloud?.stop();
  if (work) rmSync(work, { recursive: true, force: true });
});

/**
 * `installedVersion` (1.3.0) installed in a folder of its own, and a published release: by
 * default 1.3.1 signed with `signedBy` (default: the test build's key); `release(root)` makes
 * another package ({package, signature}) and `label` is the version it is offered as.
 */
async function stationWithPublishedUpdate(name, { signedBy, installedVersion = '1.3.0', release: makeRelease, label = '1.3.1' } = {}) {
  const root = path.join(work, name);
  const installed = path.join(root, 'hoopwright-voru');
  await packageProgram(installedVersion, path.join(root, `out-${installedVersion}`), { installDir: installed });
  const release = makeRelease
    ? await makeRelease(root)
    : await packageProgram('1.3.1', path.join(root, 'out-1.3.1'), signedBy ? { secretKey: signedBy } : {});
  await cloud.control('DELETE', '/updates');
  await cloud.control('DELETE', '/requests');
  await cloud.control('POST', '/updates', {
    version: label,
    target: 'linux',
    arch: os.arch() === 'arm64' ? 'aarch64' : 'x86_64',
    packagePath: release.package,
    signaturePath: release.signature,
    // Slow enough that the settings screen shows the download under way.
    chunkBytes: 256 * 1024,
    intervalMs: 60,
  });
  // The program's temporary folder on its own, so that what a download leaves shows; Qt would
  // make its runtime folder there too without one of its own.
  const tmp = path.join(root, 'tmp');
  const runtime = path.join(root, 'runtime');
  mkdirSync(tmp);
  mkdirSync(runtime, { mode: 0o700 });
  return { root, installed, tmp, env: { TMPDIR: tmp, XDG_RUNTIME_DIR: runtime } };
}

test('a signed 1.3.1 is downloaded with its progress shown, installed, and started in place', { skip, timeout: 240_000 }, async () => {
  const station = await stationWithPublishedUpdate('good');
  const program = await startProgram({
    executable: path.join(station.installed, 'hoopwright-voru'),
    settings: { serverUrl: cloudUrl },
    env: station.env,
  });
  let newPid = null;
  let cdp = null;
  try {
    const seen = await watchUpdateLine(program.cdp);
    // The update check of the page's start finds 1.3.1 at once; the install ends the program.
    assert.deepEqual(await program.waitExit(120_000), { code: 0, signal: null });
    assert.ok(seen.some((text) => /^Downloading 1\.3\.1 \(\d+\.\d MB of \d+\.\d MB\) — \d+ %$/.test(text)), seen.join('\n'));
    assert.equal(seen.at(-1), 'Installing 1.3.1 — the app will close and open again.');

    newPid = await restartedProgram(program.pid, { timeoutMs: 60_000 });
    assert.equal(readFileSync(`/proc/${newPid}/cmdline`, 'utf8').split('\0')[0], path.join(station.installed, 'hoopwright-voru'));
    cdp = await connectToPage(program.debugPort, PAGE_URL);
    await waitFor('the restarted page', () => cdp.evaluate(`typeof window.hwHost === 'object' && document.readyState === 'complete'`));
    await cdp.evaluate(`document.getElementById('menu').click(), true`);
    await waitFor('the settings screen with the new version', () =>
      cdp.evaluate(`document.getElementById('app').textContent.includes('1.3.1')`),
    );
    assert.equal(await cdp.evaluate(`window.hwHost.invoke('plugin:app|version')`), '1.3.1');
    await waitFor('the check of the new version', async () =>
      /^You have the latest version\./.test(await cdp.evaluate(`document.getElementById('upd')?.textContent ?? ''`)),
    );

    assert.deepEqual(JSON.parse(readFileSync(path.join(station.installed, 'install.json'), 'utf8')).version, '1.3.1');
    assert.deepEqual(readdirSync(station.tmp), [], 'the download left nothing in the temporary folder');
    assert.deepEqual(updateFoldersBeside(station), [], 'the previous program outlived the healthy start');
  } finally {
    cdp?.close();
    await endProgram(newPid);
    await program.stop();
  }
});

test('a package whose signature does not match is refused and the installed folder stays as it was', { skip, timeout: 240_000 }, async () => {
  const otherKey = path.join(work, 'other-key');
  execFileSync('minisign', ['-G', '-W', '-p', `${otherKey}.pub`, '-s', `${otherKey}.sec`], { stdio: 'ignore' });
  const station = await stationWithPublishedUpdate('bad', { signedBy: `${otherKey}.sec` });
  const before = folderListing(path.dirname(station.installed));
  const program = await startProgram({
    executable: path.join(station.installed, 'hoopwright-voru'),
    settings: { serverUrl: cloudUrl },
    env: station.env,
  });
  try {
    const seen = await watchUpdateLine(program.cdp);
    await waitFor('the failed update', () => seen.some((text) => text.startsWith('Check failed: ')), { timeoutMs: 120_000 });
    assert.match(seen.at(-1), /^Check failed: update signature: key id [0-9A-F]{1,16} does not match the public key's [0-9A-F]{1,16}$/);
    assert.ok(seen.some((text) => text.startsWith('Downloading 1.3.1')), seen.join('\n'));
    assert.equal(program.exited(), false, 'the program kept running');
    assert.equal(await program.invoke('plugin:app|version').then((r) => r.value), '1.3.0');
    // Nothing installed, nothing left: not beside the installed folder, not in the temporary one.
    assert.deepEqual(folderListing(path.dirname(station.installed)), before);
    assert.deepEqual(readdirSync(station.tmp), []);
  } finally {
    await program.stop();
  }
});

/** The package downloads the cloud has seen since the station's setup. */
async function downloadsSeen() {
  const { requests } = await cloud.control('GET', '/requests');
  return requests.filter((request) => request.path.startsWith('/downloads/')).length;
}

/** The names beside the installed folder that an update makes (".hoopwright-voru.*"). */
function updateFoldersBeside(station) {
  return readdirSync(path.dirname(station.installed)).filter((name) => name.startsWith('.hoopwright-voru.'));
}

/** Presses "Check for updates" on the open settings screen. */
function pressCheck(cdp) {
  return cdp.evaluate(`document.getElementById('check').click(), true`);
}

/** A signed package of the folder holding these files ({name: [content, mode]}). */
function signedFolderPackage(root, files) {
  const folder = path.join(root, 'release-folder');
  mkdirSync(folder, { recursive: true });
  for (const [name, [content, mode]] of Object.entries(files)) {
    writeFileSync(path.join(folder, name), content);
    chmodSync(path.join(folder, name), mode);
  }
  const pkg = path.join(root, 'hoopwright-voru-1.3.1-linux-x86_64.tar.gz');
  execFileSync('tar', ['-C', folder, '--owner=0', '--group=0', '-czf', pkg, '.']);
  execFileSync('minisign', ['-S', '-s', path.join(updateBuild, 'key.sec'), '-m', pkg, '-x', `${pkg}.minisig`], { stdio: 'ignore' });
  return { package: pkg, signature: `${pkg}.minisig` };
}

const marker = (version) => JSON.stringify({ productName: 'Hoopwright Voru', version }) + '\n';

// The offered label is not what was signed: an older signed release offered as newer (a
// downgrade by whoever answers the check), and a release published under the wrong label.
// Either fails once with the package's own version named, is downloaded once, and the station
// runs on as it was.
for (const story of [
  { name: 'downgrade', installedVersion: '1.3.1', packaged: '1.3.0', label: '1.4.0' },
  { name: 'mislabelled', installedVersion: '1.3.0', packaged: '1.3.1', label: '1.3.2' },
]) {
  test(`a signed ${story.packaged} offered as ${story.label} over ${story.installedVersion} is refused (${story.name})`, { skip, timeout: 240_000 }, async () => {
    const station = await stationWithPublishedUpdate(story.name, {
      installedVersion: story.installedVersion,
      label: story.label,
      release: (root) => packageProgram(story.packaged, path.join(root, `out-${story.packaged}`)),
    });
    const before = folderListing(station.installed);
    const program = await startProgram({
      executable: path.join(station.installed, 'hoopwright-voru'),
      settings: { serverUrl: cloudUrl },
      env: station.env,
    });
    try {
      const failed = `Check failed: the package holds version ${story.packaged}, not the offered ${story.label}`;
      const seen = await watchUpdateLine(program.cdp);
      await waitFor('the refused update', () => seen.includes(failed), { timeoutMs: 120_000 });
      assert.ok(seen.some((text) => text.startsWith(`Downloading ${story.label}`)), seen.join('\n'));

      // Checked again: the same text at once, without a second download.
      await pressCheck(program.cdp);
      await waitFor('the second check', () => seen.filter((text) => text === failed).length === 2, { timeoutMs: 60_000 });
      assert.equal(await downloadsSeen(), 1);

      assert.equal(program.exited(), false, 'the program kept running');
      assert.equal(await program.invoke('plugin:app|version').then((r) => r.value), story.installedVersion);
      assert.deepEqual(folderListing(station.installed), before);
      assert.deepEqual(updateFoldersBeside(station), []);
    } finally {
      await program.stop();
    }
  });
}

test('a signed release whose program exits at start is taken back and not fetched again', { skip, timeout: 300_000 }, async () => {
  const station = await stationWithPublishedUpdate('exits-at-start', {
    release: (root) =>
      signedFolderPackage(root, {
        'hoopwright-voru': ['#!/bin/sh\nexit 3\n', 0o755],
        'install.json': [marker('1.3.1'), 0o644],
      }),
  });
  const before = folderListing(station.installed);
  const program = await startProgram({
    executable: path.join(station.installed, 'hoopwright-voru'),
    settings: { serverUrl: cloudUrl },
    env: station.env,
  });
  let cdp = null;
  try {
    // The check, download and installation can be over before a watcher of the page is attached:
    // the host's own line tells that the new version failed and the old one is put back.
    await waitFor('the failed first start put back', () =>
      /^update: version 1\.3\.1 exited with code 3; putting 1\.3\.0 back$/m.test(program.output()), { timeoutMs: 120_000 });

    // The same process runs 1.3.0 again; its page is the only one from now on.
    await waitFor('the page of the version put back', async () => {
      cdp?.close();
      cdp = await connectToPage(program.debugPort, PAGE_URL, { timeoutMs: 5_000 }).catch(() => null);
      return cdp && (await cdp.evaluate(`typeof window.hwHost === 'object' && document.readyState === 'complete'`).catch(() => false));
    }, { timeoutMs: 120_000 });
    assert.equal(program.exited(), false, 'the station never stopped running');
    const again = await watchUpdateLine(cdp);
    const failed = 'Check failed: version 1.3.1 did not start; kept 1.3.0';
    await waitFor('the message on the settings screen', () => again.includes(failed), { timeoutMs: 60_000 });
    assert.equal(await cdp.evaluate(`window.hwHost.invoke('plugin:app|version')`), '1.3.0');
    assert.deepEqual(folderListing(station.installed), before);
    assert.deepEqual(updateFoldersBeside(station), []);

    await pressCheck(cdp);
    await waitFor('the second check', () => again.filter((text) => text === failed).length === 2, { timeoutMs: 60_000 });
    assert.equal(await downloadsSeen(), 1, 'the failed version was downloaded again');
  } finally {
    cdp?.close();
    await program.stop();
  }
});

test('a package that unpacks past its limit is refused and leaves nothing', { skip, timeout: 240_000 }, async () => {
  const station = await stationWithPublishedUpdate('unpack-limit', {
    release: (root) =>
      signedFolderPackage(root, {
        'hoopwright-voru': ['#!/bin/sh\nexit 0\n', 0o755],
        'install.json': [marker('1.3.1'), 0o644],
        'zeros': [Buffer.alloc(32 << 20), 0o644],
      }),
  });
  const before = folderListing(path.dirname(station.installed));
  const program = await startProgram({
    executable: path.join(station.installed, 'hoopwright-voru'),
    settings: { serverUrl: cloudUrl },
    env: station.env,
  });
  try {
    const seen = await watchUpdateLine(program.cdp);
    await waitFor('the refused update', () => seen.some((text) => text.startsWith('Check failed: ')), { timeoutMs: 120_000 });
    assert.match(seen.at(-1), /^Check failed: package unpacks to more than \d+ bytes, the most allowed for a package of \d+ bytes$/);
    assert.equal(program.exited(), false, 'the program kept running');
    assert.deepEqual(folderListing(path.dirname(station.installed)), before);
    assert.deepEqual(updateFoldersBeside(station), []);
    assert.deepEqual(readdirSync(station.tmp), []);
  } finally {
    await program.stop();
  }
});
