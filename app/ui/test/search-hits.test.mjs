// The search tab's hits: a content search reading as it goes, and acting on
// hits from the result list.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, shutdown, en } from './harness.mjs';
import { SEARCH, openSearch, hit } from './fixtures/search.mjs';

before(launch);
after(shutdown);

test('a content search shows the hits it reads as they come, and stops reading when asked', async (t) => {
  const stops = async (ctx) =>
    (await ctx.calls('module_call')).filter((c) => c.args.method === 'stop_reading').length;

  await t.test('hits are appended, the count tells the reading, an older search is ignored', async () => {
    const ctx = await openSearch({ gated: [SEARCH] });
    await ctx.page.keyboard.type('budget');
    await ctx.page.clock.runFor(200);
    await ctx.page.waitForFunction((k) => window.__fake.waiting(k) === 1, SEARCH);
    // Both may come before the reply.
    await ctx.emit('results', { id: 1, hits: [], more: false, reading: true });
    await ctx.emit('reading', { id: 1, added: [], more: false, done: false, read: 12 });
    await ctx.page.evaluate((k) => window.__fake.open(k), SEARCH);
    await ctx.page.waitForSelector('.search-status');
    assert.equal(await ctx.page.textContent('.search-status'), en('search.reading').replace('{count, number}', '12'));
    await ctx.emit('reading', { id: 1, added: [hit('minutes.md')], more: false, done: false, read: 40 });
    await ctx.emit('reading', { id: 0, added: [hit('stale.md')], more: false, done: false, read: 1 });
    await ctx.emit('reading', { id: 1, added: [hit('plan.txt')], more: false, done: true, read: 57 });
    await ctx.page.waitForFunction(() => document.querySelectorAll('.hit-row').length === 2);
    assert.deepEqual(await ctx.texts('.hit-name'), ['minutes.md', 'plan.txt']);
    assert.match(await ctx.page.textContent('.search-count'), /2 found · .*57/);
    assert.equal(await stops(ctx), 0, 'a finished reading is not stopped');
    await ctx.close();
  });

  await t.test('emptying the field or leaving the tab stops the reading', async () => {
    const ctx = await openSearch();
    await ctx.page.keyboard.type('budget');
    await ctx.page.clock.runFor(200);
    await ctx.page.waitForSelector('.search-status');
    await ctx.emit('results', { id: 1, hits: [hit('budget.txt')], more: false, reading: true });
    await ctx.page.waitForSelector('.hit-row');
    await ctx.page.fill('.search-field', '');
    await ctx.page.clock.runFor(200);
    await ctx.page.waitForSelector('.search-hint');
    assert.equal(await stops(ctx), 1);

    await ctx.page.keyboard.type('plan');
    await ctx.page.clock.runFor(200);
    await ctx.emit('results', { id: 1, hits: [], more: false, reading: true });
    await ctx.page.waitForSelector('.search-status');
    await ctx.page.click('#tab-disk');
    await ctx.page.waitForFunction(
      () => window.__fake.calls('module_call').filter((c) => c.args.method === 'stop_reading').length === 2,
    );
    await ctx.close();
  });
});

test('acting on hits', async (t) => {
  const withHits = async (options) => {
    const ctx = await openSearch(options);
    await ctx.page.keyboard.type('a');
    await ctx.page.clock.runFor(200);
    await ctx.page.waitForSelector('.search-status');
    await ctx.emit('results', { id: 1, hits: [hit('a.txt'), hit('b.txt'), hit('c.txt')], more: false });
    await ctx.page.waitForSelector('.hit-row');
    const acts = async () =>
      (await ctx.calls('module_call'))
        .filter((c) => ['open', 'reveal', 'preview'].includes(c.args.method))
        .map((c) => `${c.args.method} ${c.args.args.path}`);
    return { ...ctx, acts };
  };

  await t.test('Return in the field reveals the first hit, and with no hits does nothing', async () => {
    const ctx = await withHits();
    await ctx.page.focus('.search-field');
    await ctx.page.keyboard.press('Enter');
    await ctx.page.waitForFunction(() => window.__fake.calls('module_call').some((c) => c.args.method === 'reveal'));
    assert.deepEqual(await ctx.acts(), ['reveal /home/me/a.txt']);
    await ctx.emit('results', { id: 1, hits: [], more: false });
    await ctx.page.waitForSelector('.search-none');
    await ctx.page.focus('.search-field');
    await ctx.page.keyboard.press('Enter');
    assert.deepEqual(await ctx.acts(), ['reveal /home/me/a.txt']);
    await ctx.close();
  });

  await t.test('keys on a row preview, open and move; the selection survives a redraw', async () => {
    const ctx = await withHits();
    await ctx.page.click('.hit-row >> nth=0');
    await ctx.page.keyboard.press('ArrowDown');
    assert.equal(await ctx.page.evaluate(() => document.activeElement.dataset.path), '/home/me/b.txt');
    await ctx.page.keyboard.press(' ');
    await ctx.page.keyboard.press('Enter');
    await ctx.page.waitForFunction(() => window.__fake.calls('module_call').filter((c) => ['open', 'preview'].includes(c.args.method)).length === 2);
    assert.deepEqual(await ctx.acts(), ['preview /home/me/b.txt', 'open /home/me/b.txt']);
    await ctx.emit('results', { id: 1, hits: [hit('b.txt'), hit('d.txt')], more: false });
    await ctx.page.waitForSelector('.hit-row.selected');
    assert.deepEqual(await ctx.texts('.hit-row.selected .hit-name'), ['b.txt']);
    await ctx.emit('results', { id: 1, hits: [hit('d.txt')], more: false });
    await ctx.page.waitForFunction(() => document.querySelectorAll('.hit-row').length === 1);
    assert.equal(await ctx.page.$('.hit-row.selected'), null);
    await ctx.close();
  });

  await t.test('while a hit is previewed the list keeps the keys: the arrows move the preview, Space and Escape close it', async () => {
    const ctx = await withHits();
    const closes = async () => (await ctx.calls('peek_close')).length;
    await ctx.page.click('.hit-row >> nth=0');
    await ctx.page.keyboard.press(' ');
    await ctx.page.keyboard.press('ArrowDown');
    await ctx.page.keyboard.press('ArrowDown');
    await ctx.page.keyboard.press('ArrowUp');
    assert.equal(await ctx.page.evaluate(() => document.activeElement.dataset.path), '/home/me/b.txt');
    await ctx.page.keyboard.press(' ');
    assert.equal(await closes(), 1);
    // Closed, the arrows only move the selection.
    await ctx.page.keyboard.press('ArrowDown');
    await ctx.page.keyboard.press(' ');
    await ctx.page.keyboard.press('Escape');
    assert.equal(await closes(), 2);
    await ctx.page.keyboard.press('Escape');
    assert.equal(await closes(), 2);
    assert.deepEqual(await ctx.acts(), [
      'preview /home/me/a.txt',
      'preview /home/me/b.txt',
      'preview /home/me/c.txt',
      'preview /home/me/b.txt',
      'preview /home/me/c.txt',
    ]);

    // The desktop's previewer closed by the user: the module tells it, and
    // Space opens the preview again instead of closing it; so does a close of
    // the preview window that the page did not ask for.
    for (let i = 0; i < 5; i += 1) await ctx.emit('preview_closed', {});
    await ctx.page.keyboard.press(' ');
    await ctx.emit('preview_closed', {});
    await ctx.page.keyboard.press(' ');
    await ctx.page.evaluate(() => window.__fake.emit('peek-closed', null));
    await ctx.page.keyboard.press(' ');
    assert.equal(await closes(), 2);
    assert.deepEqual((await ctx.acts()).slice(5), Array(3).fill('preview /home/me/c.txt'));
    await ctx.close();
  });

  await t.test('the reveal link, the context menu and failures shown above the results', async () => {
    const notShown = { key: 'error.search.not_shown', params: {} };
    const ctx = await withHits({ errors: { 'module_call search.files open': notShown } });
    await ctx.page.click('.hit-row >> nth=2 >> .hit-reveal');
    await ctx.page.waitForFunction(() => window.__fake.calls('module_call').some((c) => c.args.method === 'reveal'));
    assert.deepEqual(await ctx.texts('.hit-row.selected .hit-name'), ['c.txt']);
    await ctx.page.click('.hit-row >> nth=1', { button: 'right' });
    assert.deepEqual(await ctx.texts('.context-menu .menu-label'), [
      en('menu.open'),
      en('disk.reveal.macos'),
      en('menu.preview.macos'),
      en('menu.copy_path'),
    ]);
    await ctx.page.click('.context-menu .menu-item >> nth=0');
    await ctx.page.waitForSelector('.search-error');
    assert.equal(await ctx.page.textContent('.search-error'), en('error.search.not_shown'));
    assert.deepEqual(await ctx.acts(), ['reveal /home/me/c.txt', 'open /home/me/b.txt']);
    await ctx.close();
  });
});
