import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import {
  formatMegabytes,
  updateBarHtml,
  updateProgress,
  updateStatusText,
} from '../../../page/src/ui/update-text.js';
import { escapeHtml } from '../../../page/src/ui/escape.js';

const MB = 1024 * 1024;

describe('update texts', () => {
  it('writes megabytes of 1,048,576 bytes with one decimal, halves up', () => {
    const cases = [
      [0, '0.0 MB'],
      [MB / 4, '0.3 MB'],
      [MB * 1.25, '1.3 MB'],
      [MB * 1.24, '1.2 MB'],
      [1000000, '1.0 MB'],
      [MB * 1536, '1536.0 MB'],
    ];
    for (const [bytes, text] of cases) assert.equal(formatMegabytes(bytes), text, String(bytes));
  });

  it('gives a fraction only while downloading with a known size', () => {
    const cases = [
      [{ kind: 'updating', version: '2', downloaded: 5, total: 10 }, 0.5],
      [{ kind: 'updating', version: '2', downloaded: 15, total: 10 }, 1],
      [{ kind: 'updating', version: '2', downloaded: 5, total: 0 }, null],
      [{ kind: 'updating', version: '2', downloaded: 5, total: null }, null],
      [{ kind: 'updating', version: '2', downloaded: 5 }, null],
      [{ kind: 'installing', version: '2' }, null],
      [{ kind: 'idle' }, null],
    ];
    for (const [state, fraction] of cases) assert.equal(updateProgress(state), fraction, JSON.stringify(state));
  });

  it('rounds the percentage half up in the text and the bar', () => {
    const state = { kind: 'updating', version: '2.0.0', downloaded: MB / 8, total: MB };
    assert.equal(updateStatusText(state), 'Downloading 2.0.0 (0.1 MB of 1.0 MB) — 13 %');
    assert.equal(updateBarHtml(state), '<div class="bar" id="bar"><div class="bar-fill" style="width:13%"></div></div>');
    assert.equal(updateBarHtml({ kind: 'current', checkedAt: 0 }), '');
  });

  it('rounds exact halves up even where the fraction falls just short of them', () => {
    // [downloaded, total, percent]: 57 / 200 is 0.285, and 0.285 * 100 is 28.499… in binary.
    const cases = [
      [57, 200, 29],
      [29, 200, 15],
      [7, 200, 4],
      [117, 200, 59],
      [1, 3, 33],
      [2, 3, 67],
      [199, 200, 100],
      [0, 200, 0],
      [300, 200, 100],
    ];
    for (const [downloaded, total, percent] of cases) {
      const state = { kind: 'updating', version: '2', downloaded, total };
      assert.match(updateStatusText(state), new RegExp(` — ${percent} %$`), `${downloaded} of ${total}`);
      assert.match(updateBarHtml(state), new RegExp(`style="width:${percent}%"`), `${downloaded} of ${total}`);
    }
  });

  it('escapes every markup character', () => {
    assert.equal(escapeHtml(`<a href="x">Tom & 'Jerry'</a>`), '&lt;a href=&quot;x&quot;&gt;Tom &amp; &#39;Jerry&#39;&lt;/a&gt;');
  });
});
