import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { screenshot } from './support/browser.js';
import { createFakeCloud } from './support/fake-cloud.js';
import { createFakeHost } from './support/fake-host.js';
import { complete, press, useBrowser } from './support/suite.js';

const open = useBrowser();

const longPath = `/media/${'verylongfoldername'.repeat(6)}`;

async function settingsWithLongPath() {
  const host = createFakeHost({
    settings: { ...complete, targetDir: longPath },
    dirs: [longPath],
    cloud: createFakeCloud({ boundMachineId: 'm1' }),
  });
  const view = await open(host);
  await press(view, '#menu');
  return view;
}

const styleOf = (view, selector, properties) =>
  view.tab.evaluate(
    ([wanted, names]) => {
      const style = getComputedStyle(document.querySelector(wanted));
      return Object.fromEntries(names.map((name) => [name, style.getPropertyValue(name)]));
    },
    [selector, properties],
  );

// Every element type and class the screens write, under the real style sheet. The screens'
// own suites check which classes each screen writes; this one checks what each class looks like.
const fixture = `
<h1 id="f-h1">Hoop<span class="accent" id="f-accent">wright</span> Voru</h1>
<p class="sub" id="f-sub">Subtitle</p>
<div class="card" id="f-card">
  <p class="section" id="f-section">Section</p>
  <label id="f-label">Label</label>
  <input type="text" id="f-text">
  <input type="text" class="name" id="f-name">
  <select id="f-select"><option>Default printer</option></select>
  <button id="f-button">Primary</button>
  <button class="secondary" id="f-secondary">Secondary</button>
  <button id="f-disabled" disabled>Disabled</button>
  <textarea id="f-textarea" readonly>diagnostics</textarea>
  <div class="row" id="f-row"><span>Label</span><b id="f-row-b">Value</b></div>
  <p class="error" id="f-error">Error</p>
  <div class="row"><span><span class="status-dot ok" id="f-dot-ok"></span><b>Online</b></span><span class="status-dot bad" id="f-dot-bad"></span></div>
  <label class="radio" id="f-radio"><input type="radio" name="m">Machine<span class="sub" style="margin:0">(PES)</span></label>
  <div class="path" id="f-path">/media/usb</div>
  <div class="bar" id="f-bar"><div class="bar-fill" id="f-fill" style="width:50%"></div></div>
  <div class="bar"><div class="bar-fill indeterminate" id="f-sliding"></div></div>
</div>
<div class="card">
  <p class="section">Incoming orders</p>
  <div class="order" id="f-order"><div class="row" style="padding:0"><span class="mono" id="f-mono">a.pes</span><strong class="ok-text" id="f-ok-text">On machine ✓</strong></div>
    <div class="confirm" id="f-confirm"><button class="mini okbtn" id="f-okbtn">Sewn ✓</button><button class="mini warn" id="f-warn">Problem</button></div></div>
  <div class="order" id="f-last-order"><div class="row" style="padding:0"><span class="mono">b.pes</span><span class="warn-text" id="f-warn-text">Problem ⚠</span></div>
    <div class="confirm"><input type="text" class="note" id="f-note"><button class="mini warn">Save</button></div></div>
  <p class="sub" style="margin:6px 0 0">…and 1 more</p>
</div>`;

const colour = {
  page: 'rgb(248, 250, 252)',
  text: 'rgb(15, 23, 42)',
  muted: 'rgb(100, 116, 139)',
  secondary: 'rgb(71, 85, 105)',
  section: 'rgb(148, 163, 184)',
  accent: 'rgb(26, 107, 245)',
  white: 'rgb(255, 255, 255)',
  light: 'rgb(226, 232, 240)',
  field: 'rgb(203, 213, 225)',
  faint: 'rgb(241, 245, 249)',
};
const border = (rgb) => `1px solid ${rgb}`;
const monoFont = 'ui-monospace, monospace';

// [selector, property, expected]. "fills width" is whether the element takes the whole
// content width of its parent; a selector ending in ":hover" is read under the pointer.
const rules = [
  ['html', 'height', '680px'],
  ['html', 'overflow', 'hidden'],
  ['body', 'height', '680px'],
  ['body', 'overflow', 'hidden'],
  ['body', 'display', 'flex'],
  ['body', 'flex-direction', 'column'],
  ['body', 'background-color', colour.page],
  ['body', 'color', colour.text],
  ['body', 'font-family', '-apple-system, "Segoe UI", system-ui, sans-serif'],
  ['body', 'font-size', '14px'],
  ['body', 'user-select', 'none'],
  ['#f-card', 'box-sizing', 'border-box'],
  ['#f-h1', 'margin-top', '0px'],
  ['#topbar', 'flex-grow', '0'],
  ['#topbar', 'flex-shrink', '0'],
  ['#topbar', 'display', 'flex'],
  ['#topbar', 'flex-direction', 'row'],
  ['#topbar', 'padding', '10px 16px 0px'],
  ['#app', 'flex-grow', '1'],
  ['#app', 'overflow-y', 'auto'],
  ['#app', 'scrollbar-gutter', 'stable'],
  ['#app', 'padding', '8px 24px 24px'],
  ['#menu', 'width', '32px'],
  ['#menu', 'height', '32px'],
  ['#menu', 'margin', '0px'],
  ['#menu', 'padding', '0px'],
  ['#menu', 'background-color', 'rgba(0, 0, 0, 0)'],
  ['#menu', 'color', colour.muted],
  ['#menu', 'font-size', '17px'],
  ['#menu', 'line-height', '17px'],
  ['#menu', 'border-radius', '8px'],
  ['#menu', 'display', 'flex'],
  ['#menu', 'align-items', 'center'],
  ['#menu', 'justify-content', 'center'],
  ['#menu:hover', 'background-color', colour.light],
  ['#menu:hover', 'color', colour.text],

  ['#f-h1', 'font-size', '18px'],
  ['#f-h1', 'font-weight', '800'],
  ['#f-h1', 'letter-spacing', '-0.36px'],
  ['#f-h1', 'margin-bottom', '4px'],
  ['#f-accent', 'color', colour.accent],
  ['#f-label', 'display', 'block'],
  ['#f-label', 'font-size', '12px'],
  ['#f-label', 'font-weight', '600'],
  ['#f-label', 'color', colour.muted],
  ['#f-label', 'margin-bottom', '6px'],
  ['#f-text', 'fills width', 'yes'],
  ['#f-text', 'padding', '10px 12px'],
  ['#f-text', 'border', border(colour.field)],
  ['#f-text', 'border-radius', '8px'],
  ['#f-text', 'font-size', '16px'],
  ['#f-text', 'letter-spacing', '3.2px'],
  ['#f-text', 'text-transform', 'uppercase'],
  ['#f-text', 'user-select', 'text'],
  ['#f-name', 'letter-spacing', 'normal'],
  ['#f-name', 'text-transform', 'none'],
  ['#f-name', 'font-size', '14px'],
  ['#f-note', 'flex-grow', '1'],
  ['#f-note', 'padding', '4px 8px'],
  ['#f-note', 'border', border('rgb(253, 230, 138)')],
  ['#f-note', 'border-radius', '7px'],
  ['#f-note', 'font-size', '11px'],
  ['#f-note', 'letter-spacing', 'normal'],
  ['#f-note', 'text-transform', 'none'],
  ['#f-note', 'user-select', 'text'],
  ['#f-select', 'fills width', 'yes'],
  ['#f-select', 'padding', '10px 12px'],
  ['#f-select', 'border', border(colour.field)],
  ['#f-select', 'border-radius', '8px'],
  ['#f-select', 'font-size', '14px'],
  ['#f-select', 'background-color', colour.white],
  ['#f-select', 'color', colour.text],
  ['#f-button', 'fills width', 'yes'],
  ['#f-button', 'padding', '10px 14px'],
  ['#f-button', 'border-style', 'none'],
  ['#f-button', 'border-radius', '8px'],
  ['#f-button', 'cursor', 'pointer'],
  ['#f-button', 'background-color', colour.accent],
  ['#f-button', 'color', colour.white],
  ['#f-button', 'font-weight', '700'],
  ['#f-button', 'font-size', '14px'],
  ['#f-button', 'margin-top', '10px'],
  ['#f-secondary', 'background-color', colour.white],
  ['#f-secondary', 'color', colour.secondary],
  ['#f-secondary', 'border', border(colour.field)],
  ['#f-secondary', 'font-weight', '500'],
  ['#f-okbtn', 'fills width', 'no'],
  ['#f-okbtn', 'margin', '0px'],
  ['#f-okbtn', 'padding', '4px 10px'],
  ['#f-okbtn', 'font-size', '11px'],
  ['#f-okbtn', 'font-weight', '600'],
  ['#f-okbtn', 'border-radius', '7px'],
  ['#f-okbtn', 'background-color', 'rgb(236, 253, 245)'],
  ['#f-okbtn', 'color', 'rgb(4, 120, 87)'],
  ['#f-okbtn', 'border', border('rgb(167, 243, 208)')],
  ['#f-warn', 'fills width', 'no'],
  ['#f-warn', 'background-color', 'rgb(255, 251, 235)'],
  ['#f-warn', 'color', 'rgb(180, 83, 9)'],
  ['#f-warn', 'border', border('rgb(253, 230, 138)')],
  ['#f-disabled', 'opacity', '0.5'],
  ['#f-disabled', 'cursor', 'default'],
  ['#f-textarea', 'fills width', 'yes'],
  ['#f-textarea', 'height', '120px'],
  ['#f-textarea', 'font-family', monoFont],
  ['#f-textarea', 'font-size', '11px'],
  ['#f-textarea', 'border', border(colour.field)],
  ['#f-textarea', 'border-radius', '8px'],
  ['#f-textarea', 'padding', '8px'],
  ['#f-textarea', 'resize', 'none'],
  ['#f-textarea', 'color', colour.secondary],
  ['#f-textarea', 'user-select', 'text'],

  ['#f-sub', 'color', colour.muted],
  ['#f-sub', 'font-size', '12px'],
  ['#f-sub', 'margin-bottom', '20px'],
  ['#f-card', 'background-color', colour.white],
  ['#f-card', 'border', border(colour.light)],
  ['#f-card', 'border-radius', '12px'],
  ['#f-card', 'padding', '16px'],
  ['#f-card', 'margin-bottom', '12px'],
  ['#f-section', 'font-size', '11px'],
  ['#f-section', 'font-weight', '700'],
  ['#f-section', 'text-transform', 'uppercase'],
  ['#f-section', 'letter-spacing', '0.44px'],
  ['#f-section', 'color', colour.section],
  ['#f-section', 'margin-bottom', '8px'],
  ['#f-row', 'display', 'flex'],
  ['#f-row', 'justify-content', 'space-between'],
  ['#f-row', 'padding', '6px 0px'],
  ['#f-row', 'font-size', '13px'],
  ['#f-row', 'color', colour.secondary],
  ['#f-row-b', 'color', colour.text],
  ['#f-error', 'color', 'rgb(220, 38, 38)'],
  ['#f-error', 'font-size', '12px'],
  ['#f-error', 'margin-top', '8px'],
  ['#f-dot-ok', 'display', 'inline-block'],
  ['#f-dot-ok', 'width', '10px'],
  ['#f-dot-ok', 'height', '10px'],
  ['#f-dot-ok', 'border-radius', '50%'],
  ['#f-dot-ok', 'margin-right', '6px'],
  ['#f-dot-ok', 'background-color', 'rgb(16, 185, 129)'],
  ['#f-dot-bad', 'background-color', 'rgb(239, 68, 68)'],
  ['#f-radio', 'display', 'flex'],
  ['#f-radio', 'align-items', 'center'],
  ['#f-radio', 'gap', '8px'],
  ['#f-radio', 'padding', '8px'],
  ['#f-radio', 'border', border(colour.light)],
  ['#f-radio', 'border-radius', '8px'],
  ['#f-radio', 'margin-bottom', '6px'],
  ['#f-radio', 'cursor', 'pointer'],
  ['#f-radio', 'font-size', '12px'],
  ['#f-radio', 'font-weight', '600'],
  ['#f-radio', 'color', colour.muted],
  ['#f-mono', 'font-family', 'ui-monospace, "SF Mono", Menlo, monospace'],
  ['#f-mono', 'font-size', '12px'],
  ['#f-mono', 'color', colour.text],
  ['#f-ok-text', 'color', 'rgb(5, 150, 105)'],
  ['#f-ok-text', 'font-size', '12px'],
  ['#f-warn-text', 'color', 'rgb(180, 83, 9)'],
  ['#f-warn-text', 'font-size', '12px'],
  ['#f-warn-text', 'font-weight', '600'],
  ['#f-order', 'padding', '8px 0px'],
  ['#f-order', 'border-bottom', border(colour.faint)],
  ['#f-last-order', 'border-bottom-style', 'none'],
  ['#f-last-order', 'padding-bottom', '2px'],
  ['#f-confirm', 'display', 'flex'],
  ['#f-confirm', 'gap', '6px'],
  ['#f-confirm', 'margin-top', '6px'],
  ['#f-path', 'font-family', monoFont],
  ['#f-path', 'font-size', '11px'],
  ['#f-path', 'color', colour.secondary],
  ['#f-path', 'background-color', colour.faint],
  ['#f-path', 'padding', '6px 8px'],
  ['#f-path', 'border-radius', '6px'],
  ['#f-path', 'margin', '6px 0px'],
  ['#f-path', 'word-break', 'break-all'],
  ['#f-path', 'user-select', 'text'],
  ['#f-bar', 'height', '6px'],
  ['#f-bar', 'border-radius', '999px'],
  ['#f-bar', 'background-color', colour.light],
  ['#f-bar', 'overflow', 'hidden'],
  ['#f-bar', 'margin-top', '8px'],
  ['#f-fill', 'display', 'block'],
  ['#f-fill', 'height', '6px'],
  ['#f-fill', 'background-color', colour.accent],
  ['#f-fill', 'border-radius', '999px'],
  ['#f-fill', 'transition', 'width 0.2s'],
  ['#f-sliding', 'fills width', '40%'],
  ['#f-sliding', 'animation', '1.1s ease-in-out infinite slide'],
];

// The sliding fill's animation: from just outside the track on the left to just outside on
// the right.
const slideKeyframes = [
  ['0%', '-40%'],
  ['100%', '100%'],
];

async function readRules(view, selectors) {
  return view.tab.evaluate(
    ([wanted]) =>
      wanted.map(([selector, property]) => {
        const element = document.querySelector(selector.replace(/:hover$/, ''));
        if (property !== 'fills width') return getComputedStyle(element).getPropertyValue(property);
        const parent = element.parentElement;
        const style = getComputedStyle(parent);
        const inner = parent.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
        const share = Math.round((element.getBoundingClientRect().width / inner) * 100);
        return share === 100 ? 'yes' : share === 40 ? '40%' : 'no';
      }),
    [selectors],
  );
}

describe('style sheet', () => {
  it('gives every element type and class its look', async () => {
    const view = await open(createFakeHost());
    await view.tab.evaluate((markup) => {
      document.getElementById('app').innerHTML = markup;
    }, fixture);
    await view.tab.mouse.move(200, 660);
    const still = rules.filter(([selector]) => !selector.endsWith(':hover'));
    const read = await readRules(view, still);
    await view.tab.hover('#menu');
    const hovered = rules.filter(([selector]) => selector.endsWith(':hover'));
    const readHovered = await readRules(view, hovered);
    const actual = [...still.map((rule, n) => [rule[0], rule[1], read[n]]), ...hovered.map((rule, n) => [rule[0], rule[1], readHovered[n]])];
    assert.deepEqual(actual, [...still, ...hovered]);

    const keyframes = await view.tab.evaluate(() => {
      const sheet = [...document.styleSheets].find((candidate) => candidate.href?.endsWith('.css'));
      const slide = [...sheet.cssRules].find((rule) => rule.type === CSSRule.KEYFRAMES_RULE && rule.name === 'slide');
      return [...slide.cssRules].map((frame) => [frame.keyText, frame.style.marginLeft]);
    });
    assert.deepEqual(keyframes, slideKeyframes);
  });

  it('scrolls only the content area, keeps the bar in place and breaks a long path inside its box', async () => {
    const view = await settingsWithLongPath();
    const before = await view.tab.evaluate(() => document.getElementById('menu').getBoundingClientRect().top);
    const layout = await view.tab.evaluate(() => {
      const app = document.getElementById('app');
      app.scrollTop = 400;
      const path = document.querySelector('.path');
      const card = path.closest('.card');
      return {
        appScrolled: app.scrollTop,
        appHeight: app.getBoundingClientRect().bottom,
        documentScroll: document.scrollingElement.scrollTop,
        bodyFits: document.body.scrollHeight <= window.innerHeight,
        menuTop: document.getElementById('menu').getBoundingClientRect().top,
        pathInsideCard: path.getBoundingClientRect().right <= card.getBoundingClientRect().right,
      };
    });
    assert.equal(layout.appScrolled, 400);
    assert.equal(layout.appHeight, 680);
    assert.equal(layout.documentScroll, 0);
    assert.equal(layout.bodyFits, true);
    assert.equal(layout.menuTop, before);
    assert.equal(layout.pathInsideCard, true);
    await screenshot(view, 'settings-scrolled-long-path');
  });

  it('reserves the scroll bar room also when the content is short', async () => {
    const measure = (view) =>
      view.tab.evaluate(() => {
        const app = document.getElementById('app');
        return {
          overflows: app.scrollHeight > app.clientHeight,
          gutter: app.offsetWidth - app.clientWidth,
          card: document.querySelector('.card').getBoundingClientRect().width,
        };
      });
    const short = await measure(await open(createFakeHost()));
    const long = await measure(await settingsWithLongPath());
    assert.deepEqual([short.overflows, long.overflows], [false, true]);
    assert.ok(long.gutter > 0, 'the browser shows scroll bars');
    assert.equal(short.gutter, long.gutter);
    assert.equal(short.card, long.card, 'cards keep their width whether or not the content scrolls');
  });

  it('shows a disabled button at half opacity with a normal cursor', async () => {
    const host = createFakeHost({ settings: complete, dirs: ['/media/usb'], cloud: createFakeCloud({ boundMachineId: 'm1' }) });
    const view = await open(host);
    await press(view, '#menu');
    const download = host.cloud.hold('GET /api/bridge/label/test');
    await press(view, '#testprint');
    assert.deepEqual(await styleOf(view, '#testprint', ['opacity', 'cursor']), { opacity: '0.5', cursor: 'default' });
    download.release();
  });
});
