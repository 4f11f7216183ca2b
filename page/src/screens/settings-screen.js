import { page } from '../frame/state.js';
import { isFieldSet } from '../frame/config.js';
import { escapeHtml } from '../ui/escape.js';
import { formatDate, formatDateTime } from '../ui/datetime.js';
import { getUpdateState } from '../ui/update-state.js';
import { checkForUpdates } from '../ui/update-checker.js';
import { updateBarHtml, updateStatusText } from '../ui/update-text.js';
import {
  countManifestFiles,
  dirExists,
  errorText,
  listPrinters,
  loadConfig,
  printTestLabel,
  saveConfig,
  syncTick,
  tokenLocation,
  unpairDevice,
} from '../engine/index.js';
import { appVersion, openPath } from '../host/services.js';
import { hostOs } from '../host/channel.js';
import { diagnosticsText } from './diagnostics.js';

const testPrintResetMs = 2500;
const copyResetMs = 2000;

function card(title, body) {
  return `<div class="card"><p class="section">${title}</p>${body}</div>`;
}

function row(label, value) {
  return `<div class="row"><span>${label}</span><b>${escapeHtml(value)}</b></div>`;
}

function softwareCard(info) {
  const state = getUpdateState();
  return card(
    'Software',
    `${row('Version', info.version)}
<p id="upd" class="sub" style="margin:6px 0 0">${escapeHtml(updateStatusText(state))}</p>
<div id="updbar">${updateBarHtml(state)}</div>
<button id="check" class="secondary">Check for updates</button>`,
  );
}

const setupCard = () =>
  card(
    'Setup',
    `<p class="sub" style="margin:0">This computer isn't paired yet. Close the menu and enter the pairing code from Hoopwright Cloud → Machines.</p>`,
  );

function machineCard(cfg) {
  return card(
    'Machine',
    `${row('Name', isFieldSet(cfg.machineName) ? cfg.machineName : '—')}
${row('File format', isFieldSet(cfg.machineFormat) ? cfg.machineFormat : 'PES')}
<button id="machine" class="secondary">Change machine</button>`,
  );
}

function folderCard(cfg, info) {
  return card(
    'Folder',
    `${row('Status', info.folderReachable ? 'Reachable ✓' : 'Not reachable')}
<div class="path">${escapeHtml(cfg.targetDir)}</div>
<button id="open" class="secondary">Open folder</button>
<button id="folder" class="secondary">Change folder</button>`,
  );
}

function syncCard(lastSync, info) {
  const firstError = lastSync?.result?.errors?.[0];
  const error = firstError !== undefined ? `<p class="error">${escapeHtml(firstError)}</p>` : '';
  return card(
    'Sync',
    `${row('Last sync', formatDateTime(lastSync?.at))}
${row('Files in machine', String(info.fileCount))}
${error}
<button id="sync" class="secondary">Sync now</button>`,
  );
}

function printerOptionsHtml(printers, chosen) {
  const options = printers.map((name) => {
    const selected = name === chosen ? ' selected' : '';
    return `<option value="${escapeHtml(name)}"${selected}>${escapeHtml(name)}</option>`;
  });
  return `<option value="">Default printer</option>${options.join('')}`;
}

function labelCard(cfg, info) {
  const none = info.printers.length === 0
    ? '<p class="sub" style="margin:8px 0 0"><b>No printers found.</b> Install the label printer in the OS first.</p>'
    : '';
  const ticked = cfg.printLabelsHere === false ? '' : ' checked';
  return card(
    'Label printing',
    `<p class="sub" style="margin:0 0 8px">Enable it in Hoopwright Cloud → Kiosk. Labels then print silently on the printer below when a kiosk order arrives — no dialog.</p>
<select id="printer">${printerOptionsHtml(info.printers, cfg.printerName)}</select>
${none}
<label class="row" style="margin-top:10px;cursor:pointer"><span>Print labels on this station</span><input type="checkbox" id="printhere"${ticked}></label>
<p class="sub" style="margin:4px 0 10px">Running more than one Voru? Keep this on only where the label printer is — turn it off on the other stations so labels don't print twice.</p>
<button id="testprint" class="secondary">Print test label</button>`,
  );
}

function connectionCard(cfg, paired) {
  const server = String(cfg.serverUrl ?? '').replace(/^https?:\/\//, '');
  const pairedOn = isFieldSet(cfg.pairedAt) ? formatDate(new Date(cfg.pairedAt)) : 'not paired';
  const unpair = paired ? '<button id="unpair" class="secondary">Unpair this computer</button>' : '';
  return card('Connection', `${row('Server', server)}${row('Paired', pairedOn)}${unpair}`);
}

const diagnosticsCard = (text) =>
  card(
    'Diagnostics',
    `<p class="sub" style="margin-bottom:8px">Send this to support when something looks wrong.</p>
<textarea id="diag" readonly>${escapeHtml(text)}</textarea>
<button id="copy" class="secondary">Copy diagnostics</button>`,
  );

export function settingsHtml(cfg, lastSync, info) {
  const paired = isFieldSet(cfg.deviceToken);
  const parts = [
    `<h1>Settings</h1><p class="sub">Hoopwright Voru ${escapeHtml(info.version)}</p>`,
    softwareCard(info),
    paired ? '' : setupCard(),
    isFieldSet(cfg.machineId) ? machineCard(cfg) : '',
    isFieldSet(cfg.targetDir) ? folderCard(cfg, info) : '',
    paired ? syncCard(lastSync, info) : '',
    paired ? labelCard(cfg, info) : '',
    connectionCard(cfg, paired),
    diagnosticsCard(diagnosticsText({ ...info, cfg, lastSync })),
    '<button id="back">Back</button>',
  ];
  return parts.filter(Boolean).join('\n');
}

// Where the token is kept is a line for support: a host that cannot tell says why instead.
const tokenPlaceText = () => tokenLocation().catch((failure) => `unknown (${errorText(failure)})`);

// The queries run side by side, so opening costs the slowest of them (the printers).
async function gatherSettingsInfo(cfg) {
  const os = Promise.resolve().then(hostOs);
  const [version, platform, osVersion, folderReachable, fileCount, printers, tokenPlace] = await Promise.all([
    appVersion(),
    os.then((found) => found.platform),
    os.then((found) => found.version),
    isFieldSet(cfg.targetDir) ? dirExists(cfg.targetDir) : false,
    countManifestFiles(cfg),
    listPrinters().catch(() => []),
    tokenPlaceText(),
  ]);
  return { version, platform, osVersion, folderReachable: folderReachable === true, fileCount, printers, tokenPlace };
}

function onClick(root, id, handler) {
  root.querySelector(`#${id}`)?.addEventListener('click', handler);
}

function wireTestPrint(button, cfg) {
  button.addEventListener('click', async () => {
    button.disabled = true;
    button.textContent = 'Printing…';
    try {
      await printTestLabel(cfg);
      button.textContent = 'Sent ✓';
    } catch (failure) {
      button.textContent = `Failed: ${errorText(failure)}`;
    }
    setTimeout(() => {
      button.disabled = false;
      button.textContent = 'Print test label';
    }, testPrintResetMs);
  });
}

function writeClipboard(text) {
  try {
    const written = navigator.clipboard?.writeText(text);
    if (written) written.catch(() => {});
    else document.execCommand('copy');
  } catch {
    // a refused clipboard is not reported
  }
}

function wireCopy(root, button) {
  button.addEventListener('click', () => {
    const box = root.querySelector('#diag');
    if (!box) return;
    box.select();
    writeClipboard(box.value);
    button.textContent = 'Copied ✓';
    setTimeout(() => {
      button.textContent = 'Copy diagnostics';
    }, copyResetMs);
  });
}

// The printer choice and the label switch change the settings in use in place, so the next
// tick prints with them without a routing pass.
function wireLabelControls(root, cfg) {
  root.querySelector('#printer')?.addEventListener('change', (event) => {
    const name = event.target.value.trim();
    if (name === '') delete cfg.printerName;
    else cfg.printerName = name;
    saveConfig({ printerName: name === '' ? undefined : name }).catch(() => {});
  });
  root.querySelector('#printhere')?.addEventListener('change', (event) => {
    cfg.printLabelsHere = event.target.checked;
    saveConfig({ printLabelsHere: event.target.checked }).catch(() => {});
  });
  const testPrint = root.querySelector('#testprint');
  if (testPrint) wireTestPrint(testPrint, cfg);
}

function wireSettings(root, props) {
  const { cfg } = props;
  onClick(root, 'back', props.onBack);
  onClick(root, 'machine', props.onChangeMachine);
  onClick(root, 'folder', props.onChangeFolder);
  onClick(root, 'unpair', props.onUnpair);
  onClick(root, 'sync', props.onSyncNow);
  // Never disabled: a press while a check, download or installation is under way is dropped
  // by the check itself.
  onClick(root, 'check', () => {
    checkForUpdates();
  });
  onClick(root, 'open', () => {
    if (isFieldSet(cfg.targetDir)) openPath(cfg.targetDir).catch(() => {});
  });
  wireLabelControls(root, cfg);
  const copy = root.querySelector('#copy');
  if (copy) wireCopy(root, copy);
}

export async function renderSettings(root, props) {
  page.settingsGathering += 1;
  const gathering = page.settingsGathering;
  let info;
  try {
    info = await gatherSettingsInfo(props.cfg);
  } catch {
    // The screen below stays; closing the settings routes afresh.
    return;
  }
  if (page.view !== 'settings' || gathering !== page.settingsGathering) return;
  root.innerHTML = settingsHtml(props.cfg, props.lastSync, info);
  wireSettings(root, props);
}

export function refreshSettingsUpdate(root, state) {
  const line = root.querySelector('#upd');
  if (line) line.textContent = updateStatusText(state);
  const holder = root.querySelector('#updbar');
  if (holder) holder.innerHTML = updateBarHtml(state);
}

// The five operations of the screen; `context.route` is the frame's routing pass.
function settingsOperations(context) {
  const leaveSettings = () => {
    page.view = 'status';
    context.route();
  };
  const changeThenLeave = async (change) => {
    try {
      await change();
    } catch {
      return;
    }
    leaveSettings();
  };
  return {
    onBack: leaveSettings,
    onChangeMachine: () =>
      changeThenLeave(() =>
        saveConfig({ machineId: undefined, machineName: undefined, machineFormat: undefined }),
      ),
    onChangeFolder: () => changeThenLeave(() => saveConfig({ targetDir: undefined })),
    onUnpair: () => changeThenLeave(unpairDevice),
    onSyncNow: async () => {
      try {
        await syncTick();
      } catch {
        // a tick reports through the last-sync record
      }
      if (page.view === 'settings') showSettings(context);
    },
  };
}

// Opened before the first routing pass has read the settings, the screen reads them itself and
// makes them the settings in use, unless routing got there first: the printer choice and the
// label switch must change the record that the runs use.
async function settingsInUse() {
  if (!page.currentConfig) {
    const read = await loadConfig();
    page.currentConfig ??= read;
  }
  return page.currentConfig;
}

export async function showSettings(context) {
  let cfg;
  try {
    cfg = await settingsInUse();
  } catch {
    // Unreadable settings are treated as a failed query: the screen below stays.
    return;
  }
  await renderSettings(page.appRoot, { cfg, lastSync: page.lastSync, ...settingsOperations(context) });
}
