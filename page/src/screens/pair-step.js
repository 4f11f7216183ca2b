import { page } from '../frame/state.js';
import { headerHtml, renderApp, revealError } from '../frame/render.js';
import { escapeHtml } from '../ui/escape.js';
import { errorText, pairDevice, saveConfig } from '../engine/index.js';

export function pairFailureMessage(failure) {
  const text = errorText(failure);
  if (text.includes('400')) return 'Code not valid — generate a fresh one and try again.';
  return `Pairing failed — ${text}`;
}

function pairStepHtml(message) {
  const error = message ? `<p class="error">${escapeHtml(message)}</p>` : '';
  return `${headerHtml('Step 1 of 3 — pair with your workshop')}
<div class="card">
  <label for="code">Pairing code</label>
  <input type="text" id="code" maxlength="8" autofocus autocomplete="off" spellcheck="false" placeholder="K7M2XQ9P">
  <button id="go">Pair</button>
  ${error}
  <p class="sub" style="margin-top:10px">Get the code in Hoopwright Cloud → Machines → “Hoopwright Box &amp; other devices”.</p>
</div>`;
}

function pairStepShown() {
  return page.view === 'status' && page.appRoot.querySelector('#code') !== null;
}

// The button stays enabled while a request is out: each press sends its own.
async function onPair(context) {
  const code = page.appRoot.querySelector('#code').value;
  try {
    const deviceToken = await pairDevice(page.currentConfig, code);
    // The pairing time belongs to a token: an answer without one stores neither, and
    // routing draws step 1 again.
    const pairedAt = deviceToken === undefined ? undefined : new Date().toISOString();
    await saveConfig({ deviceToken, pairedAt });
  } catch (failure) {
    if (pairStepShown()) showPairStep(pairFailureMessage(failure), context);
    return;
  }
  context.route();
}

// `context.route` is the frame's routing pass, started once the step is done.
export function showPairStep(message, context) {
  if (page.view === 'settings') return;
  renderApp(pairStepHtml(message));
  if (message) revealError();
  page.appRoot.querySelector('#go').addEventListener('click', () => onPair(context));
}
