import { page } from '../frame/state.js';
import { headerHtml, renderApp, revealError } from '../frame/render.js';
import { escapeHtml } from '../ui/escape.js';
import { dirExists, saveConfig } from '../engine/index.js';
import { pickFolder } from '../host/services.js';

const pickerTitle = 'Machine disk or flash drive';

function folderStepHtml(message) {
  const machineName = escapeHtml(page.currentConfig?.machineName ?? '');
  const error = message ? `<p class="error">${escapeHtml(message)}</p>` : '';
  return `${headerHtml(`Step 3 of 3 — where do files for “${machineName}” go?`)}
<div class="card">
  <p class="sub" style="margin-bottom:10px">Pick the machine’s disk (USB cable) or the flash drive you carry to it.</p>
  <button id="pick">Choose folder…</button>
  ${error}
</div>`;
}

// The path is stored exactly as the picker gives it: it also names the folder's manifest.
async function onPick(context) {
  try {
    const path = await pickFolder(pickerTitle);
    if (typeof path !== 'string' || path === '') return;
    if (!(await dirExists(path))) {
      showFolderStep('That folder is not reachable.', context);
      return;
    }
    await saveConfig({ targetDir: path });
  } catch {
    // A failing picker, check or save leaves the step as it is.
    return;
  }
  context.route();
}

// `context.route` is the frame's routing pass, started once a folder is stored.
export function showFolderStep(message, context) {
  if (page.view === 'settings') return;
  renderApp(folderStepHtml(message));
  if (message) revealError();
  page.appRoot.querySelector('#pick').addEventListener('click', () => onPick(context));
}
