import { page } from '../frame/state.js';

// The update state is kept in the page state record and replaced, never changed in place;
// every listener sees every state, in order.

export function getUpdateState() {
  return page.updateState;
}

export function subscribeUpdateState(listener) {
  page.updateListeners.push(listener);
  return () => {
    const at = page.updateListeners.indexOf(listener);
    if (at >= 0) page.updateListeners.splice(at, 1);
  };
}

export function setUpdateState(state) {
  page.updateState = state;
  for (const listener of [...page.updateListeners]) listener(state);
}
