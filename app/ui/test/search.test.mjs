// The search tab: typing with its debounce and input methods, scopes, and
// early and out-of-order results.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, shutdown, en } from './harness.mjs';
import { SEARCH, TWO_DISKS, openSearch, hit } from './fixtures/search.mjs';

before(launch);
after(shutdown);

test('typing starts one search 200 ms after the last letter, never while an input method composes', async (t) => {
  await t.test('letters typed quickly give one search with the query as typed', async () => {
    const ctx = await openSearch();
    await ctx.page.keyboard.type('rep');
    await ctx.page.clock.runFor(199);
    assert.deepEqual(await ctx.searches(), []);
    await ctx.page.clock.runFor(1);
    await ctx.page.waitForSelector('.search-status');
    assert.deepEqual(await ctx.searches(), [{ query: 'rep', contents: false, scope: 'all' }]);
    assert.equal(await ctx.page.textContent('.search-status'), en('search.searching'));
    await ctx.close();
  });

  await t.test('composition starts nothing until it ends', async () => {
    const ctx = await openSearch();
    const cdp = await ctx.page.context().newCDPSession(ctx.page);
    await cdp.send('Input.imeSetComposition', { text: 'に', selectionStart: 1, selectionEnd: 1 });
    await cdp.send('Input.imeSetComposition', { text: 'にほ', selectionStart: 2, selectionEnd: 2 });
    await ctx.page.clock.runFor(1000);
    assert.deepEqual(await ctx.searches(), []);
    await cdp.send('Input.insertText', { text: '日本' });
    await ctx.page.clock.runFor(200);
    await ctx.page.waitForSelector('.search-status');
    assert.deepEqual(await ctx.searches(), [{ query: '日本', contents: false, scope: 'all' }]);
    await ctx.close();
  });

  await t.test('an empty or all-space query shows the hint and calls nothing; odd text goes as typed', async () => {
    const ctx = await openSearch({ errors: { [SEARCH]: { key: 'error.search.failed', params: { detail: 'bad query' } } } });
    await ctx.page.keyboard.type('   ');
    await ctx.page.clock.runFor(300);
    assert.deepEqual(await ctx.searches(), []);
    assert.equal(await ctx.page.textContent('.search-hint'), en('search.hint'));
    const odd = ` "a*b?" \\x ${'z'.repeat(2000)}\u0000`;
    await ctx.page.fill('.search-field', odd);
    await ctx.page.clock.runFor(200);
    await ctx.page.waitForSelector('.search-error');
    assert.deepEqual(await ctx.searches(), [{ query: odd, contents: false, scope: 'all' }]);
    assert.match(await ctx.page.textContent('.search-error'), /bad query/);
    await ctx.close();
  });
});

test('the scope list follows the places and runs the search on a change', async (t) => {
  await t.test('one disk gives no disk entries, two give both', async () => {
    const one = await openSearch();
    await one.page.waitForSelector('.scope-list option[value="choose"]', { state: 'attached' });
    assert.deepEqual(await one.page.$$eval('.scope-list option', (o) => o.map((x) => x.value)), ['all', 'home', 'choose']);
    await one.close();
    const two = await openSearch({ replies: { 'module_call search.files places': TWO_DISKS } });
    await two.page.waitForSelector('.scope-list option[value="usb"]', { state: 'attached' });
    assert.deepEqual(await two.texts('.scope-list option'), [
      en('search.scope.all'),
      en('disk.target.startup_disk'),
      'Photos',
      en('search.scope.home'),
      en('disk.choose_folder'),
    ]);
    await two.close();
  });

  await t.test('a chosen folder is added, selected and searched at once', async () => {
    const ctx = await openSearch();
    await ctx.page.keyboard.type('notes');
    await ctx.page.clock.runFor(200);
    await ctx.page.waitForSelector('.scope-list option[value="choose"]', { state: 'attached' });
    await ctx.page.selectOption('.scope-list', 'choose');
    assert.equal(await ctx.page.inputValue('.scope-list'), 'all');
    await ctx.emit('folder_chosen', { folder: null });
    await ctx.emit('folder_chosen', { folder: { name: 'Projects', root: '/home/me/Projects' } });
    await ctx.page.waitForSelector('.scope-list option[value="folder"]', { state: 'attached' });
    assert.equal(await ctx.page.inputValue('.scope-list'), 'folder');
    assert.equal(await ctx.page.getAttribute('.scope-list option[value="folder"]', 'title'), '/home/me/Projects');
    const calls = await ctx.calls('module_call');
    assert.deepEqual(
      calls.filter((c) => c.args.method === 'choose_folder').map((c) => c.args.args),
      [{ title: en('search.choose_folder_title') }],
    );
    assert.deepEqual((await ctx.searches()).map((a) => a.scope), ['all', 'folder']);
    await ctx.page.click('.search-toolbar .switch');
    assert.deepEqual((await ctx.searches()).at(-1), { query: 'notes', contents: true, scope: 'folder' });
    await ctx.close();
  });

  await t.test('a failing places call keeps the last places', async () => {
    const ctx = await openSearch({ replies: { 'module_call search.files places': TWO_DISKS } });
    await ctx.page.waitForSelector('.scope-list option[value="usb"]', { state: 'attached' });
    await ctx.page.evaluate(() => window.__fake.fail('module_call search.files places', 'gone'));
    await ctx.page.click('#tab-disk');
    await ctx.page.click('#tab-search');
    await ctx.page.waitForSelector('.search-field:focus');
    assert.equal(await ctx.page.$$eval('.scope-list option', (o) => o.length), 5);
    await ctx.close();
  });
});

test('results reach the list only for the latest search', async (t) => {
  await t.test('results that come before the reply are applied when it comes', async () => {
    const ctx = await openSearch({ gated: [SEARCH], replies: { [SEARCH]: { id: 7 } } });
    await ctx.page.keyboard.type('rep');
    await ctx.page.clock.runFor(200);
    await ctx.page.waitForFunction((k) => window.__fake.waiting(k) === 1, SEARCH);
    await ctx.emit('results', { id: 7, hits: [hit('report.txt')], more: false, reading: false });
    assert.equal(await ctx.page.$('.hit-row'), null);
    await ctx.page.evaluate((k) => window.__fake.open(k), SEARCH);
    await ctx.page.waitForSelector('.hit-row');
    assert.deepEqual(await ctx.texts('.hit-name'), ['report.txt']);
    assert.equal(await ctx.page.textContent('.search-count'), '1 found');
    await ctx.close();
  });

  await t.test('results and reading that come after the field was emptied stay out', async () => {
    const ctx = await openSearch();
    await ctx.page.keyboard.type('rep');
    await ctx.page.clock.runFor(200);
    await ctx.page.waitForSelector('.search-status');
    await ctx.page.fill('.search-field', '');
    await ctx.page.clock.runFor(200);
    await ctx.page.waitForSelector('.search-hint');
    await ctx.emit('results', { id: 1, hits: [hit('report.txt')], more: false, reading: true });
    await ctx.emit('reading', { id: 1, added: [hit('late.txt')], more: false, done: true, read: 1 });
    await ctx.page.evaluate(() => 0);
    assert.equal(await ctx.page.$('.hit-row'), null);
    assert.equal(await ctx.page.$('.search-count'), null);
    assert.equal(await ctx.page.textContent('.search-hint'), en('search.hint'));
    await ctx.close();
  });

  await t.test('a ninth early result drops the oldest', async () => {
    const ctx = await openSearch({ gated: [SEARCH], replies: { [SEARCH]: { id: 1 } } });
    await ctx.page.keyboard.type('a');
    await ctx.page.clock.runFor(200);
    await ctx.page.waitForFunction((k) => window.__fake.waiting(k) === 1, SEARCH);
    for (let id = 1; id <= 9; id += 1) await ctx.emit('results', { id, hits: [hit(`r${id}`)], more: false });
    await ctx.page.evaluate((k) => window.__fake.open(k), SEARCH);
    // The reply is taken in microtasks, all done before the next evaluation.
    await ctx.page.evaluate(() => 0);
    assert.equal(await ctx.page.$('.hit-row'), null);
    assert.equal(await ctx.page.textContent('.search-status'), en('search.searching'));
    await ctx.emit('results', { id: 1, hits: [hit('again')], more: false });
    assert.deepEqual(await ctx.texts('.hit-name'), ['again']);
    await ctx.close();
  });

  await t.test('an older reply landing after a newer one does not bring its results back', async () => {
    const ctx = await openSearch({ gated: [SEARCH], replies: { [SEARCH]: { __sequence: [{ id: 1 }, { id: 2 }] } } });
    await ctx.page.keyboard.type('a');
    await ctx.page.clock.runFor(200);
    await ctx.page.keyboard.type('b');
    await ctx.page.clock.runFor(200);
    await ctx.page.waitForFunction((k) => window.__fake.waiting(k) === 2, SEARCH);
    await ctx.page.evaluate((k) => window.__fake.release(k, { newest: true }), SEARCH);
    await ctx.emit('results', { id: 2, hits: [hit('ab.txt')], more: false });
    await ctx.page.waitForSelector('.hit-row');
    await ctx.page.evaluate((k) => window.__fake.release(k), SEARCH);
    await ctx.page.waitForFunction((k) => window.__fake.waiting(k) === 0, SEARCH);
    await ctx.emit('results', { id: 1, hits: [hit('a.txt'), hit('a2.txt')], more: false });
    await ctx.emit('results', { id: 2, hits: [hit('ab.txt')], more: false });
    assert.deepEqual(await ctx.texts('.hit-name'), ['ab.txt']);
    await ctx.close();
  });

  await t.test('an error, no hits, many hits and names that look like markup', async () => {
    const ctx = await openSearch();
    await ctx.page.keyboard.type('x');
    await ctx.page.clock.runFor(200);
    await ctx.page.waitForSelector('.search-status');
    await ctx.emit('results', { id: 1, hits: [], more: false });
    await ctx.page.waitForSelector('.search-none');
    assert.match(await ctx.page.textContent('.search-none'), new RegExp(en('search.none')));
    const many = Array.from({ length: 300 }, (_, i) => hit(`f${i}`, { size: null, modified: null }));
    many[0] = hit('<img src=x onerror="window.__pwned=1">', { is_dir: true });
    await ctx.emit('results', { id: 1, hits: many, more: true });
    await ctx.page.waitForSelector('.hit-row');
    assert.equal(await ctx.page.$$eval('.hit-row', (r) => r.length), 300);
    assert.equal(await ctx.page.textContent('.search-count'), 'First 300 shown; there are more. Add a word to narrow it down.');
    assert.equal((await ctx.texts('.hit-name'))[0], '📁 <img src=x onerror="window.__pwned=1">');
    assert.equal(await ctx.page.evaluate(() => window.__pwned), undefined);
    await ctx.emit('results', { id: 1, hits: [hit('kept.txt')], more: false, error: { key: 'error.search.failed', params: { detail: 'index busy' } } });
    await ctx.page.waitForSelector('.search-error');
    assert.match(await ctx.page.textContent('.search-error'), /index busy/);
    assert.deepEqual(await ctx.texts('.hit-name'), ['kept.txt']);
    await ctx.close();
  });
});
