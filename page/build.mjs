// Builds the page into dist/ at the repository root: the bundled script, the style sheet
// and the document, under the asset names the host serves them by.
import { mkdir, readFile, rename, writeFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';

const pageDir = dirname(fileURLToPath(import.meta.url));
const distDir = join(pageDir, '..', 'dist');

const assetPaths = {
  document: 'index.html',
  script: 'assets/index-BQizEftx.js',
  styles: 'assets/index-CuLzIdAs.css',
};

// Write beside the target and rename over it, so two builds at once never leave a torn file.
async function writeAtomically(relativePath, contents) {
  const target = join(distDir, relativePath);
  await mkdir(dirname(target), { recursive: true });
  const temporary = `${target}.${process.pid}.part`;
  await writeFile(temporary, contents);
  await rename(temporary, target);
}

const bundle = await build({
  entryPoints: [join(pageDir, 'src', 'main.js')],
  bundle: true,
  format: 'esm',
  minify: true,
  // The web view of Qt 6.4 is Chromium 102.
  target: 'chrome102',
  charset: 'utf8',
  legalComments: 'none',
  write: false,
  logLevel: 'warning',
});

await writeAtomically(assetPaths.script, bundle.outputFiles[0].contents);
await writeAtomically(assetPaths.styles, await readFile(join(pageDir, 'styles.css')));
await writeAtomically(assetPaths.document, await readFile(join(pageDir, 'index.html')));
