// The tray's menu in the window's header, where the desktop shows no tray:
// shown only then, drawn from the menu the tray is built from, and a click
// on an item asks the application to do what the tray would.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, shutdown, openPage, ready, en } from './harness.mjs';

before(launch);
after(shutdown);

const item = (id, text, enabled = true) => ({ kind: 'item', id, text, enabled });
const SEPARATOR = { kind: 'separator' };
const MENU = [
  item('camera', 'Camera in use', false),
  SEPARATOR,
  item('open', 'Open Tidewell'),
  SEPARATOR,
  item('focus_start', 'Start a focus session'),
  SEPARATOR,
  { kind: 'submenu', id: 'awake', text: 'Keep awake', enabled: true, children: [item('awake_30', '30 minutes'), item('awake_forever', 'Until I turn it off')] },
  SEPARATOR,
  item('quit', 'Quit Tidewell'),
];

async function open(host, items = MENU) {
  const ctx = await openPage('index.html', { replies: { tray_menu: { host, items } } });
  await ready(ctx.page);
  return ctx;
}

const rows = (page) =>
  page.$$eval('#tray-menu > *', (nodes) =>
    nodes.map((n) => (n.getAttribute('role') === 'separator' ? '-' : `${n.className}: ${n.textContent}`)),
  );

test('with a tray on the desktop the header has no menu button', async () => {
  const ctx = await open(true);
  assert.equal(await ctx.page.isHidden('#tray-menu-button'), true);
  await ctx.close();
});

test('without a tray the header offers the tray menu, and its items act', async () => {
  const ctx = await open(false);
  const { page } = ctx;
  assert.equal(await page.isVisible('#tray-menu-button'), true);
  assert.equal(await page.getAttribute('#tray-menu-button', 'aria-label'), en('window.tray_menu'));
  assert.equal(await page.getAttribute('#tray-menu-button', 'title'), en('window.tray_menu'));
  await page.click('#tray-menu-button');
  await page.waitForSelector('#tray-menu');
  assert.equal(await page.getAttribute('#tray-menu-button', 'aria-expanded'), 'true');
  // No tooltip over the menu's first line while it is open.
  assert.equal(await page.getAttribute('#tray-menu-button', 'title'), null);
  assert.deepEqual(await rows(page), [
    'menu-status: Camera in use',
    '-',
    'menu-item: Start a focus session',
    '-',
    'menu-heading: Keep awake',
    'menu-item inner: 30 minutes',
    'menu-item inner: Until I turn it off',
    '-',
    'menu-item: Quit Tidewell',
  ]);
  // The keyboard reaches the items only, in order.
  assert.equal(await page.evaluate(() => document.activeElement.dataset.id), 'focus_start');
  await page.keyboard.press('ArrowDown');
  assert.equal(await page.evaluate(() => document.activeElement.dataset.id), 'awake_30');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#tray-menu', { state: 'detached' });
  assert.deepEqual((await ctx.calls('tray_activate')).map((c) => c.args), [{ id: 'awake_30' }]);
  assert.equal(await page.getAttribute('#tray-menu-button', 'aria-expanded'), 'false');
  assert.equal(await page.getAttribute('#tray-menu-button', 'title'), en('window.tray_menu'));

  // A second press on the button closes the menu it opened.
  await page.click('#tray-menu-button');
  await page.waitForSelector('#tray-menu');
  await page.click('#tray-menu-button');
  await page.waitForSelector('#tray-menu', { state: 'detached' });

  // The menu follows the application's changes while it is open.
  await page.click('#tray-menu-button');
  await page.evaluate(() =>
    window.__fake.emit('tray-menu', [
      { kind: 'item', id: 'awake_status', text: 'Awake for 29 more minutes', enabled: false },
      { kind: 'item', id: 'awake_stop', text: 'Turn off', enabled: true },
    ]),
  );
  await page.waitForSelector('#tray-menu [data-id="awake_stop"]');
  await page.click('#tray-menu [data-id="awake_stop"]');
  assert.deepEqual((await ctx.calls('tray_activate')).map((c) => c.args.id), ['awake_30', 'awake_stop']);
  assert.deepEqual(ctx.errors, []);
  await ctx.close();
});
