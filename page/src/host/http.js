// Client of the host's HTTP client. The answer's body is fetched only when asked for, so a
// caller that does not need it (a failing status, a 204) never moves it across the channel.
import { invoke } from './channel.js';
import { toBase64 } from './bytes.js';

/**
 * Sends one request. Resolves once the status has come, with {status, headers, readBody,
 * discardBody}; rejects with the client's failure text when no status comes (no connection,
 * an address outside the allow-list, a time-out).
 */
export async function sendRequest({ method, url, headers = [], body = null }) {
  const rid = await invoke('plugin:http|fetch', {
    method,
    url,
    headers,
    body: body && body.length > 0 ? toBase64(body) : null,
  });
  const answer = await invoke('plugin:http|fetch_send', { rid });
  const bodyRid = answer.bodyRid;
  return {
    status: answer.status,
    headers: answer.headers ?? [],
    /** The whole body as bytes; rejects with the client's text when it breaks off. */
    readBody: () => invoke('plugin:http|fetch_read_body', { rid: bodyRid }),
    /** Lets the host free a body nobody will read; its outcome does not matter. */
    discardBody: () => invoke('plugin:http|fetch_cancel_body', { rid: bodyRid }).catch(() => null),
  };
}
