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

describe('style sheet', () => {
  it('gives the page, the bar and the content area their layout and colours', async () => {
    const view = await settingsWithLongPath();
    const expected = [
      ['body', { 'background-color': 'rgb(248, 250, 252)', color: 'rgb(15, 23, 42)', 'font-size': '14px', display: 'flex', 'flex-direction': 'column', overflow: 'hidden', 'user-select': 'none' }],
      ['#topbar', { 'flex-grow': '0', 'flex-shrink': '0', 'padding-top': '10px', 'padding-left': '16px', 'padding-right': '16px', 'padding-bottom': '0px' }],
      ['#app', { 'overflow-y': 'auto', 'scrollbar-gutter': 'stable', 'padding-top': '8px', 'padding-left': '24px', 'padding-right': '24px', 'padding-bottom': '24px' }],
      ['#menu', { width: '32px', height: '32px', 'margin-top': '0px', 'padding-top': '0px', color: 'rgb(100, 116, 139)', 'font-size': '17px', 'border-top-left-radius': '8px' }],
      ['.card', { 'background-color': 'rgb(255, 255, 255)', 'border-top': '1px solid rgb(226, 232, 240)', 'border-top-left-radius': '12px', 'padding-top': '16px', 'margin-bottom': '12px' }],
      ['.section', { 'font-size': '11px', 'font-weight': '700', 'text-transform': 'uppercase', color: 'rgb(148, 163, 184)', 'margin-bottom': '8px' }],
      ['.row', { display: 'flex', 'justify-content': 'space-between', 'font-size': '13px', color: 'rgb(71, 85, 105)' }],
      ['.row b', { color: 'rgb(15, 23, 42)' }],
      ['#back', { 'background-color': 'rgb(26, 107, 245)', color: 'rgb(255, 255, 255)', 'font-weight': '700', 'margin-top': '10px', 'border-top-left-radius': '8px' }],
      ['#check', { 'background-color': 'rgb(255, 255, 255)', color: 'rgb(71, 85, 105)', 'border-top': '1px solid rgb(203, 213, 225)', 'font-weight': '500' }],
      ['.path', { 'background-color': 'rgb(241, 245, 249)', color: 'rgb(71, 85, 105)', 'font-size': '11px', 'word-break': 'break-all', 'user-select': 'text' }],
      ['#diag', { height: '120px', 'font-size': '11px', resize: 'none', color: 'rgb(71, 85, 105)', 'user-select': 'text' }],
      ['select', { 'background-color': 'rgb(255, 255, 255)', color: 'rgb(15, 23, 42)', 'font-size': '14px' }],
      ['.sub', { color: 'rgb(100, 116, 139)', 'font-size': '12px' }],
    ];
    await view.tab.mouse.move(200, 660);
    for (const [selector, properties] of expected) {
      assert.deepEqual(await styleOf(view, selector, Object.keys(properties)), properties, selector);
    }
    await view.tab.hover('#menu');
    assert.deepEqual(await styleOf(view, '#menu', ['background-color', 'color']), {
      'background-color': 'rgb(226, 232, 240)',
      color: 'rgb(15, 23, 42)',
    });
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
