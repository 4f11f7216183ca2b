// Turns a folder read-only for the program and back, as a full or write-protected disk would
// be. root writes into a folder of mode 0555 all the same, so for root the folder is made
// immutable instead (ext4 and the other common file systems of /tmp support it).
import { execFileSync } from 'node:child_process';
import { chmodSync } from 'node:fs';

const asRoot = process.getuid?.() === 0;

export function makeReadOnly(folder) {
  if (asRoot) execFileSync('chattr', ['+i', folder]);
  else chmodSync(folder, 0o555);
}

export function makeWritable(folder) {
  if (asRoot) execFileSync('chattr', ['-i', folder]);
  else chmodSync(folder, 0o755);
}
