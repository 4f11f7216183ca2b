// Client of the cloud bridge API. Every request goes through the host's HTTP client; the
// failure shapes let callers tell apart no answer ("network: …" or the client's own text),
// a 401 (UnauthorizedError) and any other failing status.
import { sendRequest } from '../host/http.js';
import { utf8Bytes, utf8Text } from '../host/bytes.js';
import { hostName } from '../host/services.js';
import { UnauthorizedError, asText, errorText } from './errors.js';

export { UnauthorizedError };

export const fallbackDeviceName = 'Hoopwright Voru PC';

// Answers whose body counts as empty whatever arrives.
const bodilessStatuses = new Set([101, 103, 204, 205, 304]);

const isSuccess = (status) => status >= 200 && status <= 299;
const bearer = (config) => ['Authorization', `Bearer ${config.deviceToken ?? ''}`];

function withHeader(headers, [name, value]) {
  const lower = name.toLowerCase();
  return [...headers.filter(([other]) => other.toLowerCase() !== lower), [name, value]];
}

async function readAnswerBody(answer) {
  if (bodilessStatuses.has(answer.status)) {
    await answer.discardBody();
    return new Uint8Array(0);
  }
  try {
    return await answer.readBody();
  } catch (failure) {
    throw new Error(errorText(failure));
  }
}

/** One JSON request; resolves with the parsed answer. */
export async function apiRequest(config, path, { method = 'GET', body, headers: extra = [] } = {}) {
  let headers = [];
  for (const header of extra) headers = withHeader(headers, header);
  if (config.deviceToken) headers = withHeader(headers, bearer(config));
  if (body) headers = withHeader(headers, ['Content-Type', 'application/json']);

  let answer;
  try {
    answer = await sendRequest({
      method,
      url: config.serverUrl + path,
      headers,
      body: body ? utf8Bytes(body) : null,
    });
  } catch (failure) {
    throw new Error(`network: ${errorText(failure)}`);
  }
  if (answer.status === 401) {
    await answer.discardBody();
    throw new UnauthorizedError();
  }
  if (!isSuccess(answer.status)) {
    await answer.discardBody();
    throw new Error(`HTTP ${answer.status} ${path}`);
  }
  const bytes = await readAnswerBody(answer);
  return JSON.parse(utf8Text(bytes));
}

/**
 * A GET of bytes: the item file, the item label or the test label. `what` names it in the
 * status failure; with `noneOn204` a 204 answer means "nothing" rather than zero bytes.
 */
async function download(config, path, what, { noneOn204 = false } = {}) {
  let answer;
  try {
    answer = await sendRequest({ method: 'GET', url: config.serverUrl + path, headers: [bearer(config)] });
  } catch (failure) {
    throw new Error(errorText(failure));
  }
  if (answer.status === 401 || (noneOn204 && answer.status === 204) || !isSuccess(answer.status)) {
    await answer.discardBody();
    if (answer.status === 401) throw new UnauthorizedError();
    if (answer.status === 204) return undefined;
    throw new Error(`HTTP ${answer.status} ${what}`);
  }
  return readAnswerBody(answer);
}

/**
 * An item's path: its id as exactly one path segment, whatever characters it holds, so an id
 * can never reach another route. "", "." and ".." cannot be one segment (URL parsers resolve
 * them, encoded or not), so such an id is refused before anything is sent.
 */
export function itemPath(id, rest) {
  const text = asText(id);
  if (text === '' || text === '.' || text === '..') throw new Error(`item id not usable in a path: "${text}"`);
  return `/api/bridge/items/${encodeURIComponent(text)}/${rest}`;
}

export const downloadItemFile = async (config, id) => download(config, itemPath(id, 'file'), 'file');
export const fetchLabel = async (config, id) =>
  download(config, itemPath(id, 'label'), 'label', { noneOn204: true });
export const downloadTestLabel = (config) => download(config, '/api/bridge/label/test', 'test label');

async function deviceName() {
  try {
    const name = await hostName();
    return name ?? fallbackDeviceName;
  } catch {
    return fallbackDeviceName;
  }
}

/** Pairs with a code as typed; resolves with the device token, or undefined without one. */
export async function pairDevice(config, code) {
  const name = await deviceName();
  const body = JSON.stringify({ code: String(code).trim().toUpperCase(), type: 'desktop', name });
  const answer = await apiRequest(config, '/api/bridge/pair', { method: 'POST', body });
  return answer?.deviceToken ?? undefined;
}

export const listMachines = (config) => apiRequest(config, '/api/bridge/machines');

export const createMachine = (config, name, format) =>
  apiRequest(config, '/api/bridge/machines', { method: 'POST', body: JSON.stringify({ name, format }) });

export const bindMachine = (config, machineId) =>
  apiRequest(config, '/api/bridge/bind', { method: 'POST', body: JSON.stringify({ machineId }) });

export const fetchQueue = (config) => apiRequest(config, '/api/bridge/queue');

export async function postItemEvent(config, id, type, note) {
  const event = typeof note === 'string' && note !== '' ? { type, note } : { type };
  return apiRequest(config, itemPath(id, 'events'), { method: 'POST', body: JSON.stringify(event) });
}

export const fetchPendingLabels = (config) => apiRequest(config, '/api/bridge/labels/pending');

export const markLabelPrinted = async (config, id) =>
  apiRequest(config, itemPath(id, 'label/printed'), { method: 'POST' });
