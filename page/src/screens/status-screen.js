import { page } from '../frame/state.js';
import { headerHtml, renderApp } from '../frame/render.js';
import { escapeHtml } from '../ui/escape.js';
import { formatTime } from '../ui/datetime.js';
import { getUpdateState } from '../ui/update-state.js';
import { barFillHtml, progressPercent } from '../ui/update-text.js';
import { postItemEvent, syncTick } from '../engine/index.js';

const ordersShown = 6;
const errorsShown = 3;

export function statusUpdateHtml() {
  const state = getUpdateState();
  if (state.kind === 'installing') {
    return `<p class="sub" style="margin:8px 0 0">Installing ${escapeHtml(state.version)} — closing and reopening…</p>`;
  }
  if (state.kind === 'updating') {
    return (
      `<p class="sub" style="margin:8px 0 4px">Downloading update ${escapeHtml(state.version)}…</p>` +
      `<div class="bar">${barFillHtml(progressPercent(state))}</div>`
    );
  }
  return '';
}

export function orderBadgeHtml(file) {
  if (file.failed) return '<span class="warn-text">Problem ⚠</span>';
  if (file.onMachine) return '<strong class="ok-text">On machine ✓</strong>';
  return '<p class="sub" style="margin:0">Sending…</p>';
}

function orderBlockHtml(file) {
  const id = escapeHtml(file.id);
  const name = `<span class="mono">${escapeHtml(file.filename)}</span>`;
  if (page.noteItemId !== null && String(file.id) === page.noteItemId) {
    return `<div class="order">${name}<div class="confirm"><input type="text" id="note-${id}" class="note" placeholder="What went wrong? (optional)"><button class="mini warn" data-save-note="${id}">Save</button></div></div>`;
  }
  const disabled = page.busyItemId !== null && String(file.id) === page.busyItemId ? ' disabled' : '';
  return `<div class="order"><div class="row" style="padding:0">${name}${orderBadgeHtml(file)}</div><div class="confirm"><button class="mini okbtn" data-sewn="${id}"${disabled}>Sewn ✓</button><button class="mini warn" data-problem="${id}"${disabled}>Problem</button></div></div>`;
}

export function ordersCardHtml() {
  const files = page.lastSync?.result?.files;
  if (!Array.isArray(files)) return '';
  const body =
    files.length === 0
      ? '<p class="sub" style="margin:0">Nothing waiting — paid orders appear here.</p>'
      : files.slice(0, ordersShown).map(orderBlockHtml).join('');
  const more =
    files.length > ordersShown
      ? `<p class="sub" style="margin:6px 0 0">…and ${files.length - ordersShown} more</p>`
      : '';
  return `<div class="card"><p class="section">Incoming orders</p>${body}${more}</div>`;
}

function statusCardHtml() {
  const config = page.currentConfig ?? {};
  const { at, offline, result } = page.lastSync ?? {};
  const online = offline !== true;
  const time = at !== undefined && at !== null ? formatTime(at) : '…';
  const errors = Array.isArray(result?.errors) ? result.errors : [];
  const errorLine = errors.length
    ? `<p class="error">${errors.slice(0, errorsShown).map(escapeHtml).join('<br>')}</p>`
    : '';
  return `<div class="card">
  <div class="row"><span><span class="status-dot ${online ? 'ok' : 'bad'}"></span><b>${online ? 'Online' : 'Offline'}</b></span><span>${escapeHtml(time)}</span></div>
  <div class="row"><span>Machine</span><b>${escapeHtml(config.machineName ?? '')}</b></div>
  <div class="row"><span>Folder</span><b style="max-width:220px;overflow:hidden;text-overflow:ellipsis;white-space:nowrap">${escapeHtml(config.targetDir ?? '')}</b></div>
  ${errorLine}
  ${statusUpdateHtml()}
</div>`;
}

// While a note is being typed the screen is left alone; runs and events still go on and
// show at the first drawing after "Save".
export function renderStatus() {
  if (page.view === 'settings') return;
  if (page.noteItemId !== null && document.querySelector('.note')) return;
  renderApp(`${headerHtml('Running — you can close this window, I live in the tray.')}
${statusCardHtml()}
${ordersCardHtml()}
<button id="sync" class="secondary">Sync now</button>`);
  page.appRoot.querySelector('#sync').addEventListener('click', () => {
    syncTick().catch(() => {});
  });
  bindOrderButtons();
}

export function bindOrderButtons() {
  for (const button of document.querySelectorAll('[data-sewn]')) {
    button.addEventListener('click', () => {
      sendOrderEvent(button.dataset.sewn, 'sewn');
    });
  }
  for (const button of document.querySelectorAll('[data-problem]')) {
    button.addEventListener('click', () => {
      const id = button.dataset.problem;
      page.noteItemId = id;
      renderStatus();
      document.getElementById(`note-${id}`)?.focus();
    });
  }
  for (const button of document.querySelectorAll('[data-save-note]')) {
    button.addEventListener('click', () => {
      const id = button.dataset.saveNote;
      const note = (document.getElementById(`note-${id}`)?.value ?? '').trim();
      page.noteItemId = null;
      sendOrderEvent(id, 'failed', note === '' ? undefined : note);
    });
  }
}

// Failures of the event are ignored: the tick that follows shows the order's real state.
export async function sendOrderEvent(id, type, note) {
  page.busyItemId = id;
  renderStatus();
  try {
    await postItemEvent(page.currentConfig, id, type, note);
  } catch {
    // ignored by design
  }
  page.busyItemId = null;
  try {
    await syncTick();
  } catch {
    // a tick reports through the last-sync record, never to its starter
  }
}
