import { formatDateTime } from './datetime.js';

const bytesPerMegabyte = 1024 * 1024;

function roundHalfUp(value) {
  return Math.floor(value + 0.5);
}

// The download fraction from 0 to 1, or null when the size is unknown.
export function updateProgress(state) {
  if (!state || state.kind !== 'updating') return null;
  const { total, downloaded } = state;
  if (typeof total !== 'number' || total === 0) return null;
  return Math.min(1, downloaded / total);
}

export function formatMegabytes(bytes) {
  const tenths = roundHalfUp((bytes / bytesPerMegabyte) * 10);
  return `${(tenths / 10).toFixed(1)} MB`;
}

export function progressPercent(fraction) {
  return roundHalfUp(fraction * 100);
}

export function updateStatusText(state) {
  switch (state?.kind) {
    case 'checking':
      return 'Checking…';
    case 'updating': {
      const fraction = updateProgress(state);
      if (fraction === null) return `Downloading ${state.version}`;
      return (
        `Downloading ${state.version} (${formatMegabytes(state.downloaded)} of ` +
        `${formatMegabytes(state.total)}) — ${progressPercent(fraction)} %`
      );
    }
    case 'installing':
      return `Installing ${state.version} — the app will close and open again.`;
    case 'current':
      return `You have the latest version. Checked ${formatDateTime(state.checkedAt)}.`;
    case 'failed':
      return `Check failed: ${state.message}`;
    default:
      return 'Not checked yet.';
  }
}

// The fill of a progress bar: a width in whole percent, or the sliding fill without one.
export function barFillHtml(fraction) {
  if (fraction === null) return '<div class="bar-fill indeterminate"></div>';
  return `<div class="bar-fill" style="width:${progressPercent(fraction)}%"></div>`;
}

export function updateBarHtml(state) {
  if (state?.kind !== 'updating' && state?.kind !== 'installing') return '';
  const fraction = state.kind === 'installing' ? 1 : updateProgress(state);
  return `<div class="bar" id="bar">${barFillHtml(fraction)}</div>`;
}
