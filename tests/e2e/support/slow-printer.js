// A printing tool that takes its time, found on the program's search path as `lp`: it notes
// each job's start and end in a log, waits, then hands the job to the real `lp` (the test
// CUPS printer) or fails with an exit code, as a slow spooler or a busy USB printer would.
//
//   const printer = slowPrinter({ seconds: 8 });               // then the real lp
//   const printer = slowPrinter({ seconds: 8, exitCode: 3 });  // then fails with code 3
//   startProgram({ env: printer.env });
//   printer.starts();  // → how many jobs the tool was given so far
//   printer.remove();
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export function slowPrinter({ seconds, exitCode = null }) {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'hw-e2e-slow-printer-'));
  const log = path.join(dir, 'jobs.log');
  const quote = (text) => `'${text.replaceAll("'", "'\\''")}'`;
  const finish =
    exitCode === null
      ? `exec ${quote(execFileSync('sh', ['-c', 'command -v lp'], { encoding: 'utf8' }).trim())} "$@"`
      : `exit ${exitCode}`;
  writeFileSync(
    path.join(dir, 'lp'),
    `#!/bin/sh\necho "start $$" >> ${quote(log)}\nsleep ${seconds}\necho "end $$" >> ${quote(log)}\n${finish}\n`,
  );
  chmodSync(path.join(dir, 'lp'), 0o755);
  const lines = () => (existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean) : []);
  return {
    env: { PATH: `${dir}:${process.env.PATH}` },
    starts: () => lines().filter((line) => line.startsWith('start ')).length,
    ends: () => lines().filter((line) => line.startsWith('end ')).length,
    remove: () => rmSync(dir, { recursive: true, force: true }),
  };
}
