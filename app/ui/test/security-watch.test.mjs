// The start-up pane and the extensions pane, with the modules' replies and
// events played by the fake bridge.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, shutdown, openPage, ready, en } from './harness.mjs';

before(launch);
after(shutdown);

const item = (over) => ({
  kind: 'user_agent',
  label: 'org.example.agent',
  developer: null,
  app_name: null,
  program: '/usr/bin/agent',
  program_exists: true,
  program_in_trash: false,
  location: '/home/u/.config/systemd/user/agent.service',
  reveal: null,
  run_at_load: false,
  keep_alive: false,
  interval_seconds: null,
  enabled: true,
  running: false,
  signature: null,
  ...over,
});

const ITEMS = [
  item({ label: 'plain.agent', location: '/l/plain' }),
  item({
    label: 'bad.agent',
    location: '/l/bad',
    program: '/home/u/.local/share/Trash/files/bad',
    program_in_trash: true,
    signature: { state: 'invalid', reason: 'tampered', signer: null },
  }),
  item({ kind: 'daemon', label: 'daemon.at.load', location: '/l/d', run_at_load: true, interval_seconds: 30 }),
  item({ kind: 'daemon', label: 'daemon.interval', location: '/l/e', interval_seconds: 150 }),
  item({ kind: 'login_item', label: 'Login app', location: '/h/.config/autostart/app.desktop', run_at_load: true, reveal: '/x' }),
];

const PENDING = [
  {
    kind: 'login_item',
    label: 'Login app',
    app_name: null,
    program: '/usr/bin/agent',
    location: '/h/.config/autostart/app.desktop',
    signature: { state: 'unsigned' },
    seen: 1700000000,
  },
];

async function openStartup(replies = {}) {
  const ctx = await openPage('index.html', {
    replies: {
      'module_call autostart.items list': ITEMS,
      'module_call autostart.watch pending': PENDING,
      'module_call autostart.watch acknowledge': [],
      ...replies,
    },
  });
  await ready(ctx.page);
  await ctx.page.evaluate(() => window.__fake.emit('navigate', 'autostart'));
  await ctx.page.waitForSelector('#autostart-view .startup-item');
  return ctx;
}

const texts = (page, selector) => page.$$eval(selector, (nodes) => nodes.map((n) => n.textContent));

test('the start-up pane', async (t) => {
  await t.test('flags, badges and order of the rows', async () => {
    const ctx = await openStartup();
    const page = ctx.page;
    // The leftover with a bad signature comes before the other agent, with both
    // danger badges and both explanations, and the bar of a flagged row.
    const agents = await texts(page, '[data-kind="user_agent"] .startup-name');
    assert.deepEqual(agents, ['bad.agent', 'plain.agent']);
    const bad = page.locator('[data-kind="user_agent"] .startup-item').first();
    assert.deepEqual(await bad.locator('.badge.danger').allTextContents(), [
      en('autostart.badge.invalid'),
      en('autostart.badge.in_trash'),
    ]);
    assert.equal(await bad.locator('.startup-danger').count(), 2);
    assert.match(await bad.getAttribute('class'), /flagged/);
    // A daemon that starts at load says so; a login item does not.
    const daemon = await texts(page, '[data-kind="daemon"] .startup-item .badge');
    assert.ok(daemon.includes(en('autostart.badge.run_at_load')));
    assert.ok(daemon.includes(en('autostart.badge.interval', { minutes: 1 })));
    assert.ok(daemon.includes(en('autostart.badge.interval', { minutes: 3 })));
    const login = await texts(page, '[data-kind="login_item"] .badge');
    assert.ok(!login.includes(en('autostart.badge.run_at_load')));
    assert.ok(login.includes(en('autostart.badge.new')));
    // Companion mode: no detail block. No card asks to read the login items.
    assert.equal(await page.locator('.startup-detail').count(), 0);
    assert.equal(await page.getByText(en('autostart.login_items.read'), { exact: true }).count(), 0);
    assert.equal(await page.getByText(en('autostart.login_items.read_done')).count(), 1);
    assert.deepEqual(ctx.errors, []);
    assert.deepEqual(await ctx.violations(), []);
    await ctx.close();
  });

  await t.test('signatures arrive only for the list they belong to', async () => {
    const ctx = await openStartup();
    const page = ctx.page;
    const checking = page.getByText(en('autostart.signature_checking'));
    assert.equal(await checking.count(), 1);
    await page.evaluate(() => window.__fake.emitModule('autostart.items', 'signatures', [{ state: 'unsigned' }]));
    assert.equal(await checking.count(), 1);
    await page.evaluate(
      (n) => window.__fake.emitModule('autostart.items', 'signatures', Array(n).fill({ state: 'unsigned' })),
      ITEMS.length,
    );
    await page.waitForSelector(`text=${en('autostart.signature_summary', { valid: 0, unsigned: 5, invalid: 0 })}`);
    assert.equal(await checking.count(), 0);
    await ctx.close();
  });

  await t.test('new items are listed until "Got it"', async () => {
    const ctx = await openStartup();
    const page = ctx.page;
    const box = page.locator('.startup-new');
    assert.match(await box.textContent(), /Login app/);
    assert.match(await box.textContent(), new RegExp(en('autostart.badge.unsigned')));
    await box.getByRole('button', { name: en('autostart.new.acknowledge') }).click();
    await page.waitForSelector('.startup-new', { state: 'detached' });
    const calls = (await ctx.calls('module_call')).map((c) => c.args.method);
    assert.ok(calls.includes('acknowledge'));
    assert.equal(await page.locator('.badge', { hasText: en('autostart.badge.new') }).count(), 0);
    // A "new" event loads the pending items again.
    await page.evaluate((p) => {
      window.__fake.reply('module_call autostart.watch pending', p);
      window.__fake.emitModule('autostart.watch', 'new', { items: p, pet_alert: true });
    }, PENDING);
    await page.waitForSelector('.startup-new');
    await ctx.close();
  });

  await t.test('a failed list replaces the pane with its error', async () => {
    const ctx = await openPage('index.html', {
      errors: { 'module_call autostart.items list': { key: 'error.module.not_running', params: { id: 'autostart.items' } } },
    });
    await ready(ctx.page);
    await ctx.page.evaluate(() => window.__fake.emit('navigate', 'autostart'));
    await ctx.page.waitForSelector('#autostart-view .error-text');
    assert.equal(await ctx.page.locator('#autostart-view button').count(), 0);
    await ctx.close();
  });
});

const row = (over) => ({
  browser: 'chrome',
  can_reveal: false,
  enabled: true,
  findings: [],
  from_store: true,
  key: 'Chrome/Default/a',
  level: 'low',
  name: 'Quiet',
  profile: 'Default',
  profile_name: 'Personal',
  site_count: 0,
  sites: [],
  version: '1.0',
  ...over,
});

const sites = Array.from({ length: 20 }, (_, i) => `https://s${i}.example/*`);
const ROWS = [
  row({
    key: 'Chrome/Default/b',
    name: 'Everywhere',
    level: 'high',
    findings: [{ key: 'all_sites', level: 'high' }, { key: 'tabs', level: 'medium' }],
    can_reveal: true,
  }),
  row({ key: 'Chrome/Default/c', name: 'Many sites', findings: [{ key: 'some_sites', level: 'low' }], sites, site_count: 40 }),
  row(),
  row({ browser: 'firefox', key: 'Firefox/p/d', name: 'Fox off', enabled: false, profile: 'p', profile_name: null }),
];

async function openExtensions(rows, replies = {}, errors = {}) {
  const ctx = await openPage('index.html', {
    replies: {
      'module_call browser.extensions list': rows,
      'module_call browser.extensions icons': { chrome: 'data:image/png;base64,iVBORw0KGgo=', firefox: 'javascript:alert(1)' },
      ...replies,
    },
    errors,
  });
  await ready(ctx.page);
  await ctx.page.evaluate(() => window.__fake.emit('navigate', 'extensions'));
  await ctx.page.waitForSelector('#extensions-view .ext-summary');
  return ctx;
}

test('the extensions pane', async (t) => {
  await t.test('cards, findings, sites and browser chips', async () => {
    const ctx = await openExtensions(ROWS);
    const page = ctx.page;
    assert.match(await page.textContent('.ext-summary'), /^4 extensions · 3 switched on · 1 can read every site/);
    assert.deepEqual(await texts(page, '.ext-name'), ['Everywhere', 'Many sites', 'Quiet', 'Fox off']);
    const first = page.locator('.ext-card').first();
    assert.match(await first.getAttribute('class'), /level-high/);
    assert.deepEqual(await first.locator('.ext-finding').allTextContents(), [
      en('extensions.finding.all_sites'),
      en('extensions.finding.tabs'),
    ]);
    assert.match(await first.locator('.ext-finding').first().getAttribute('class'), /high/);
    // 20 of 40 sites listed: the list ends with "…".
    const many = page.locator('.ext-card', { hasText: 'Many sites' });
    assert.equal(await many.locator('.ext-sites li').count(), 21);
    assert.equal(await many.locator('.ext-sites li').last().textContent(), '…');
    assert.equal(await page.locator('.ext-card.off').count(), 1);
    assert.equal(await page.locator('.ext-card', { hasText: 'Quiet' }).locator('.ext-quiet').count(), 1);
    // Icons: only the module's PNG data addresses are shown.
    await page.waitForSelector('.ext-chip img');
    assert.equal(await page.locator('img[src^="javascript"]').count(), 0);
    // Chips filter by browser and clear on a second click.
    await page.click('.ext-chip[data-browser="firefox"]');
    assert.deepEqual(await texts(page, '.ext-name'), ['Fox off']);
    await page.click('.ext-chip[data-browser="firefox"]');
    assert.equal(await page.locator('.ext-card').count(), 4);
    // Only notable hides the low ones.
    await page.click('.ext-toolbar .switch');
    assert.deepEqual(await texts(page, '.ext-name'), ['Everywhere']);
    assert.deepEqual(ctx.errors, []);
    assert.deepEqual(await ctx.violations(), []);
    await ctx.close();
  });

  await t.test('one browser: no chips; nothing notable; a failed reveal', async () => {
    const ctx = await openExtensions(ROWS.slice(0, 3), {}, {
      'module_call browser.extensions reveal': { key: 'error.extensions.gone' },
    });
    const page = ctx.page;
    assert.equal(await page.locator('.ext-chips').count(), 0);
    await page.click('.ext-card >> text=' + en('disk.reveal.macos'));
    await page.waitForSelector('#extensions-view .error-text');
    assert.equal(await page.textContent('#extensions-view .error-text'), en('error.extensions.gone'));
    const reveal = (await ctx.calls('module_call')).find((c) => c.args.method === 'reveal');
    assert.deepEqual(reveal.args.args, { key: 'Chrome/Default/b' });
    await ctx.close();

    const quiet = await openExtensions([row()]);
    await quiet.page.click('.ext-toolbar .switch');
    assert.equal(await quiet.page.textContent('.ext-empty'), en('extensions.none_notable'));
    await quiet.close();
  });
});
