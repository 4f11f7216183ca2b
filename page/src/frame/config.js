// A settings field counts as set when it holds a text that is not empty.
export function isFieldSet(value) {
  return value !== undefined && value !== null && value !== '';
}

// Which screen routing shows for a settings record.
export function setupStage(config) {
  if (!isFieldSet(config?.deviceToken)) return 'pair';
  if (!isFieldSet(config.machineId)) return 'machine';
  if (!isFieldSet(config.targetDir)) return 'folder';
  return 'status';
}
