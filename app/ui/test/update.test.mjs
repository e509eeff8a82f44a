// The update pill and dialog: once per version, the notes in the page
// language, the outcome of a check, and outside text kept as text.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, shutdown, openPage, ready, en } from './harness.mjs';
import { pickNotes, splitNotes } from '../src/main/release-notes.js';

before(launch);
after(shutdown);

const release = (version, notes = { en: 'Faster scans' }) => ({ version, url: `https://tidewell.app/download/${version}`, notes });
const status = (latest) => ({ 'module_call app.update status': { version: '0.4.0', channel: 'official', latest } });

async function open(options) {
  const ctx = await openPage('index.html', options);
  await ready(ctx.page);
  return ctx;
}

test('release notes: the page language, its primary subtag, English, the first entry', () => {
  const cases = [
    [{ ja: 'J', en: 'E' }, 'ja', 'J'],
    [{ zh: 'Z', en: 'E' }, 'zh-CN', 'Z'],
    [{ 'zh-CN': 'ZC', zh: 'Z' }, 'zh-CN', 'ZC'],
    [{ en: 'E', ko: 'K' }, 'ja', 'E'],
    [{ fr: 'F', de: 'D' }, 'ko', 'F'],
    [{ en: 42, ko: 'K' }, 'ja', ''],
    [{}, 'en', ''],
    [null, 'en', ''],
  ];
  for (const [notes, language, want] of cases) assert.equal(pickNotes(notes, language), want, JSON.stringify(notes));
  assert.deepEqual(splitNotes('  Summary \n\n - one\r\n two  \n'), { summary: 'Summary', changes: ['- one', 'two'] });
  assert.deepEqual(splitNotes(''), { summary: null, changes: [] });
});

test('a known release shows the pill and opens the dialog once per version', async () => {
  const ctx = await open({ replies: status(release('0.5.0')) });
  const page = ctx.page;
  await page.waitForSelector('dialog.update-dialog');
  assert.equal(await page.textContent('#update-pill .pill-text'), 'New: 0.5.0');
  assert.equal(await page.isVisible('#update-pill'), true);
  assert.equal(await page.evaluate(() => localStorage.getItem('tidewell.update.seen')), '0.5.0');
  // one line of notes: the summary alone
  assert.equal(await page.textContent('dialog.update-dialog .update-summary'), 'Faster scans');
  assert.equal(await page.$('dialog.update-dialog .change-list'), null);
  assert.equal(await page.evaluate(() => document.activeElement.textContent), en('update.download'));
  // an "available" event while the dialog is open only updates the pill
  await page.evaluate(() =>
    window.__fake.emitModule('app.update', 'available', {
      version: '0.5.1',
      url: 'https://tidewell.app/d',
      notes: { en: 'x' },
    }),
  );
  assert.equal(await page.$$eval('dialog.update-dialog', (d) => d.length), 1);
  assert.equal(await page.textContent('#update-pill .pill-text'), 'New: 0.5.1');
  await page.keyboard.press('Escape');
  await page.waitForSelector('dialog.update-dialog', { state: 'detached' });

  // The next start of the page: the pill, but no dialog for the same version.
  await page.reload();
  await ready(page);
  await page.waitForSelector('#update-pill:not([hidden])');
  assert.equal(await page.$('dialog.update-dialog'), null);
  // The pill and "navigate" with "update" open it on demand.
  await page.click('#update-pill');
  await page.waitForSelector('dialog.update-dialog');
  await page.click('dialog.update-dialog .btn:not(.primary)');
  await page.waitForSelector('dialog.update-dialog', { state: 'detached' });
  await page.evaluate(() => window.__fake.emit('navigate', 'update'));
  await page.waitForSelector('dialog.update-dialog');
  await page.click('dialog.update-dialog .btn.primary');
  await page.waitForSelector('dialog.update-dialog', { state: 'detached' });
  const opened = (await ctx.calls('open_website')).map((c) => c.args.url);
  assert.deepEqual(opened, ['https://tidewell.app/download/0.5.0']);
  await ctx.close();
});

test('seven lines: the summary, five changes and the other two folded away, all as text', async () => {
  const notes = {
    en: 'Summary line\n<b>one</b>\ntwo\nthree\n<img src=x onerror="window.__pwned=1">\nfive\nsix\nseven',
    ja: '要約\n一',
  };
  const ctx = await open({ replies: status(release('0.6.0', notes)) });
  const page = ctx.page;
  await page.waitForSelector('dialog.update-dialog');
  assert.equal(await page.textContent('dialog.update-dialog .update-summary'), 'Summary line');
  const shown = await page.$$eval('dialog.update-dialog > .change-list li', (l) => l.map((li) => li.textContent));
  assert.deepEqual(shown, ['<b>one</b>', 'two', 'three', '<img src=x onerror="window.__pwned=1">', 'five']);
  assert.match(await page.textContent('dialog.update-dialog details summary'), /(^|\D)2(\D|$)/);
  const folded = await page.$$eval('dialog.update-dialog details li', (l) => l.map((li) => li.textContent));
  assert.deepEqual(folded, ['six', 'seven']);
  assert.equal(await page.$('dialog.update-dialog img, dialog.update-dialog b'), null);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  await ctx.close();
});

test('the outcome of a check: up to date and failed show a toast; available opens the dialog', async () => {
  // On a paused clock: a toast goes after five seconds, which a busy machine
  // can spend before the test reads it.
  const ctx = await open({ clock: true, replies: status(null) });
  const page = ctx.page;
  assert.equal(await page.isHidden('#update-pill'), true);
  await page.evaluate(() => window.__fake.emitModule('app.update', 'result', { state: 'up_to_date', version: '0.4.0' }));
  await page.waitForSelector('.toast');
  assert.equal(await page.textContent('.toast'), en('update.up_to_date', { version: '0.4.0' }));
  await page.evaluate(() =>
    window.__fake.emitModule('app.update', 'result', {
      state: 'failed',
      error: { key: 'error.web.open_failed', params: { detail: 'offline' } },
    }),
  );
  await page.waitForSelector('.toast >> text=Could not open the page: offline');
  assert.equal(await page.$('.toast.error'), null);
  await page.evaluate(() => {
    const r = { version: '0.7.0', url: 'https://tidewell.app/d', notes: { en: 'New' } };
    window.__fake.emitModule('app.update', 'available', r);
    window.__fake.emitModule('app.update', 'result', { state: 'available', release: r });
  });
  await page.waitForSelector('dialog.update-dialog');
  assert.equal(await page.$$eval('dialog.update-dialog', (d) => d.length), 1);
  assert.equal(await page.textContent('dialog.update-dialog h2'), en('update.available', { version: '0.7.0' }));
  await ctx.close();
});

test('a failing status call is ignored', async () => {
  const ctx = await open({ errors: { 'module_call app.update status': { key: 'error.module.not_running', params: { id: 'app.update' } } } });
  assert.equal(await ctx.page.isHidden('#update-pill'), true);
  assert.equal(await ctx.page.isHidden('#error-banner'), true);
  await ctx.close();
});
