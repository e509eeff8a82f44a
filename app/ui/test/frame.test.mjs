// The shared frame modules, run in the page: languages, translation with
// platform variants and ICU plurals, error values, formatters, theme, and the
// commands and listeners built on the bridge.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { launch, shutdown, openPage, assetName, DIST } from './harness.mjs';

let ctx;
before(async () => {
  await launch();
  // The notice page loads the frame module alone and asks only app_info.
  ctx = await openPage('notice.html');
  await ctx.page.waitForSelector('body[data-ready]', { state: 'attached' });
});
after(async () => {
  await ctx?.close();
  await shutdown();
});

// Runs fn(modules, arg) in the page with the frame modules imported. The
// function goes over as source through the debugging protocol, which the
// page's content policy does not govern; the page itself never evaluates text.
async function inPage(fn, arg) {
  await ctx.page.evaluate(async (names) => {
    if (window.__m) return;
    const [i18n, format, theme] = await Promise.all(names.map((n) => import(`./assets/${n}`)));
    window.__m = { i18n, format, theme };
  }, [assetName('i18n'), assetName('format'), assetName('theme')]);
  return ctx.page.evaluate(`(${fn.toString()})(window.__m, ${JSON.stringify(arg ?? null)})`);
}

test('matchLanguage', async () => {
  const cases = [
    ['', 'en'],
    [undefined, 'en'],
    ['en', 'en'],
    ['zh-CN', 'zh-CN'],
    ['zh-TW', 'zh-CN'],
    ['zh', 'zh-CN'],
    ['ja-JP', 'ja'],
    ['ko-KR', 'ko'],
    ['pt-BR', 'en'],
    ['JA', 'en'],
    ['fr', 'en'],
  ];
  const got = await inPage((m, cases) => cases.map(([code]) => m.i18n.matchLanguage(code)), cases);
  assert.deepEqual(got, cases.map(([, want]) => want));
});

test('translateKey: platform variants, plurals, fallbacks', async () => {
  const got = await inPage((m) => {
    const { i18n } = m;
    const out = {};
    i18n.setPlatform('macos');
    i18n.setPageLanguage('en');
    out.macPlain = i18n.translateKey('disk.reveal');
    out.macKey = i18n.translateKey(i18n.platformKey('disk.reveal'));
    out.macTitle = i18n.translateKey('notice.window_closed.title');
    i18n.setPlatform('windows');
    out.winPlain = i18n.translateKey('disk.reveal');
    out.winTitle = i18n.translateKey('notice.window_closed.title');
    out.winKey = i18n.platformKey('disk.reveal');
    i18n.setPlatform('linux');
    out.other = i18n.currentPlatform();
    out.one = i18n.translateKey('search.count', { count: 1 });
    out.many = i18n.translateKey('search.count', { count: 1234 });
    out.noParams = i18n.translateKey('search.count');
    out.missing = i18n.translateKey('no.such.key', { a: 1 });
    out.simple = i18n.translateKey('error.config.write', { detail: 'disk full' });
    out.prototypeKey = i18n.translateKey('constructor');
    i18n.setPageLanguage('ko');
    out.koLang = document.documentElement.lang;
    out.koFallback = i18n.translateKey('update.pill', { version: '1.2.0' });
    i18n.setPageLanguage('xx');
    out.badLang = i18n.currentLanguage();
    i18n.setPageLanguage('en');
    return out;
  });
  assert.equal(got.macPlain, 'disk.reveal');
  assert.equal(got.macKey, 'Show in Files');
  assert.equal(got.macTitle, 'Tidewell is still in the tray');
  assert.equal(got.winPlain, 'Show in Explorer');
  assert.equal(got.winTitle, 'Tidewell is still in the tray');
  assert.equal(got.winKey, 'disk.reveal.windows');
  assert.equal(got.other, 'macos');
  assert.equal(got.one, '1 found');
  assert.equal(got.many, '1,234 found');
  assert.equal(got.noParams, '{count, plural, one {# found} other {# found}}');
  assert.equal(got.missing, 'no.such.key');
  assert.equal(got.simple, 'Could not save settings: disk full');
  assert.equal(got.prototypeKey, 'constructor');
  assert.equal(got.koLang, 'ko');
  // The Korean text when the Korean catalogue has one, else the English one.
  const ko = JSON.parse(readFileSync(join(DIST, 'catalogues', 'ko.json'), 'utf8'));
  assert.equal(got.koFallback, ko['update.pill'] ? ko['update.pill'].replace('{version}', '1.2.0') : 'New: 1.2.0');
  assert.equal(got.badLang, 'en');
});

test('toMessage and translateError', async () => {
  const got = await inPage((m) => {
    const { i18n } = m;
    const msg = { key: 'error.module.not_found', params: { id: 'x.y' } };
    return {
      same: i18n.toMessage(msg) === msg,
      text: i18n.toMessage('bridge down'),
      error: i18n.toMessage(new Error('boom')),
      shown: i18n.translateError(i18n.toMessage('bridge down')),
      noParams: i18n.translateError({ key: 'error.module.not_found' }),
    };
  });
  assert.equal(got.same, true);
  assert.deepEqual(got.text, { key: 'error.unknown', params: { detail: 'bridge down' } });
  assert.deepEqual(got.error, { key: 'error.unknown', params: { detail: 'boom' } });
  assert.equal(got.shown, 'Something went wrong: bridge down');
  // A text whose param is missing shows unformatted.
  assert.equal(got.noParams, 'Module {id} does not exist.');
});

test('formatSize, formatNumber, formatPercent, formatDate', async () => {
  const sizes = [
    [0, '0 B'],
    [999, '999 B'],
    [1000, '1.0 KB'],
    [1500, '1.5 KB'],
    [99950, '100.0 KB'],
    [100000, '100 KB'],
    [999999, '1,000 KB'],
    [1.5e9, '1.5 GB'],
    [1e16, '10,000 TB'],
  ];
  const got = await inPage(
    (m, sizes) => {
      const { i18n, format } = m;
      i18n.setPlatform('macos');
      const out = { sizes: sizes.map(([b]) => format.formatSize(b, 'en')) };
      i18n.setPlatform('windows');
      out.win1024 = format.formatSize(1024, 'en');
      out.win1000 = format.formatSize(1000, 'en');
      i18n.setPlatform('macos');
      out.number = format.formatNumber(1234567.5, 'en');
      out.numberDe = format.formatNumber(1234567.5, 'de');
      out.third = format.formatPercent(1, 3, 'en');
      out.zero = format.formatPercent(1, 0, 'en');
      out.negative = format.formatPercent(1, -5, 'en');
      out.half = format.formatPercent(1, 2, 'en');
      out.date0 = format.formatDate(0, 'en');
      out.dateMissing = format.formatDate(undefined, 'en');
      // Noon UTC stays on the same day in any local time zone of the test.
      out.date = format.formatDate(Date.UTC(2025, 0, 5, 12) / 1000, 'en');
      out.sizeJa = format.formatSize(1500, 'ja');
      return out;
    },
    sizes,
  );
  assert.deepEqual(got.sizes, sizes.map(([, want]) => want));
  assert.equal(got.win1024, '1.0 KB');
  assert.equal(got.win1000, '1,000 B');
  assert.equal(got.number, '1,234,567.5');
  assert.equal(got.numberDe, '1.234.567,5');
  assert.equal(got.third, '33.3%');
  assert.equal(got.zero, '—');
  assert.equal(got.negative, '—');
  assert.equal(got.half, '50%');
  assert.equal(got.date0, '');
  assert.equal(got.dateMissing, '');
  assert.equal(got.date, 'Jan 5, 2025');
  assert.equal(got.sizeJa, '1.5 KB');
});

test('commands send their arguments; countUsage swallows failures', async () => {
  const got = await inPage(async (m) => {
    const { i18n } = m;
    // Rejections nobody handled are reported in the order they were made:
    // once one made last, on purpose, is reported (and then handled), any
    // that countUsage left unhandled has been reported before it.
    const unhandled = [];
    const last = { last: true };
    const reported = new Promise((resolve) => {
      window.addEventListener('unhandledrejection', (event) => {
        if (event.reason !== last) {
          unhandled.push(event.reason);
          return;
        }
        event.preventDefault();
        resolve();
      });
    });
    const before = window.__fake.calls().length;
    window.__fake.fail('count_usage', { key: 'error.unknown', params: { detail: 'no' } });
    const returned = i18n.commands.countUsage('page.disk');
    await i18n.commands.moduleCall('disk.usage', 'summary');
    await i18n.commands.moduleCall('disk.usage', 'children', { node: 1, limit: 5 });
    await i18n.commands.setModuleToggle('app.launch', 'at_login', true);
    let rejected = null;
    try {
      await i18n.commands.setModuleToggle('nope', 'x', true);
    } catch (err) {
      rejected = err;
    }
    Promise.reject(last);
    await reported;
    return { returned: returned === undefined, calls: window.__fake.calls().slice(before), rejected, unhandled };
  });
  assert.equal(got.returned, true);
  assert.deepEqual(got.unhandled, []);
  assert.deepEqual(got.calls.slice(0, 4), [
    { command: 'count_usage', args: { key: 'page.disk' } },
    { command: 'module_call', args: { id: 'disk.usage', method: 'summary' } },
    { command: 'module_call', args: { id: 'disk.usage', method: 'children', args: { node: 1, limit: 5 } } },
    { command: 'set_module_toggle', args: { id: 'app.launch', toggle: 'at_login', value: true } },
  ]);
  assert.deepEqual(got.rejected, { key: 'error.module.not_found', params: { id: 'nope' } });
});

test('onModuleEvent passes only its module; the stop function ends listening', async () => {
  const got = await inPage(async (m) => {
    const { i18n } = m;
    const seen = [];
    const stop = await i18n.onModuleEvent('app.update', (name, payload) => seen.push([name, payload]));
    const views = [];
    await i18n.onNavigate((v) => views.push(v));
    window.__fake.emitModule('app.update', 'available', { version: '1.0.0' });
    window.__fake.emitModule('disk.usage', 'progress', { dirs: 1 });
    window.__fake.emit('module-event', null);
    window.__fake.emit('navigate', 'mibo');
    stop();
    window.__fake.emitModule('app.update', 'result', { state: 'up_to_date' });
    return { seen, views, stopType: typeof stop };
  });
  assert.deepEqual(got.seen, [['available', { version: '1.0.0' }]]);
  assert.deepEqual(got.views, ['mibo']);
  assert.equal(got.stopType, 'function');
});

test('theme: read, set, apply', async () => {
  const got = await inPage((m) => {
    const { theme } = m;
    const root = document.documentElement;
    const out = {};
    localStorage.setItem('tidewell.theme', 'sepia');
    out.bogus = theme.readTheme();
    theme.setTheme('dark');
    out.stored = localStorage.getItem('tidewell.theme');
    out.attr = root.dataset.theme;
    theme.setTheme('system');
    out.removed = localStorage.getItem('tidewell.theme');
    out.attrGone = root.hasAttribute('data-theme');
    out.choices = theme.themeChoices;
    return out;
  });
  assert.equal(got.bogus, 'system');
  assert.equal(got.stored, 'dark');
  assert.equal(got.attr, 'dark');
  assert.equal(got.removed, null);
  assert.equal(got.attrGone, false);
  assert.deepEqual(got.choices, ['system', 'light', 'dark']);
});

test('a theme chosen on one page reaches another page of the origin', async () => {
  // A second page on the same origin; the storage event reaches the first.
  const other = await ctx.page.context().newPage();
  await other.goto(ctx.page.url().replace('notice.html', 'peek.html'));
  await inPage((m) => m.theme.setTheme('system'));
  await other.evaluate(async (name) => {
    const theme = await import(`./assets/${name}`);
    theme.setTheme('light');
  }, assetName('theme'));
  await ctx.page.waitForFunction(() => document.documentElement.dataset.theme === 'light');
  await other.close();
});
