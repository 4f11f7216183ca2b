// The one place that touches the host's runtime object. Looking it up at every call (rather
// than once at load) lets a test put its own host in place before or between calls.

function host() {
  const found = globalThis.window?.hwHost;
  if (!found) throw new Error('host channel not available');
  return found;
}

/** Calls a host command; resolves with its JSON result, rejects with its failure text. */
export function invoke(command, args = {}) {
  try {
    return host().invoke(command, args);
  } catch (failure) {
    return Promise.reject(failure);
  }
}

/** Opens an event channel; the id goes into the arguments of a streaming command. */
export function openChannel(handler) {
  return host().channel(handler);
}

/** Platform name and OS version, handed to the page when it loaded. */
export function hostOs() {
  const { platform = '', version = '' } = host().os ?? {};
  return { platform, version };
}
