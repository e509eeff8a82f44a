// The quick panel page: typing with its 120 ms pause, results that come early
// or for an older search, rows built from text, keys, the window commands it
// sends, and hiding during a content search.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, shutdown, openPage, ready, en } from './harness.mjs';
import { hit } from './fixtures/search.mjs';

before(launch);
after(shutdown);

const SEARCH = 'module_call search.files search';

async function openQuick(options = {}) {
  const ctx = await openPage('quick.html', {
    clock: true,
    ...options,
    replies: { [SEARCH]: { id: 1 }, ...(options.replies ?? {}) },
  });
  await ready(ctx.page);
  await ctx.page.waitForSelector('#query:focus');
  const searches = async () =>
    (await ctx.calls('module_call')).filter((c) => c.args.method === 'search').map((c) => c.args.args);
  const commandCalls = async (name) => (await ctx.calls(name)).map((c) => c.args);
  const emit = (name, payload) =>
    ctx.page.evaluate(([n, p]) => window.__fake.emitModule('search.files', n, p), [name, payload]);
  const event = (name, payload) => ctx.page.evaluate(([n, p]) => window.__fake.emit(n, p), [name, payload]);
  const names = () => ctx.page.$$eval('.qs-row .qs-name', (nodes) => nodes.map((n) => n.textContent));
  const type = async (text) => {
    await ctx.page.keyboard.type(text);
    await ctx.page.clock.runFor(120);
  };
  return { ...ctx, searches, commandCalls, emit, event, names, type };
}

test('typing starts one search 120 ms after the last key', async () => {
  const ctx = await openQuick();
  await ctx.page.keyboard.type('rep');
  await ctx.page.clock.runFor(119);
  assert.deepEqual(await ctx.searches(), []);
  await ctx.page.clock.runFor(1);
  await ctx.page.waitForFunction(() => window.__fake.calls('module_call').some((c) => c.args.method === 'search'));
  assert.deepEqual(await ctx.searches(), [{ query: 'rep', contents: false }]);
  assert.deepEqual(ctx.errors, []);
  assert.deepEqual(await ctx.violations(), []);
  await ctx.close();
});

test('only the reply of the last search started names the results shown', async (t) => {
  await t.test('results that come before their reply are shown when it arrives', async () => {
    const ctx = await openQuick({ gated: [SEARCH], replies: { [SEARCH]: { id: 7 } } });
    await ctx.type('a');
    await ctx.emit('results', { id: 7, hits: [hit('alpha.txt')], more: false });
    assert.deepEqual(await ctx.names(), []);
    await ctx.page.evaluate((k) => window.__fake.open(k), SEARCH);
    await ctx.page.waitForSelector('.qs-row');
    assert.deepEqual(await ctx.names(), ['alpha.txt']);
    await ctx.close();
  });

  await t.test('a slower reply of an older search does not take over', async () => {
    const ctx = await openQuick({ gated: [SEARCH], replies: { [SEARCH]: { __sequence: [{ id: 1 }, { id: 2 }] } } });
    await ctx.type('o');
    await ctx.type('n');
    // Both results are known early; the newer reply comes first, then the old one.
    await ctx.emit('results', { id: 1, hits: [hit('old.txt')] });
    await ctx.emit('results', { id: 2, hits: [hit('on.txt')] });
    await ctx.page.evaluate((k) => window.__fake.release(k, { newest: true }), SEARCH);
    await ctx.page.waitForSelector('.qs-row');
    await ctx.page.evaluate((k) => window.__fake.release(k), SEARCH);
    await ctx.page.evaluate(() => Promise.resolve());
    await ctx.page.clock.runFor(1);
    assert.deepEqual(await ctx.names(), ['on.txt']);
    await ctx.emit('results', { id: 1, hits: [hit('old.txt')] });
    assert.deepEqual(await ctx.names(), ['on.txt']);
    await ctx.close();
  });

  await t.test('Escape after the reply and before the results leaves the emptied list empty', async () => {
    const ctx = await openQuick();
    await ctx.type('rep');
    await ctx.page.waitForFunction(() => window.__fake.calls('module_call').some((c) => c.args.method === 'search'));
    await ctx.page.evaluate(() => Promise.resolve());
    await ctx.page.keyboard.press('Escape');
    assert.equal(await ctx.page.inputValue('#query'), '');
    await ctx.emit('results', { id: 1, hits: [hit('report.txt'), hit('reports.md')], more: false });
    await ctx.page.clock.runFor(1);
    assert.deepEqual(await ctx.names(), []);
    assert.equal(await ctx.page.isHidden('#foot'), true);
    await ctx.close();
  });

  await t.test('of nine early results only the last eight are kept', async () => {
    const ctx = await openQuick({ gated: [SEARCH], replies: { [SEARCH]: { id: 1 } } });
    await ctx.type('x');
    for (let id = 1; id <= 9; id += 1) await ctx.emit('results', { id, hits: [hit(`r${id}.txt`)] });
    await ctx.page.evaluate((k) => window.__fake.open(k), SEARCH);
    await ctx.page.evaluate(() => Promise.resolve());
    await ctx.page.clock.runFor(1);
    assert.deepEqual(await ctx.names(), []);
    await ctx.close();
  });
});

// The module says "indexing" {id} when a search waits for the first index to
// be built; the news may come before the reply that names the search, or
// after a newer search began.
test('the first-time text belongs to the search the module named', async (t) => {
  const message = (ctx) => ctx.page.$eval('#empty', (n) => (n.hidden ? '' : n.textContent));
  const start = () => openQuick({ gated: [SEARCH], replies: { [SEARCH]: { __sequence: [{ id: 1 }, { id: 2 }, { id: 3 }] } } });
  const reply = (ctx) => ctx.page.evaluate((k) => window.__fake.release(k), SEARCH);

  await t.test('news that comes before the reply shows once the reply names its search', async () => {
    const ctx = await start();
    await ctx.type('a');
    await ctx.emit('indexing', { id: 1 });
    await reply(ctx);
    assert.equal(await message(ctx), en('quick.indexing'));
    await ctx.emit('results', { id: 1, hits: [hit('a.txt')] });
    assert.equal(await message(ctx), '');
    await ctx.close();
  });

  await t.test('neither a late "indexing" of an older search nor a new search or an emptied field shows it', async () => {
    const ctx = await start();
    await ctx.type('a');
    await reply(ctx);
    await ctx.emit('indexing', { id: 1 });
    assert.equal(await message(ctx), en('quick.indexing'));
    // A new search, its reply still to come, then come.
    await ctx.type('b');
    assert.equal(await message(ctx), '');
    await ctx.emit('indexing', { id: 1 });
    assert.equal(await message(ctx), '');
    await reply(ctx);
    assert.equal(await message(ctx), '');
    await ctx.emit('indexing', { id: 1 });
    assert.equal(await message(ctx), '');
    await ctx.emit('indexing', { id: 2 });
    assert.equal(await message(ctx), en('quick.indexing'));
    // An emptied field, then a search answered from the index.
    await ctx.page.keyboard.press('Escape');
    await ctx.type('c');
    await reply(ctx);
    assert.equal(await message(ctx), '');
    await ctx.close();
  });
});

test('rows are built from text: the match in bold, kinds, folders shortened by code points', async () => {
  const ctx = await openQuick();
  await ctx.type('rep');
  const longFolder = `/home/me/${'😀'.repeat(40)}/${'d'.repeat(60)}`;
  await ctx.emit('results', {
    id: 1,
    hits: [
      hit('<img src=x onerror=alert(1)>REPort.md'),
      hit('Tools.app', { is_dir: true }),
      hit('notes'),
      hit('Photos', { is_dir: true, folder: longFolder, size: null, modified: 0 }),
    ],
  });
  await ctx.page.waitForSelector('.qs-row');
  const rows = await ctx.page.$$eval('.qs-row', (nodes) =>
    nodes.map((n) => ({
      kind: n.dataset.kind,
      bold: n.querySelector('.qs-name b')?.textContent ?? null,
      images: n.querySelectorAll('img').length,
      folder: n.querySelector('.qs-folder').textContent,
      meta: n.querySelector('.qs-meta').textContent,
    })),
  );
  assert.equal(rows[0].bold, 'REP');
  assert.equal(rows[0].images, 0);
  assert.equal(rows[0].kind, 'doc');
  assert.equal(rows[1].kind, 'app');
  assert.equal(rows[2].kind, 'file');
  assert.equal(rows[3].kind, 'folder');
  assert.equal(rows[3].meta, '');
  const points = Array.from(longFolder);
  assert.equal(rows[3].folder, `${points.slice(0, 26).join('')}…${points.slice(-37).join('')}`);
  assert.ok(!/[\uD800-\uDFFF]/.test(rows[3].folder.replace(/[\uD800-\uDBFF][\uDC00-\uDFFF]/g, '')));
  await ctx.close();
});

test('keys: arrows wrap, Space types unless a row was picked and then toggles the preview, Enter opens, Escape closes the preview, clears, then hides', async () => {
  const ctx = await openQuick({ replies: { 'module_call search.files open': null } });
  await ctx.type('a');
  await ctx.emit('results', { id: 1, hits: [hit('a1'), hit('a2'), hit('a3')] });
  await ctx.page.waitForSelector('.qs-row');
  await ctx.page.keyboard.press('Space');
  assert.equal(await ctx.page.inputValue('#query'), 'a ');
  await ctx.page.keyboard.press('Backspace');
  await ctx.page.clock.runFor(120);
  await ctx.emit('results', { id: 1, hits: [hit('a1'), hit('a2'), hit('a3')] });
  await ctx.page.keyboard.press('ArrowUp');
  assert.equal(await ctx.page.textContent('.qs-row.on .qs-name'), 'a3');
  await ctx.page.keyboard.press('Space');
  assert.equal(await ctx.page.inputValue('#query'), 'a');
  assert.deepEqual(await ctx.commandCalls('quick_hold'), [{ on: true }]);
  // The panel keeps the keyboard while the preview shows: Space closes it,
  // and Escape closes it before it clears the field.
  await ctx.page.keyboard.press('Space');
  assert.equal((await ctx.commandCalls('peek_close')).length, 1);
  await ctx.page.keyboard.press('Space');
  await ctx.page.keyboard.press('Escape');
  assert.equal((await ctx.commandCalls('peek_close')).length, 2);
  assert.equal(await ctx.page.inputValue('#query'), 'a');
  const previews = (await ctx.calls('module_call')).filter((c) => c.args.method === 'preview').map((c) => c.args.args);
  assert.deepEqual(previews, [{ path: '/home/me/a3' }, { path: '/home/me/a3' }]);

  await ctx.page.keyboard.press('Enter');
  await ctx.page.waitForFunction(() => window.__fake.calls('quick_hide').length === 1);
  const opened = (await ctx.calls('module_call')).filter((c) => c.args.method === 'open').map((c) => c.args.args);
  assert.deepEqual(opened, [{ path: '/home/me/a3' }]);

  await ctx.page.keyboard.press('Escape');
  assert.equal(await ctx.page.inputValue('#query'), '');
  assert.equal(await ctx.page.$$eval('.qs-row', (n) => n.length), 0);
  assert.equal(await ctx.page.isHidden('#foot'), true);
  await ctx.page.keyboard.press('Escape');
  await ctx.page.waitForFunction(() => window.__fake.calls('quick_hide').length === 2);
  await ctx.close();
});

test('nothing found offers a content search; a failed search shows its error', async () => {
  const ctx = await openQuick();
  await ctx.type('zz');
  await ctx.emit('results', { id: 1, hits: [] });
  await ctx.page.waitForSelector('.qs-none');
  assert.equal(await ctx.page.textContent('.qs-none'), en('quick.none', { query: 'zz' }).replace('{query}', 'zz'));
  await ctx.page.keyboard.press('Tab');
  await ctx.page.clock.runFor(120);
  assert.deepEqual((await ctx.searches()).at(-1), { query: 'zz', contents: true });
  assert.equal(await ctx.page.evaluate(() => localStorage.getItem('tidewell.quick.contents')), '1');
  await ctx.close();

  const failing = await openQuick({ errors: { [SEARCH]: { key: 'error.search.failed', params: { detail: 'no index' } } } });
  await failing.type('q');
  await failing.page.waitForSelector('.qs-error');
  assert.match(await failing.page.textContent('.qs-error'), /no index/);
  await failing.close();
});

test('the window follows the panel: resize only on change, the menu texts, the menu answer', async () => {
  const ctx = await openQuick({ replies: { 'module_call search.files reveal': null } });
  // The size goes out on the next frame.
  await ctx.page.clock.runFor(16);
  const first = await ctx.commandCalls('quick_resize');
  assert.ok(first.length >= 1);
  assert.equal(first.at(-1).height, 64);
  await ctx.type('a');
  await ctx.emit('results', { id: 1, hits: [hit('a1'), hit('a2')] });
  await ctx.page.waitForSelector('.qs-row');
  await ctx.page.clock.runFor(50);
  const heights = (await ctx.commandCalls('quick_resize')).map((a) => a.height);
  assert.ok(heights.at(-1) > 64);
  assert.equal(new Set(heights).size, heights.length);

  await ctx.page.click('.qs-row:nth-child(2)', { button: 'right' });
  assert.deepEqual(await ctx.commandCalls('quick_menu'), [
    { open: en('menu.open'), reveal: en('disk.reveal.macos'), preview: en('menu.preview.macos'), copyPath: en('menu.copy_path') },
  ]);
  await ctx.event('quick-menu', 'reveal');
  await ctx.page.waitForFunction(() => window.__fake.calls('quick_hide').length === 1);
  const revealed = (await ctx.calls('module_call')).filter((c) => c.args.method === 'reveal').map((c) => c.args.args);
  assert.deepEqual(revealed, [{ path: '/home/me/a2' }]);
  await ctx.close();
});

test('hiding during a content search stops the reading and showing searches again', async () => {
  const ctx = await openQuick({ storage: { 'tidewell.quick.contents': '1' } });
  await ctx.type('words');
  await ctx.emit('results', { id: 1, hits: [], reading: true });
  await ctx.emit('reading', { id: 1, added: [hit('found.txt')], more: false, done: false, read: 10 });
  await ctx.emit('reading', { id: 99, added: [hit('stray.txt')], done: false, read: 1 });
  await ctx.page.waitForSelector('.qs-row');
  assert.deepEqual(await ctx.names(), ['found.txt']);
  await ctx.event('quick-hide', null);
  const stops = (await ctx.calls('module_call')).filter((c) => c.args.method === 'stop_reading');
  assert.equal(stops.length, 1);
  await ctx.event('quick-show', null);
  await ctx.page.clock.runFor(120);
  await ctx.page.waitForFunction(
    () => window.__fake.calls('module_call').filter((c) => c.args.method === 'search').length === 2,
  );
  assert.deepEqual((await ctx.searches()).at(-1), { query: 'words', contents: true });
  await ctx.close();
});

test('the preview keeps to the selected hit: new results move it to the first, and a close told late ends no newer preview', async (t) => {
  const previews = async (ctx) =>
    (await ctx.calls('module_call')).filter((c) => c.args.method === 'preview').map((c) => c.args.args.path);
  const start = async (options) => {
    const ctx = await openQuick(options);
    await ctx.type('a');
    await ctx.emit('results', { id: 1, hits: [hit('a1'), hit('a2'), hit('a3')] });
    await ctx.page.waitForSelector('.qs-row');
    await ctx.page.keyboard.press('ArrowDown');
    await ctx.page.keyboard.press('Space');
    return ctx;
  };

  await t.test('results that replace the list show their first hit, and Down the next', async () => {
    const ctx = await start();
    await ctx.emit('results', { id: 1, hits: [hit('b1'), hit('b2')] });
    await ctx.page.keyboard.press('ArrowDown');
    assert.equal(await ctx.page.textContent('.qs-row.on .qs-name'), 'b2');
    assert.deepEqual(await previews(ctx), ['/home/me/a2', '/home/me/b1', '/home/me/b2']);
    await ctx.close();
  });

  await t.test("the module's late close of an earlier preview", async () => {
    const ctx = await start();
    await ctx.page.keyboard.press('Space');  // closes a2
    await ctx.page.keyboard.press('Space');  // opens it again before the close is told
    await ctx.emit('preview_closed', {});
    await ctx.page.keyboard.press('ArrowDown');
    assert.deepEqual(await previews(ctx), ['/home/me/a2', '/home/me/a2', '/home/me/a3']);
    assert.deepEqual(await ctx.commandCalls('quick_hold'), [{ on: true }, { on: true }, { on: true }]);
    // Escape closes the preview shown, and the closes of both openings
    // release the hold.
    await ctx.page.keyboard.press('Escape');
    assert.equal((await ctx.commandCalls('peek_close')).length, 2);
    assert.equal(await ctx.page.inputValue('#query'), 'a');
    await ctx.emit('preview_closed', {});
    await ctx.emit('preview_closed', {});
    assert.deepEqual((await ctx.commandCalls('quick_hold')).at(-1), { on: false });
    await ctx.close();
  });

  await t.test('the "peek-closed" of a close the page asked for, told after a newer opening', async () => {
    const ctx = await start({ gated: ['peek_close'] });
    await ctx.page.keyboard.press('Space');
    await ctx.page.keyboard.press('Space');
    await ctx.event('peek-closed', null);
    await ctx.page.evaluate(() => window.__fake.open('peek_close'));
    await ctx.page.keyboard.press('Escape');
    assert.equal((await ctx.commandCalls('peek_close')).length, 2);
    assert.equal(await ctx.page.inputValue('#query'), 'a');
    // One the page did not ask for (the panel hid, the window was closed)
    // ends the preview.
    await ctx.page.keyboard.press('Space');
    await ctx.event('peek-closed', null);
    await ctx.page.keyboard.press('Escape');
    assert.equal(await ctx.page.inputValue('#query'), '');
    assert.equal((await ctx.commandCalls('peek_close')).length, 2);
    await ctx.close();
  });
});

// Without a compositor ("?solid") a see-through pixel shows black: from its
// first paint, before the application has answered, the page is opaque and
// square, in the colours its window shows before the page loads.
test('the solid look is opaque and square from the first paint', async () => {
  const cases = [
    { query: '?solid', theme: 'light', background: 'rgb(246, 241, 233)', radius: '0px' },
    { query: '?solid', theme: 'dark', background: 'rgb(38, 38, 40)', radius: '0px' },
    { query: '', theme: 'light', background: 'rgba(0, 0, 0, 0)', radius: '16px' },
  ];
  for (const c of cases) {
    const ctx = await openPage('quick.html', { query: c.query, theme: c.theme, gated: ['app_info'] });
    await ctx.page.waitForSelector('.qs');
    const look = await ctx.page.evaluate(() => ({
      html: getComputedStyle(document.documentElement).backgroundColor,
      body: getComputedStyle(document.body).backgroundColor,
      radius: getComputedStyle(document.querySelector('.qs')).borderTopLeftRadius,
    }));
    assert.deepEqual(look, { html: c.background, body: c.background, radius: c.radius }, JSON.stringify(c));
    assert.deepEqual((await ctx.calls()).map((call) => call.command), ['app_info']);
    await ctx.close();
  }
});
