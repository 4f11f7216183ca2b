// Times are written in the web view's locale, so the operator sees the format of the PC.

function toDate(value) {
  if (value === undefined || value === null || value === '') return null;
  return value instanceof Date ? value : new Date(value);
}

export function formatDateTime(value) {
  const date = toDate(value);
  return date ? date.toLocaleString() : '—';
}

export function formatTime(value) {
  const date = toDate(value);
  return date ? date.toLocaleTimeString() : '—';
}

export function formatDate(value) {
  const date = toDate(value);
  return date ? date.toLocaleDateString() : '—';
}
