import { formatDateTime } from '../ui/datetime.js';
import { isFieldSet } from '../frame/config.js';

// The text an operator copies for support. The device token is never part of it: pairing
// shows only as its time, and the token only as the place it is kept.
export function diagnosticsText({ version, platform, osVersion, folderReachable, fileCount, tokenPlace, cfg, lastSync }) {
  const machineName = isFieldSet(cfg.machineName) ? cfg.machineName : '—';
  const machineFormat = isFieldSet(cfg.machineFormat) ? cfg.machineFormat : 'PES';
  const folder = isFieldSet(cfg.targetDir) ? cfg.targetDir : '—';
  const lastError = lastSync?.result?.errors?.[0] ?? 'none';
  const paired = isFieldSet(cfg.pairedAt) ? formatDateTime(new Date(cfg.pairedAt)) : '—';
  return [
    `Hoopwright Voru ${version}`,
    `System: ${platform} ${osVersion}`,
    `Machine: ${machineName} (${machineFormat})`,
    `Folder: ${folder} (${folderReachable ? 'reachable' : 'NOT reachable'})`,
    `Files in machine: ${fileCount}`,
    `Last sync: ${formatDateTime(lastSync?.at)}`,
    `Last error: ${lastError}`,
    `Server: ${cfg.serverUrl}`,
    `Paired: ${paired}`,
    `Token kept in: ${tokenPlace}`,
  ].join('\n');
}
