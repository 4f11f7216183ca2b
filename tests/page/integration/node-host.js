// The engine's real peer for integration tests and the benchmark: the host commands the
// engine uses, carried out in Node. HTTP goes over the network with fetch, the native file
// commands work on the real file system, the store is held in memory (protected keys apart,
// as the OS credential store keeps them) and printing is recorded.
import { randomUUID } from 'node:crypto';
import { rename, rm, stat, unlink, writeFile } from 'node:fs/promises';
import { hostname } from 'node:os';
import { basename, dirname, join } from 'node:path';
import { createMemoryStore, memoryStoreCommands } from '../../support/memory-store.js';

const failureText = (error) => {
  const cause = error?.cause;
  return String(cause?.code ?? cause?.message ?? error?.message ?? error);
};

const fsReason = (path, error) => `${path}: ${error.code ?? error.message}`;

export function createNodeHost({ requestTimeoutMs = 30000 } = {}) {
  const host = {
    store: createMemoryStore(),
    printed: [],
    stats: { requests: 0, commands: 0 },
    os: { platform: process.platform, version: '' },
    channel: () => 0,
  };
  const pending = new Map();
  const answers = new Map();
  let nextRid = 1;

  const commands = {
    'plugin:http|fetch': ({ method, url, headers, body }) => {
      const rid = nextRid++;
      pending.set(rid, { method, url, headers, body: body === null ? undefined : Buffer.from(body, 'base64') });
      return rid;
    },
    'plugin:http|fetch_send': async ({ rid }) => {
      const { method, url, headers, body } = pending.get(rid);
      pending.delete(rid);
      host.stats.requests += 1;
      let response;
      try {
        response = await fetch(url, { method, headers, body, signal: AbortSignal.timeout(requestTimeoutMs) });
      } catch (error) {
        throw error?.name === 'TimeoutError' ? 'request timed out' : failureText(error);
      }
      const bodyRid = nextRid++;
      answers.set(bodyRid, response);
      return { status: response.status, statusText: response.statusText, url: response.url, headers: [...response.headers], bodyRid };
    },
    'plugin:http|fetch_read_body': async ({ rid }) => {
      const response = answers.get(rid);
      answers.delete(rid);
      try {
        return new Uint8Array(await response.arrayBuffer());
      } catch (error) {
        throw failureText(error);
      }
    },
    'plugin:http|fetch_cancel_body': async ({ rid }) => {
      const response = answers.get(rid);
      answers.delete(rid);
      await response?.body?.cancel().catch(() => {});
      return null;
    },

    ...memoryStoreCommands(host.store),
    'plugin:os|hostname': () => hostname(),

    write_file: async ({ path, data }) => {
      const part = join(dirname(path), `.${basename(path)}.${randomUUID()}.part`);
      try {
        await writeFile(part, Uint8Array.from(data));
        await rename(part, path);
      } catch (error) {
        await rm(part, { force: true }).catch(() => {});
        throw fsReason(path, error);
      }
      return null;
    },
    remove_file: async ({ path }) => {
      try {
        await unlink(path);
      } catch (error) {
        if (error.code !== 'ENOENT' && error.code !== 'ENOTDIR') throw fsReason(path, error);
      }
      return null;
    },
    file_exists: async ({ path }) => (await stat(path).catch(() => null))?.isFile() ?? false,
    dir_exists: async ({ path }) => (await stat(path).catch(() => null))?.isDirectory() ?? false,
    list_printers: () => [],
    print_pdf: ({ printer, pdf }) => {
      host.printed.push({ printer, bytes: Uint8Array.from(pdf) });
      return null;
    },
  };

  host.invoke = async (command, args = {}) => {
    host.stats.commands += 1;
    const run = commands[command];
    if (!run) throw `Command ${command} not found`;
    return run(args);
  };
  return host;
}
