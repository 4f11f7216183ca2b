// One synchronisation run: bring the machine folder in line with the machine's queue.
// One step at a time, except that the folder check and the manifest load are asked together
// and the existence tests of pass 1 all at once (each is a round trip to the host); their
// answers are still taken one by one in queue order. The manifest changes in a working copy,
// so a run that fails as a whole leaves the stored record untouched.
//
// The record must never lag behind the folder: a design written but not recorded would stay
// in the folder for good once its order left the queue and the program was restarted. So the
// orders about to be written are recorded and saved first, and nothing is written when that
// save fails; the end of the run saves what changed after that (failed writes, removals). A
// run saves only what differs from what was saved, unless an earlier save failed: then it
// saves again, whatever changed. A failed save never fails the run: it leads the run's errors.
import { asText, errorText } from './errors.js';
import { settingsNotSavedMessage } from './settings.js';
import { refusalOf } from './folder.js';

export const folderNotReachable = 'folder not reachable';

function queueEntry(item) {
  const fields = item !== null && typeof item === 'object' ? item : {};
  return { id: asText(fields.id), name: fields.filename, filename: asText(fields.filename), status: fields.status };
}

// The working copy is a Map, so that every id, "__proto__" included, is an ordinary key.
function manifestCopy(stored) {
  const record = stored !== null && typeof stored === 'object' && !Array.isArray(stored) ? stored : {};
  return new Map(Object.entries(record));
}

const recordedName = (manifest, id) => {
  const name = manifest.get(id);
  return typeof name === 'string' && name !== '' ? name : undefined;
};

/**
 * The folder's reachability as the run knows it. A folder that cannot be reached (the flash
 * drive is at the machine) answers "missing" to every test and "done" to every removal, so
 * neither may drop a record unless the folder is confirmed reachable right after it: the
 * drive may be pulled at any moment of a run. Once found unreachable it stays so for the run.
 */
async function folderWatch(context) {
  // A check that fails at the start is taken as reachable, as a failed existence test counts
  // as present; a confirmation that fails confirms nothing.
  let reachable = await context.reachable().catch(() => true);
  return {
    get reachable() {
      return reachable;
    },
    async confirm() {
      if (reachable) reachable = await context.reachable().catch(() => false);
      return reachable;
    },
  };
}

export async function syncQueue(context) {
  let answer;
  try {
    answer = await context.api.queue();
  } catch (failure) {
    if (errorText(failure) === 'unauthorized') throw failure;
    return { written: 0, removed: 0, errors: [`queue: ${errorText(failure)}`] };
  }
  if (!Array.isArray(answer?.items)) throw new Error('queue answer without an item list');
  const items = answer.items.map(queueEntry);

  // Two reads that do not depend on each other, asked at once.
  const [folder, stored] = await Promise.all([folderWatch(context), context.manifest.load()]);
  const manifest = manifestCopy(stored);
  const queueIds = new Set(items.map((item) => item.id));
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
  const present = (name) => context.fs.exists(name).catch(() => true);

  // Pass 1: recorded orders still in the queue. A test answered after the folder was found
  // unreachable is not used, as it would not have been asked.
  const tests = new Map();
  if (folder.reachable) {
    for (const item of items) {
      const name = recordedName(manifest, item.id);
      if (name !== undefined && !tests.has(name)) tests.set(name, present(name));
    }
  }
  for (const item of items) {
    const name = recordedName(manifest, item.id);
    if (name === undefined) continue;
    if (folder.reachable && !(await tests.get(name)) && (await folder.confirm())) {
      manifest.delete(item.id);
      continue;
    }
    if (item.status === 'queued') await report(item);
  }

  // Saves the working copy when it differs from what was last saved, or when the settings
  // file lags behind. → whether the record is now saved.
  let saved = stored;
  let unsaved = Boolean(context.manifest.unsaved?.());
  let saveFailure;
  const saveRecord = async () => {
    const record = Object.fromEntries(manifest);
    if (!unsaved && JSON.stringify(record) === JSON.stringify(saved)) return true;
    try {
      await context.manifest.save(record);
    } catch (failure) {
      unsaved = true;
      saveFailure = failure;
      return false;
    }
    saved = record;
    unsaved = false;
    return true;
  };

  // Pass 2: orders not recorded, whatever their status. Recorded before they are written.
  const toWrite = [];
  for (const item of items) {
    if (recordedName(manifest, item.id) !== undefined) continue;
    const refusal = refusalOf(item.name);
    if (refusal) {
      errors.push(`${item.filename}: ${refusal}`);
      continue;
    }
    // Nothing is downloaded for a folder that cannot take it.
    if (!folder.reachable) {
      errors.push(`${item.filename}: ${folderNotReachable}`);
      continue;
    }
    toWrite.push(item);
  }
  for (const item of toWrite) manifest.set(item.id, item.name);
  if (toWrite.length > 0 && !(await saveRecord())) {
    for (const item of toWrite) manifest.delete(item.id);
    toWrite.length = 0;
  }
  for (const item of toWrite) {
    if (!folder.reachable) {
      manifest.delete(item.id);
      errors.push(`${item.filename}: ${folderNotReachable}`);
      continue;
    }
    let bytes;
    try {
      bytes = await context.api.file(item.id);
    } catch (failure) {
      manifest.delete(item.id);
      errors.push(`${item.filename}: ${errorText(failure)}`);
      continue;
    }
    try {
      await context.fs.write(item.name, bytes);
    } catch (failure) {
      manifest.delete(item.id);
      errors.push(`${item.filename}: ${(await folder.confirm()) ? errorText(failure) : folderNotReachable}`);
      continue;
    }
    written += 1;
    await report(item);
  }

  // Pass 3: orders that left the queue.
  for (const [id, name] of [...manifest]) {
    if (queueIds.has(id)) continue;
    if (!folder.reachable) {
      errors.push(`remove ${name}: ${folderNotReachable}`);
      continue;
    }
    try {
      await context.fs.remove(name);
    } catch (failure) {
      errors.push(`remove ${name}: ${errorText(failure)}`);
      continue;
    }
    if (!(await folder.confirm())) {
      errors.push(`remove ${name}: ${folderNotReachable}`);
      continue;
    }
    manifest.delete(id);
    removed += 1;
  }

  await saveRecord();
  if (unsaved) errors.unshift(settingsNotSavedMessage(saveFailure));

  // While the record is not saved, no order counts as on the machine: the station could not
  // tell after a restart what it wrote.
  const files = items.map((item) => ({
    id: item.id,
    filename: item.filename,
    onMachine: !unsaved && recordedName(manifest, item.id) !== undefined,
    failed: item.status === 'failed',
  }));
  const result = { written, removed, errors, files };
  if (Object.hasOwn(answer, 'boundMachineId')) result.boundMachineId = answer.boundMachineId;
  return result;
}
