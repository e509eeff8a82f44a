// The main window page: start-up order, tabs and panes, navigation, footer,
// language, theme, mode, crash block, welcome banner and the error banner.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, shutdown, openPage, ready, en } from './harness.mjs';
import { moduleViews } from './fixtures/modules.mjs';

before(launch);
after(shutdown);

const off = { enabled: false, status: { kind: 'stopped' } };
const SECURITY = ['autostart.items', 'network.ports', 'network.connections', 'browser.extensions', 'privacy.camera_mic'];
const allOff = (ids, except = []) => Object.fromEntries(ids.filter((id) => !except.includes(id)).map((id) => [id, off]));

const keyOf = (c) => (c.command === 'module_call' ? `module_call ${c.args.id} ${c.args.method}` : c.command);
const visibleView = (page) =>
  page.evaluate(() => [...document.querySelectorAll('main > section')].filter((s) => !s.hidden).map((s) => s.id));

async function open(options) {
  const ctx = await openPage('index.html', options);
  await ready(ctx.page);
  return ctx;
}

test('start-up runs its steps in order and loads under the strict policy', async () => {
  const ctx = await open({});
  const order = (await ctx.calls())
    .map(keyOf)
    .filter((k) => !['count_usage', 'quick_key_taken', 'module_call disk.usage fast_status'].includes(k));
  assert.deepEqual(order, [
    'app_info',
    'list_modules',
    'list_modules',
    'crash_records',
    'module_call app.update status',
    'tray_menu',
    'take_pending_view',
    'module_call disk.usage targets',
    'module_call disk.usage summary',
  ]);
  assert.deepEqual(await visibleView(ctx.page), ['disk-view']);
  assert.equal(await ctx.page.getAttribute('html', 'lang'), 'en');
  assert.equal(await ctx.page.evaluate(() => document.documentElement.classList.contains('macos')), true);
  assert.deepEqual(await ctx.violations(), []);
  assert.deepEqual(ctx.errors, []);
  await ctx.close();
});

test('a failing app_info shows in the error banner and ends start-up', async () => {
  const ctx = await openPage('index.html', { errors: { app_info: 'state is missing' } });
  await ctx.page.waitForSelector('#error-banner:not([hidden])');
  assert.equal(await ctx.page.textContent('#error-banner'), 'Something went wrong: state is missing');
  assert.deepEqual((await ctx.calls()).map(keyOf), ['app_info']);
  await ctx.close();
});

// The detail the system writes in English reads in the page's language, and
// the banner closes.
test('the error banner says its detail in the page language and closes', async () => {
  const ctx = await open({
    appInfo: { language: 'ko', language_picked: true },
    replies: { 'module_call autostart.items list': [] },
    errors: {
      'module_call autostart.items open_settings': {
        key: 'error.autostart.open_settings',
        params: { detail: 'the file did not open' },
      },
    },
  });
  const page = ctx.page;
  await page.click('#tab-security');
  await page.click('#pane-autostart');
  await page.click('.startup-toolbar .btn >> nth=1');
  await page.waitForSelector('#error-banner:not([hidden])');
  assert.equal(await page.textContent('#error-banner'), '설정을 열 수 없습니다: 파일이 열리지 않았습니다');
  assert.equal(await page.getAttribute('#error-banner .banner-close', 'aria-label'), '닫기');
  await page.click('#error-banner .banner-close');
  await page.waitForSelector('#error-banner', { state: 'hidden' });
  // Another failure shows it again, with a detail that is not the system's
  // own words as it came.
  await page.evaluate(() =>
    window.__fake.fail('module_call autostart.items open_settings', {
      key: 'error.autostart.open_settings',
      params: { detail: 'xdg-open: exit 3' },
    }),
  );
  await page.click('.startup-toolbar .btn >> nth=1');
  await page.waitForSelector('#error-banner:not([hidden])');
  assert.equal(await page.textContent('#error-banner'), '설정을 열 수 없습니다: xdg-open: exit 3');
  assert.deepEqual(ctx.errors, []);
  await ctx.close();
});

test('tabs follow the running modules', async (t) => {
  await t.test('every security module off hides the security tab', async () => {
    const ctx = await open({ modules: moduleViews(allOff(SECURITY)) });
    assert.equal(await ctx.page.isHidden('#tab-security'), true);
    assert.equal(await ctx.page.isVisible('#tab-disk'), true);
    await ctx.close();
  });

  await t.test('with only the ports module the tab leads to ports, whatever was remembered', async () => {
    const ctx = await open({
      modules: moduleViews(allOff(SECURITY, ['network.ports'])),
      storage: { 'tidewell.securityPane': 'autostart' },
    });
    await ctx.page.click('#tab-security');
    assert.deepEqual(await visibleView(ctx.page), ['ports-view']);
    assert.equal(await ctx.page.isVisible('#security-nav'), true);
    assert.equal(await ctx.page.isHidden('#pane-autostart'), true);
    assert.equal(await ctx.page.getAttribute('#tab-security', 'aria-selected'), 'true');
    assert.equal(await ctx.page.evaluate(() => localStorage.getItem('tidewell.securityPane')), 'ports');
    await ctx.close();
  });

  await t.test('a remembered pane that is off gives way to the first available in pane order', async () => {
    const ctx = await open({
      modules: moduleViews(allOff(['browser.extensions', 'privacy.camera_mic'])),
      storage: { 'tidewell.securityPane': 'extensions' },
    });
    await ctx.page.click('#tab-security');
    assert.deepEqual(await visibleView(ctx.page), ['autostart-view']);
    // and a remembered pane that is on wins
    await ctx.page.click('#pane-connections');
    await ctx.page.click('#tab-disk');
    await ctx.page.click('#tab-security');
    assert.deepEqual(await visibleView(ctx.page), ['connections-view']);
    await ctx.close();
  });

  await t.test('without disk usage the page starts on settings, or on the pending view', async () => {
    let ctx = await open({ modules: moduleViews(allOff(['disk.usage'])) });
    assert.deepEqual(await visibleView(ctx.page), ['settings-view']);
    assert.equal(await ctx.page.isHidden('#tab-disk'), true);
    assert.equal((await ctx.calls('module_call')).some((c) => c.args.method === 'summary'), false);
    await ctx.close();
    ctx = await open({ modules: moduleViews(allOff(['disk.usage'])), replies: { take_pending_view: 'search' } });
    assert.deepEqual(await visibleView(ctx.page), ['search-view']);
    await ctx.close();
  });

  await t.test('the pet tab shows while either pet module runs', async () => {
    let ctx = await open({ modules: moduleViews(allOff(['pet.desktop'])) });
    assert.equal(await ctx.page.isVisible('#tab-mibo'), true);
    await ctx.close();
    ctx = await open({ modules: moduleViews(allOff(['pet.desktop', 'reminder.break'])) });
    assert.equal(await ctx.page.isHidden('#tab-mibo'), true);
    await ctx.close();
  });

  await t.test('switching a module off in settings removes its tab at once', async () => {
    const ctx = await open({});
    await ctx.page.click('#tab-settings');
    await ctx.page.click('[data-module="search.files"] .card-head .switch');
    await ctx.page.waitForSelector('#tab-search', { state: 'hidden' });
    assert.equal(await ctx.page.isVisible('#tab-settings'), true);
    await ctx.close();
  });
});

test('selecting a view counts it once; the current view counts nothing', async () => {
  const ctx = await open({});
  await ctx.page.click('#tab-disk');
  await ctx.page.click('#tab-search');
  await ctx.page.click('#tab-search');
  await ctx.page.click('#tab-settings');
  const counted = (await ctx.calls('count_usage')).map((c) => c.args.key);
  assert.deepEqual(counted, ['page.search', 'page.settings']);
  await ctx.close();
});

test('navigate events select available views and ignore the rest', async () => {
  const ctx = await open({ modules: moduleViews(allOff(['network.ports'])) });
  await ctx.page.evaluate(() => window.__fake.emit('navigate', 'autostart'));
  assert.deepEqual(await visibleView(ctx.page), ['autostart-view']);
  await ctx.page.evaluate(() => window.__fake.emit('navigate', 'ports'));
  await ctx.page.evaluate(() => window.__fake.emit('navigate', 'nowhere'));
  assert.deepEqual(await visibleView(ctx.page), ['autostart-view']);
  // no release known: "update" opens nothing
  await ctx.page.evaluate(() => window.__fake.emit('navigate', 'update'));
  assert.equal(await ctx.page.$('dialog.update-dialog'), null);
  await ctx.close();
});

test('footer: version and settings path in pro mode, hidden in companion mode', async () => {
  let ctx = await open({ appInfo: { mode: 'pro', config_path: '/home/u/.config/t <b>x</b>.toml' } });
  assert.equal(await ctx.page.isVisible('#footer'), true);
  assert.equal(await ctx.page.textContent('#footer'), 'Version 0.4.0 · Settings file: /home/u/.config/t <b>x</b>.toml');
  await ctx.close();
  ctx = await open({ appInfo: { mode: 'pro' } });
  assert.equal(await ctx.page.textContent('#footer'), 'Tidewell 0.4.0');
  await ctx.close();
  ctx = await open({});
  assert.equal(await ctx.page.isHidden('#footer'), true);
  assert.equal(await ctx.page.getAttribute('body', 'data-mode'), 'companion');
  await ctx.close();
});

test('language list and language change', async () => {
  const ctx = await open({ appInfo: { language: 'ja', language_picked: true }, replies: { set_language: 'ko' } });
  assert.equal(await ctx.page.getAttribute('html', 'lang'), 'ja');
  await ctx.page.click('#tab-settings');
  const options = await ctx.page.$$eval('#language-select option', (os) => os.map((o) => [o.value, o.textContent, o.selected]));
  assert.deepEqual(
    options.map(([v, , s]) => [v, s]),
    [['', false], ['en', false], ['zh-CN', false], ['ja', true], ['ko', false]],
  );
  assert.deepEqual(options.slice(1).map(([, label]) => label), ['English', '简体中文', '日本語', '한국어']);
  await ctx.page.selectOption('#language-select', 'ko');
  await ctx.page.waitForFunction(() => document.documentElement.lang === 'ko');
  await ctx.page.selectOption('#language-select', '');
  await ctx.page.waitForFunction(() => window.__fake.calls('set_language').length === 2);
  const sent = (await ctx.calls('set_language')).map((c) => c.args);
  assert.deepEqual(sent, [{ language: 'ko' }, { language: null }]);
  await ctx.page.waitForFunction(() => document.querySelector('#language-select').selectedIndex === 0);
  await ctx.close();
});

test('theme row stores the choice and shows it', async () => {
  const ctx = await open({});
  await ctx.page.click('#tab-settings');
  await ctx.page.click('#theme-slot [data-theme="dark"]');
  assert.equal(await ctx.page.getAttribute('html', 'data-theme'), 'dark');
  assert.equal(await ctx.page.evaluate(() => localStorage.getItem('tidewell.theme')), 'dark');
  assert.equal(await ctx.page.getAttribute('#theme-slot [data-theme="dark"]', 'aria-checked'), 'true');
  await ctx.page.click('#theme-slot [data-theme="system"]');
  assert.equal(await ctx.page.getAttribute('html', 'data-theme'), null);
  assert.equal(await ctx.page.evaluate(() => localStorage.getItem('tidewell.theme')), null);
  await ctx.close();
});

test('mode change from the settings view', async () => {
  const ctx = await open({});
  await ctx.page.click('#tab-settings');
  await ctx.page.click('#mode-slot [data-mode="pro"]');
  await ctx.page.waitForSelector('body[data-mode="pro"]');
  assert.deepEqual((await ctx.calls('set_mode')).map((c) => c.args), [{ mode: 'pro' }]);
  assert.equal(await ctx.page.isVisible('#footer'), true);
  // A failure shows in the banner and the picker goes back to the page's mode.
  await ctx.page.evaluate(() =>
    window.__fake.fail('set_mode', { key: 'error.config.write', params: { path: '/c', detail: 'read-only' } }),
  );
  await ctx.page.click('#mode-slot [data-mode="companion"]');
  await ctx.page.waitForSelector('#error-banner:not([hidden])');
  assert.equal(await ctx.page.textContent('#error-banner'), 'Could not save settings: read-only');
  assert.equal(await ctx.page.getAttribute('#mode-slot [data-mode="pro"]', 'aria-checked'), 'true');
  assert.equal(await ctx.page.getAttribute('body', 'data-mode'), 'pro');
  await ctx.close();
});

test('crash block: plural summary, copied lines oldest first, clearing', async (t) => {
  const records = [
    { time: 1736085780, version: '0.4.0', channel: 'official', os: 'linux-12', thread: 'main', at: 'app/run.cpp:10' },
    { time: 1736172245, version: '0.4.0', channel: 'official', os: 'linux-12', thread: 'scan', at: 'modules/disk_usage/scan.cpp:88' },
  ];
  const clipboard = {
    fn: () => {
      Object.defineProperty(navigator, 'clipboard', {
        value: { writeText: async (text) => void (window.__copied = text) },
      });
    },
  };

  await t.test('one record reads "once"', async () => {
    const ctx = await open({ replies: { crash_records: records.slice(0, 1) } });
    await ctx.page.click('#tab-settings');
    const summary = await ctx.page.textContent('.crash-block p');
    assert.match(summary, /^Tidewell closed unexpectedly once, most recently on Jan 5, 2025/);
    await ctx.close();
  });

  await t.test('two records read "2 times"; the copy has two lines; clear removes the block', async () => {
    // On a clock of its own: the "Copied" label going back to "Copy" after
    // two seconds would move the buttons under the pointer.
    const ctx = await open({ clock: true, replies: { crash_records: records }, init: clipboard });
    await ctx.page.click('#tab-settings');
    assert.match(await ctx.page.textContent('.crash-block p'), /^Tidewell closed unexpectedly 2 times, most recently on Jan 6, 2025/);
    await ctx.page.click('.crash-block .link-button >> nth=0');
    await ctx.page.waitForFunction(() => window.__copied !== undefined);
    assert.equal(
      await ctx.page.evaluate(() => window.__copied),
      '2025-01-05 14:03 UTC · 0.4.0 · official · linux-12 · main · app/run.cpp:10\n' +
        '2025-01-06 14:04 UTC · 0.4.0 · official · linux-12 · scan · modules/disk_usage/scan.cpp:88',
    );
    assert.equal(await ctx.page.textContent('.crash-block .link-button >> nth=0'), en('about.crash.copied'));
    await ctx.page.click('.crash-block .link-button >> nth=1');
    await ctx.page.waitForSelector('.crash-block', { state: 'detached' });
    assert.equal((await ctx.calls('clear_crash_records')).length, 1);
    await ctx.close();
  });

  await t.test('a failed clear keeps the block and shows the error', async () => {
    const ctx = await open({
      replies: { crash_records: records },
      errors: { clear_crash_records: { key: 'error.crash.clear', params: { detail: 'permission denied' } } },
    });
    await ctx.page.click('#tab-settings');
    await ctx.page.click('.crash-block .link-button >> nth=1');
    await ctx.page.waitForSelector('#error-banner:not([hidden])');
    assert.equal(await ctx.page.textContent('#error-banner'), 'Could not clear the record: permission denied');
    assert.equal(await ctx.page.isVisible('.crash-block'), true);
    await ctx.close();
  });
});

test('about links open the website pages', async () => {
  const ctx = await open({ appInfo: { language: 'zh-CN' } });
  await ctx.page.click('#tab-settings');
  const links = await ctx.page.$$('#about-slot .link-row .link-button');
  for (const link of links) await link.click();
  await ctx.page.waitForFunction(() => window.__fake.calls('open_website').length === 4);
  const urls = (await ctx.calls('open_website')).map((c) => new URL(c.args.url).pathname);
  assert.deepEqual(urls, ['/zh/faq', '/zh/support', '/zh/privacy', '/zh/terms']);
  await ctx.close();
});
