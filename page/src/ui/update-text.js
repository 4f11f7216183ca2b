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

// The download in whole percent, or null when the size is unknown. Worked out from the byte
// counts rather than from the fraction: 57 of 200 bytes is 28.5 %, which rounds up to 29, while
// the fraction 0.285 times 100 falls just short of the half.
export function progressPercent(state) {
  if (updateProgress(state) === null) return null;
  return Math.min(100, roundHalfUp((state.downloaded * 100) / state.total));
}

export function updateStatusText(state) {
  switch (state?.kind) {
    case 'checking':
      return 'Checking…';
    case 'updating': {
      const percent = progressPercent(state);
      if (percent === null) return `Downloading ${state.version}`;
      return (
        `Downloading ${state.version} (${formatMegabytes(state.downloaded)} of ` +
        `${formatMegabytes(state.total)}) — ${percent} %`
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
export function barFillHtml(percent) {
  if (percent === null) return '<div class="bar-fill indeterminate"></div>';
  return `<div class="bar-fill" style="width:${percent}%"></div>`;
}

export function updateBarHtml(state) {
  if (state?.kind !== 'updating' && state?.kind !== 'installing') return '';
  const percent = state.kind === 'installing' ? 100 : progressPercent(state);
  return `<div class="bar" id="bar">${barFillHtml(percent)}</div>`;
}
