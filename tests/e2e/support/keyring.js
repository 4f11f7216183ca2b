// The session's keyring (the Secret Service of scripts/with-services.sh), locked and unlocked
// under a running program as a session lock, a resume or an administrator would.
import { execFile } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

const run = promisify(execFile);
const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', '..');

const secrets = ['--session', '-d', 'org.freedesktop.secrets', '-o', '/org/freedesktop/secrets'];

/** The object path of the default collection. */
export async function defaultCollection() {
  const { stdout } = await run('gdbus', ['call', ...secrets, '-m', 'org.freedesktop.Secret.Service.ReadAlias', 'default']);
  const found = stdout.match(/objectpath '([^']+)'/);
  if (!found || found[1] === '/') throw new Error(`no default collection: ${stdout}`);
  return found[1];
}

/** Whether the collection is locked. */
export async function isLocked(collection) {
  const { stdout } = await run('gdbus', [
    'call', '--session', '-d', 'org.freedesktop.secrets', '-o', collection,
    '-m', 'org.freedesktop.DBus.Properties.Get', 'org.freedesktop.Secret.Collection', 'Locked',
  ]);
  return stdout.includes('true');
}

export async function lock(collection) {
  await run('gdbus', ['call', ...secrets, '-m', 'org.freedesktop.Secret.Service.Lock', `['${collection}']`]);
}

/**
 * Unlocks with the keyring's password, as a login does. The test session's is what
 * scripts/with-services.sh hands gnome-keyring-daemon --unlock on its standard input: one
 * line feed, which the daemon keeps as the password.
 */
export async function unlock(collection, password = '\n', buildDir = process.env.HW_BUILD_DIR || 'build') {
  const tool = path.resolve(repoRoot, buildDir, 'tests', 'cpp', 'services', 'hw-keyring-unlock');
  await new Promise((resolve, reject) => {
    const child = execFile(tool, [collection], { env: { ...process.env, ASAN_OPTIONS: 'detect_leaks=0' } }, (error) =>
      error ? reject(error) : resolve(),
    );
    child.stdin.end(password);
  });
}
