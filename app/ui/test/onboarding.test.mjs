// The first-run dialog in the main page: its steps, what it sends and in which
// order, and the welcome banner that follows a first run.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, shutdown, openPage, ready, en } from './harness.mjs';
import { moduleViews } from './fixtures/modules.mjs';

before(launch);
after(shutdown);

const FIRST_RUN = { needs_onboarding: true, mode: null, stats_chosen: false };

// Makes the page see a given time zone, and the shell pass a given list of
// preferred languages (the engine's own list stays the browser's "en-US").
const place = (timeZone, languages) => ({
  init: {
    fn: ({ timeZone }) => {
      const resolved = Intl.DateTimeFormat.prototype.resolvedOptions;
      Intl.DateTimeFormat.prototype.resolvedOptions = function () {
        return { ...resolved.call(this), timeZone };
      };
    },
    arg: { timeZone },
  },
  languages,
});

const keyOf = (c) => (c.command === 'module_call' ? `module_call ${c.args.id} ${c.args.method}` : c.command);

async function agree(page) {
  await page.waitForSelector('dialog.first-run');
  await page.click('dialog.first-run .btn.primary');
}

test('a first run: consent, mode, then its calls in order before the page starts', async () => {
  const ctx = await openPage('index.html', { appInfo: FIRST_RUN, ...place('America/New_York', ['en-US']) });
  const page = ctx.page;
  await page.waitForSelector('dialog.first-run');
  // nothing else starts while the dialog waits
  assert.deepEqual((await ctx.calls()).map(keyOf), ['app_info']);
  assert.equal(await page.isVisible('dialog.first-run img.first-run-logo'), true);
  assert.equal(await page.textContent('dialog.first-run h1'), en('onboarding.consent.title'));
  const piece = (k) => en(`onboarding.consent.${k}`);
  assert.equal(
    await page.textContent('dialog.first-run .first-run-text'),
    `${piece('read')} ${piece('terms')} ${piece('and')} ${piece('policy')}${piece('end')}`,
  );
  assert.equal(await page.$$eval('dialog.first-run .step-dots .dot', (d) => d.length), 2);
  assert.equal(await page.evaluate(() => document.activeElement.textContent), en('onboarding.consent.agree'));
  // Escape does not dismiss it
  await page.keyboard.press('Escape');
  assert.equal(await page.isVisible('dialog.first-run'), true);

  await page.click('dialog.first-run .btn.primary');
  await page.waitForSelector('dialog.first-run .mode-picker');
  // one switch only: launch at login; no control for the usage ping
  assert.deepEqual(
    await page.$$eval('dialog.first-run input', (is) => is.map((i) => i.closest('label').textContent)),
    [en('onboarding.launch')],
  );
  assert.equal(await page.isChecked('dialog.first-run input'), true);
  await page.click('dialog.first-run [data-mode="pro"]');
  await page.click('dialog.first-run .first-run-launch .switch');
  await page.click('dialog.first-run .btn.primary');
  await ready(page);

  const calls = (await ctx.calls()).map((c) => [keyOf(c), c.args]);
  const head = calls.slice(0, 6);
  assert.deepEqual(head, [
    ['app_info', {}],
    ['set_module_toggle', { id: 'app.telemetry', toggle: 'daily_ping', value: true }],
    ['set_module_toggle', { id: 'app.launch', toggle: 'at_login', value: false }],
    ['finish_onboarding', { mode: 'pro' }],
    ['count_usage', { key: 'onboarding.finished' }],
    ['list_modules', {}],
  ]);
  assert.equal(await page.getAttribute('body', 'data-mode'), 'pro');
  assert.equal(await page.$('dialog.first-run'), null);
  // pro mode: no welcome banner
  assert.equal(await page.$('#welcome-banner'), null);
  await ctx.close();
});

test('the usage ping follows the place; it stays off when the place cannot be told', async (t) => {
  const cases = [
    ['Europe/Paris', ['en-US'], false],
    ['Asia/Nicosia', ['en-US'], false],
    ['America/New_York', ['en-GB'], false],
    ['UTC', ['en'], false],
    ['Asia/Tokyo', ['ja'], true],
    // no locale (the C locale): the shell passes no languages, whatever the
    // engine's own list says, and the place cannot be told
    ['Asia/Tokyo', [], false],
    ['America/New_York', [], false],
  ];
  for (const [zone, languages, want] of cases) {
    await t.test(`${zone} ${languages.join(',')}`, async () => {
      const ctx = await openPage('index.html', { appInfo: FIRST_RUN, ...place(zone, languages) });
      await agree(ctx.page);
      await ctx.page.click('dialog.first-run .btn.primary');
      await ready(ctx.page);
      const ping = (await ctx.calls('set_module_toggle')).find((c) => c.args.toggle === 'daily_ping');
      assert.equal(ping.args.value, want);
      await ctx.close();
    });
  }
});

test('a renewed consent shows one step and leaves stored choices alone', async (t) => {
  await t.test('stats chosen: neither toggle is sent', async () => {
    const ctx = await openPage('index.html', { appInfo: { needs_onboarding: true, mode: 'pro', stats_chosen: true } });
    const page = ctx.page;
    await page.waitForSelector('dialog.first-run');
    assert.equal(await page.textContent('dialog.first-run h1'), en('onboarding.consent.update_title'));
    assert.equal(await page.$('dialog.first-run .step-dots'), null);
    await agree(page);
    await ready(page);
    assert.deepEqual(await ctx.calls('set_module_toggle'), []);
    assert.deepEqual((await ctx.calls('finish_onboarding')).map((c) => c.args), [{ mode: 'pro' }]);
    await ctx.close();
  });

  await t.test('stats not chosen: the ping is set, launch at login is not', async () => {
    const ctx = await openPage('index.html', {
      appInfo: { needs_onboarding: true, mode: 'companion', stats_chosen: false },
      ...place('Europe/Berlin', ['de-DE']),
    });
    await agree(ctx.page);
    await ready(ctx.page);
    assert.deepEqual((await ctx.calls('set_module_toggle')).map((c) => c.args), [
      { id: 'app.telemetry', toggle: 'daily_ping', value: false },
    ]);
    // not a first run: no welcome banner
    assert.equal(await ctx.page.$('#welcome-banner'), null);
    await ctx.close();
  });
});

test('disagreeing quits; the links open the website pages without a language prefix', async () => {
  const ctx = await openPage('index.html', { appInfo: { ...FIRST_RUN, language: 'ja' } });
  const page = ctx.page;
  await page.waitForSelector('dialog.first-run');
  // Japanese joins the pieces without spaces
  const pieces = await page.$eval('dialog.first-run .first-run-text', (p) => [...p.childNodes].map((n) => n.textContent));
  assert.equal(pieces.includes(' '), false);
  await page.click('dialog.first-run .first-run-text .link-button >> nth=0');
  await page.click('dialog.first-run .first-run-text .link-button >> nth=1');
  await page.click('dialog.first-run .btn:not(.primary)');
  await page.waitForFunction(() => window.__fake.calls('quit_app').length === 1);
  const urls = (await ctx.calls('open_website')).map((c) => new URL(c.args.url).pathname);
  assert.deepEqual(urls, ['/terms', '/privacy']);
  assert.equal((await ctx.calls('finish_onboarding')).length, 0);
  await ctx.close();
});

test('a failed finish ends start-up in the error banner', async () => {
  const ctx = await openPage('index.html', {
    appInfo: FIRST_RUN,
    errors: { finish_onboarding: { key: 'error.config.write', params: { path: '/c', detail: 'disk full' } } },
  });
  await agree(ctx.page);
  await ctx.page.click('dialog.first-run .btn.primary');
  await ctx.page.waitForSelector('#error-banner:not([hidden])');
  assert.equal(await ctx.page.textContent('#error-banner'), 'Could not save settings: disk full');
  assert.equal((await ctx.calls('list_modules')).length, 0);
  await ctx.close();
});

test('welcome banner after a first run in companion mode, on the disk view only', async () => {
  const ctx = await openPage('index.html', { appInfo: FIRST_RUN });
  const page = ctx.page;
  await agree(page);
  await page.click('dialog.first-run .btn.primary');
  await ready(page);
  assert.equal(
    await page.textContent('#welcome-banner .welcome-text'),
    en('mibo.welcome', { name: en('module.pet.form.tabby') }),
  );
  assert.equal(await page.evaluate(() => document.querySelector('#welcome-banner').nextElementSibling.id), 'disk-view');
  await page.click('#tab-settings');
  assert.equal(await page.isHidden('#welcome-banner'), true);
  await page.click('#tab-disk');
  assert.equal(await page.isVisible('#welcome-banner'), true);
  await page.click('#welcome-banner .btn.primary');
  assert.equal(await page.isVisible('#mibo-view'), true);
  assert.equal(await page.$('#welcome-banner'), null);
  await ctx.close();
});

test('switching to pro mode takes the welcome banner away at once', async () => {
  const ctx = await openPage('index.html', { appInfo: FIRST_RUN });
  const page = ctx.page;
  await agree(page);
  await page.click('dialog.first-run .btn.primary');
  await ready(page);
  assert.equal(await page.isVisible('#welcome-banner'), true);
  await page.click('#tab-settings');
  await page.click('#mode-slot [data-mode="pro"]');
  await page.waitForSelector('body[data-mode="pro"]');
  await page.click('#tab-disk');
  assert.equal(await page.$('#welcome-banner'), null);
  await ctx.close();
});

test('no welcome banner when the pet is not running', async () => {
  const ctx = await openPage('index.html', {
    appInfo: FIRST_RUN,
    modules: moduleViews({ 'pet.desktop': { enabled: false, status: { kind: 'stopped' } } }),
  });
  await agree(ctx.page);
  await ctx.page.click('dialog.first-run .btn.primary');
  await ready(ctx.page);
  assert.equal(await ctx.page.$('#welcome-banner'), null);
  await ctx.close();
});
