// The machine folder: how names join onto it, which names are allowed in it, and whether
// it can be reached at all.
import * as native from '../host/native.js';

/** Backslash folders (Windows drives and shares) join with "\", all others with "/". */
export function joinPath(folder, name) {
  const separator = folder.includes('\\') ? '\\' : '/';
  return folder.endsWith(separator) ? folder + name : folder + separator + name;
}

/** The reason a name is refused, or undefined for a plain file name. */
export function refusalOf(name) {
  if (typeof name !== 'string') return 'not a plain file name: not a text';
  if (name === '') return 'not a plain file name: empty';
  if (name === '.' || name === '..') return 'not a plain file name: names a folder';
  if (/[\\/:]/.test(name)) return 'not a plain file name: has a folder or drive part';
  return undefined;
}

/** True when the path names an existing folder; the command never fails, it says false. */
export async function dirExists(path) {
  return (await native.dirExists(path)) === true;
}
