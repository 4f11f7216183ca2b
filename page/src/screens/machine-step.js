import { page } from '../frame/state.js';
import { headerHtml, renderApp, revealError } from '../frame/render.js';
import { machineFormats } from '../frame/machine-formats.js';
import { escapeHtml } from '../ui/escape.js';
import {
  UnauthorizedError,
  bindMachine,
  createMachine,
  forgetPairing,
  listMachines,
  saveConfig,
} from '../engine/index.js';

const retryMs = 5000;
const stepTitle = 'Step 2 of 3';

function machineStepHtml(message) {
  const formats = machineFormats
    .map((format) => `<option value="${format}">${format}</option>`)
    .join('');
  const error = message ? `<p class="error">${escapeHtml(message)}</p>` : '';
  return `${headerHtml(`${stepTitle} — which machine is this computer at?`)}
<div class="card" id="list">Loading machines…</div>
<div class="card">
  <p class="section">New machine</p>
  <label for="new-name">Name</label>
  <input type="text" id="new-name" class="name" placeholder="Brother PR680W" autocomplete="off" spellcheck="false">
  <label for="new-format" style="margin-top:10px">Format</label>
  <select id="new-format">${formats}</select>
  <button id="create">Create &amp; connect</button>
</div>
${error}`;
}

function machineRowHtml(machine) {
  const id = escapeHtml(machine.id);
  const name = escapeHtml(machine.name);
  const format = escapeHtml(machine.format);
  return `<label class="radio"><input type="radio" name="m" value="${id}" data-name="${name}" data-format="${format}">${name}<span class="sub" style="margin:0">(${format})</span></label>`;
}

const unreachableHtml = () =>
  `${headerHtml(stepTitle)}<div class="card"><p class="error">Server unreachable — will retry.</p></div>`;

// Any drawing of step 2 counts as step 2 being shown, its unreachable form included: both
// carry the step's subtitle, which no other screen starts with.
function machineStepShown() {
  const subtitle = page.appRoot.querySelector('h1 + .sub')?.textContent ?? '';
  return page.view === 'status' && subtitle.startsWith(stepTitle);
}

// A drawing takes its outcome only while it is still the screen shown.
const stillShown = (element) => page.view === 'status' && element.isConnected;

// The token is dropped whatever the store answers, so routing shows step 1.
async function unpairAndRoute(context) {
  await forgetPairing(page.currentConfig?.deviceToken);
  context.route();
}

function showFailure(message, context) {
  if (machineStepShown()) showMachineStep(message, context);
}

// Binds the station to the machine, then stores the machine as the cloud gave it.
async function bindAndStore(machine) {
  await bindMachine(page.currentConfig, machine.id);
  await saveConfig({
    machineId: machine.id,
    machineName: machine.name,
    machineFormat: machine.format,
  });
}

async function onContinue(context) {
  const chosen = page.appRoot.querySelector('input[name="m"]:checked');
  if (!chosen) return;
  const machine = { id: chosen.value, name: chosen.dataset.name, format: chosen.dataset.format };
  try {
    await bindAndStore(machine);
  } catch (failure) {
    if (failure instanceof UnauthorizedError) {
      showFailure('Device unpaired — start over.', context);
      unpairAndRoute(context);
    } else {
      showFailure('Could not save.', context);
    }
    return;
  }
  context.route();
}

async function onCreate(context) {
  const name = page.appRoot.querySelector('#new-name').value.trim();
  const format = page.appRoot.querySelector('#new-format').value;
  if (name === '') {
    showMachineStep('Enter a machine name.', context);
    return;
  }
  try {
    const answer = await createMachine(page.currentConfig, name, format);
    const machine = answer?.machine;
    if (!machine) throw new Error('no machine in the answer');
    await bindAndStore(machine);
  } catch (failure) {
    if (failure instanceof UnauthorizedError) unpairAndRoute(context);
    else showFailure('Could not create machine.', context);
    return;
  }
  context.route();
}

// Only records can be machines: any other entry of the list (a null, a text) is left out,
// so the rest of the list still shows.
const isMachine = (entry) => entry !== null && typeof entry === 'object' && !Array.isArray(entry);

function fillList(card, listed, context) {
  const machines = listed.filter(isMachine);
  if (machines.length === 0) {
    card.textContent = 'No machines yet — add one below, or in Hoopwright Cloud → Machines.';
    return;
  }
  card.innerHTML = `${machines.map(machineRowHtml).join('')}<button id="go">Continue</button>`;
  card.querySelector('#go').addEventListener('click', () => onContinue(context));
}

function showUnreachable(context) {
  renderApp(unreachableHtml());
  const form = page.appRoot.querySelector('.card');
  setTimeout(() => {
    if (stillShown(form)) showMachineStep('', context);
  }, retryMs);
}

// `context.route` is the frame's routing pass, started once a machine is stored or the
// computer was unpaired.
export async function showMachineStep(message, context) {
  if (page.view === 'settings') return;
  renderApp(machineStepHtml(message));
  if (message) revealError();
  page.appRoot.querySelector('#create').addEventListener('click', () => onCreate(context));
  const card = page.appRoot.querySelector('#list');
  let machines;
  try {
    const answer = await listMachines(page.currentConfig);
    machines = answer?.machines;
  } catch (failure) {
    if (!stillShown(card)) return;
    if (failure instanceof UnauthorizedError) unpairAndRoute(context);
    else showUnreachable(context);
    return;
  }
  if (!stillShown(card)) return;
  if (!Array.isArray(machines)) {
    showUnreachable(context);
    return;
  }
  fillList(card, machines, context);
  // The list above has pushed the message down.
  if (message) revealError();
}
