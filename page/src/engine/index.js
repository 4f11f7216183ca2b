// The engine's surface for the page frame and the screens.
export {
  defaultServerUrl,
  getConfigStore,
  loadConfig,
  readConfig,
  saveConfig,
  unpairDevice,
  forgetPairing,
  refusedPairingNotice,
  countManifestFiles,
  isSetUp,
  tokenLocation,
} from './settings.js';
export {
  UnauthorizedError,
  apiRequest,
  pairDevice,
  listMachines,
  createMachine,
  bindMachine,
  postItemEvent,
  fetchPendingLabels,
  markLabelPrinted,
  fetchLabel,
} from './api.js';
export { errorText } from './errors.js';
export { dirExists } from './folder.js';
export { createSyncContext } from './sync-context.js';
export { syncQueue } from './sync-run.js';
export { syncTick, syncIntervalMs, startSyncTimer, stopSyncTimer, connectScreens } from './tick.js';
export { listPrinters, printPendingLabels, printTestLabel } from './labels.js';
