// The page's state for its whole lifetime. This record is the only module-level mutable
// state of the page script: screens and the engine read and change it here, so a test can
// reset it in one place (`Object.assign(page, initialPageState())`).
export const initialPageState = () => ({
  appRoot: null,
  menuButton: null,
  currentConfig: null,
  view: 'status',
  syncTimer: null,
  lastSync: {},
  // Engine-owned: the settings store once opened, the running tick (its promise doubles as
  // the mark that a tick is under way), and the screen operations a tick hands over to.
  configStore: null,
  tickUnderWay: null,
  screens: null,
  // A device token the cloud refused and the store failed to forget ({token, failure}):
  // settings reads leave its pairing out while the store still holds it.
  refusedPairing: null,
  // The failure of the last store save, while no save has succeeded since: the settings in
  // the host's memory have not reached the settings file. Every save writes the whole store,
  // so the next one that succeeds clears it.
  unsavedSettings: null,
  // While the settings could not be read: the timer of the next try and the message shown.
  settingsRetry: null,
  // The order whose problem-note row is open (or opens at the next drawing), and the order
  // whose event is being sent; item ids as texts, or null.
  noteItemId: null,
  busyItemId: null,
  // Counts the settings screen's gatherings, so that only the latest one may draw.
  settingsGathering: 0,
  // The update state and the listeners told of every change, in the order they were added.
  updateState: { kind: 'idle' },
  updateListeners: [],
  // The six-hourly update check's timer, started once with the page and never stopped.
  updateTimer: null,
});

export const page = initialPageState();
