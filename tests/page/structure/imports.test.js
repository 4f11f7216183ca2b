// The page's module graph, as the bundler sees it: no module reaches itself through its
// imports, and the screens lean only on the frame's leaf modules (page state, drawing,
// setup stage, formats), never on routing or the menu above them.
import assert from 'node:assert/strict';
import { describe, it, before } from 'node:test';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';

const pageRoot = fileURLToPath(new URL('../../../', import.meta.url));
let graph;

before(async () => {
  const result = await build({
    entryPoints: [`${pageRoot}page/src/main.js`],
    absWorkingDir: pageRoot,
    bundle: true,
    format: 'esm',
    write: false,
    metafile: true,
    logLevel: 'silent',
  });
  graph = new Map(
    Object.entries(result.metafile.inputs).map(([path, { imports }]) => [path, imports.map((entry) => entry.path)]),
  );
});

// Every cycle as the list of modules on it, found by a depth-first walk.
function cycles() {
  const found = [];
  const state = new Map();
  const walk = (module, trail) => {
    state.set(module, 'open');
    for (const next of graph.get(module) ?? []) {
      if (state.get(next) === 'open') found.push([...trail.slice(trail.indexOf(next)), next]);
      else if (!state.has(next)) walk(next, [...trail, next]);
    }
    state.set(module, 'done');
  };
  for (const module of graph.keys()) if (!state.has(module)) walk(module, [module]);
  return found;
}

describe('page modules', () => {
  it('import one another without a cycle', () => {
    assert.deepEqual(cycles(), []);
  });

  it('screens import from the frame only its page state, drawing, setup stage and formats', () => {
    const allowed = ['state.js', 'render.js', 'config.js', 'machine-formats.js'].map((name) => `page/src/frame/${name}`);
    for (const [module, imports] of graph) {
      if (!module.startsWith('page/src/screens/')) continue;
      for (const imported of imports.filter((path) => path.startsWith('page/src/frame/'))) {
        assert.ok(allowed.includes(imported), `${module} imports ${imported}`);
      }
    }
  });

  it('the engine imports no screen and nothing of the frame but the page state', () => {
    for (const [module, imports] of graph) {
      if (!module.startsWith('page/src/engine/')) continue;
      for (const imported of imports) {
        assert.ok(!imported.startsWith('page/src/screens/'), `${module} imports ${imported}`);
        if (imported.startsWith('page/src/frame/')) assert.equal(imported, 'page/src/frame/state.js', module);
      }
    }
  });
});
