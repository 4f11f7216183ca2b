// Serves the built page from dist/ on an ephemeral loopback port, as the host serves its
// embedded assets: the document and its two assets at the root of the origin.
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';

export const distDir = fileURLToPath(new URL('../../../../dist/', import.meta.url));
const pageDir = fileURLToPath(new URL('../../../../page/', import.meta.url));
const builtScript = join(distDir, 'assets', 'index-BQizEftx.js');

function newestChange(path) {
  const info = statSync(path);
  if (!info.isDirectory()) return info.mtimeMs;
  return Math.max(0, ...readdirSync(path).map((name) => newestChange(join(path, name))));
}

// The suites test the built page; a build older than its sources would test stale code.
export function ensureBuiltPage() {
  if (existsSync(builtScript) && statSync(builtScript).mtimeMs >= newestChange(pageDir)) return;
  execFileSync(process.execPath, [join(pageDir, 'build.mjs')], { stdio: 'inherit' });
}

const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
};

// `replace` maps a path to contents served in place of the built file.
export async function startStaticServer(root = distDir, replace = {}) {
  if (root === distDir) ensureBuiltPage();
  const server = createServer(async (request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname));
    if (Object.hasOwn(replace, path)) {
      response.writeHead(200, { 'content-type': types[extname(path)] });
      response.end(replace[path]);
      return;
    }
    const file = join(root, path === '/' ? 'index.html' : path);
    if (!file.startsWith(root)) {
      response.writeHead(403).end();
      return;
    }
    try {
      const body = await readFile(file);
      response.writeHead(200, { 'content-type': types[extname(file)] ?? 'application/octet-stream' });
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
