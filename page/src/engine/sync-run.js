// One synchronisation run: bring the machine folder in line with the machine's queue.
// Strictly one step at a time; the manifest changes only in a working copy that is saved
// once at the end, so a run that fails as a whole leaves the stored record untouched.
import { errorText } from './errors.js';
import { refusalOf } from './folder.js';

export const folderNotReachable = 'folder not reachable';

const recordedName = (manifest, id) => {
  const name = Object.hasOwn(manifest, id) ? manifest[id] : undefined;
  return typeof name === 'string' && name !== '' ? name : undefined;
};

export async function syncQueue(context) {
  let answer;
  try {
    answer = await context.api.queue();
  } catch (failure) {
    if (errorText(failure) === 'unauthorized') throw failure;
    return { written: 0, removed: 0, errors: [`queue: ${errorText(failure)}`] };
  }
  const items = answer?.items;
  if (!Array.isArray(items)) throw new Error('queue answer without an item list');

  // A folder that cannot be reached (the flash drive is at the machine) answers "missing"
  // to every test and "done" to every removal; neither may be believed while it is away.
  // A failed test is taken as reachable, as a failed existence test counts as present.
  const reachable = await context.reachable().catch(() => true);

  const manifest = { ...(await context.manifest.load()) };
  const queueIds = new Set(items.map((item) => String(item.id)));
  const errors = [];
  let written = 0;
  let removed = 0;

  const report = async (item) => {
    try {
      await context.api.loaded(item.id);
    } catch (failure) {
      errors.push(`loaded ${item.filename}: ${errorText(failure)}`);
    }
  };

  // Pass 1: recorded orders still in the queue.
  for (const item of items) {
    const name = recordedName(manifest, item.id);
    if (name === undefined) continue;
    let present = true;
    if (reachable) {
      try {
        present = await context.fs.exists(name);
      } catch {
        present = true;
      }
    }
    if (!present) {
      delete manifest[item.id];
      continue;
    }
    if (item.status === 'queued') await report(item);
  }

  // Pass 2: orders not recorded, whatever their status.
  for (const item of items) {
    if (recordedName(manifest, item.id) !== undefined) continue;
    const refusal = refusalOf(item.filename);
    if (refusal) {
      errors.push(`${item.filename}: ${refusal}`);
      continue;
    }
    try {
      const bytes = await context.api.file(item.id);
      await context.fs.write(item.filename, bytes);
    } catch (failure) {
      errors.push(`${item.filename}: ${errorText(failure)}`);
      continue;
    }
    manifest[item.id] = item.filename;
    written += 1;
    await report(item);
  }

  // Pass 3: orders that left the queue.
  for (const [id, name] of Object.entries(manifest)) {
    if (queueIds.has(id)) continue;
    if (!reachable) {
      errors.push(`remove ${name}: ${folderNotReachable}`);
      continue;
    }
    try {
      await context.fs.remove(name);
      delete manifest[id];
      removed += 1;
    } catch (failure) {
      errors.push(`remove ${name}: ${errorText(failure)}`);
    }
  }

  await context.manifest.save(manifest);

  const files = items.map((item) => ({
    id: item.id,
    filename: item.filename,
    onMachine: recordedName(manifest, item.id) !== undefined,
    failed: item.status === 'failed',
  }));
  const result = { written, removed, errors, files };
  if (answer && Object.hasOwn(answer, 'boundMachineId')) result.boundMachineId = answer.boundMachineId;
  return result;
}
