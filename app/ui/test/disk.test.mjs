// The disk tab: start screen and scanning, the finished view with its list,
// opening folders (only the newest request applies), Trash and reveal, the
// snapshot changes, the largest files and the duplicates.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { launch, shutdown, openPage, ready, en } from './harness.mjs';
import { CHILDREN, CRUMBS, SUNBURST, TARGETS, doneReplies, file, summary } from './fixtures/disk.mjs';

before(launch);
after(shutdown);

const M = (method) => `module_call disk.usage ${method}`;

async function openDisk(options = {}) {
  const ctx = await openPage('index.html', { ...options, replies: { ...doneReplies(), ...(options.replies ?? {}) } });
  // With gated replies the start-up waits for the test to let them through.
  if (!options.gated) await ready(ctx.page);
  const diskCalls = async (method) =>
    (await ctx.calls('module_call')).filter((c) => c.args.id === 'disk.usage' && (!method || c.args.method === method)).map((c) => c.args.args ?? null);
  const emit = (name, payload) => ctx.page.evaluate(([n, p]) => window.__fake.emitModule('disk.usage', n, p), [name, payload]);
  const texts = (selector) => ctx.page.$$eval(selector, (nodes) => nodes.map((n) => n.textContent));
  const section = async (name) => {
    await ctx.page.click(`.section-switch [data-section="${name}"]`);
    await ctx.page.waitForSelector(`.section-switch [data-section="${name}"][aria-selected="true"]`);
  };
  return { ...ctx, diskCalls, emit, texts, section };
}

const idle = { [M('summary')]: { state: 'idle' } };

test('the start screen shows the fill level, the targets and asks for access when needed', async (t) => {
  await t.test('a volume 95 percent full is "full" with the orange-red ring', async () => {
    const full = [{ ...TARGETS[0], volume: { total: 1000e9, available_for_user: 50e9 } }, TARGETS[1]];
    const ctx = await openDisk({ replies: { ...idle, [M('targets')]: full } });
    await ctx.page.waitForSelector('.start-screen');
    assert.equal(await ctx.page.getAttribute('.start-screen', 'data-mood'), 'full');
    assert.equal(await ctx.page.$eval('.start-screen', (n) => n.style.getPropertyValue('--mood')), '#e2674a');
    assert.equal(await ctx.page.textContent('.start-mood'), en('disk.mood.full', { free: '50.0 GB' }));
    assert.deepEqual(await ctx.texts('.target-chip'), [en('disk.target.startup_disk'), en('disk.target.home'), en('disk.choose_folder')]);
    assert.equal(await ctx.page.getAttribute('.target-chip[data-target="startup_disk"]', 'aria-checked'), 'true');
    await ctx.page.click('.target-chip[data-target="home"]');
    await ctx.page.click('.scan-button');
    assert.deepEqual(await ctx.diskCalls('start_scan'), [{ target: 'home' }]);
    assert.deepEqual(ctx.errors, []);
    await ctx.close();
  });

  await t.test('a folder not yet granted asks for access instead of scanning', async () => {
    const folder = { id: 'f1', label: 'Pics <b>x</b>', root: '/home/me/Pics', cloud: false, folder: true, granted: false, fast: false };
    const ctx = await openDisk({ replies: { ...idle, [M('targets')]: [folder] } });
    await ctx.page.waitForSelector('.scan-button');
    assert.equal(await ctx.page.textContent('.scan-button'), en('disk.access.choose', { name: 'Pics <b>x</b>' }));
    assert.equal(await ctx.page.$$eval('.start-screen b', (n) => n.length), 0);
    await ctx.page.click('.scan-button');
    assert.deepEqual(await ctx.diskCalls('ask_access'), [{ target: 'f1', message: en('disk.access.dialog', { name: 'Pics <b>x</b>' }) }]);
    assert.deepEqual(await ctx.diskCalls('start_scan'), []);
    await ctx.close();
  });
});

test('scanning: progress line, seconds 0 for a scan another page started, and the end of the scan', async () => {
  const ctx = await openDisk({
    replies: { [M('summary')]: { __sequence: [{ state: 'scanning', target: 'home' }, summary()] } },
  });
  await ctx.page.waitForSelector('.progress-line');
  await ctx.emit('progress', { dirs: 3, files: 1234, bytes: 5e9 });
  assert.equal(await ctx.page.textContent('.progress-line'), en('disk.scanning', { files: '1,234', size: '5.0 GB', seconds: 0 }));
  await ctx.page.click('.start-actions .btn');
  await ctx.page.waitForSelector('.disk-toolbar');
  assert.equal(await ctx.diskCalls('cancel_scan').then((c) => c.length), 1);
  assert.equal(
    await ctx.page.textContent('.done-summary'),
    en('disk.done_summary', { size: '40.0 GB', files: '12,345', seconds: '4.3' }),
  );
  await ctx.close();
});

test('a failed scan or summary shows its error under the start screen', async () => {
  const cases = [
    [{ replies: { [M('summary')]: { state: 'failed', error: { key: 'error.unknown', params: { detail: '<i>boom</i>' } } } } }, '.scan-error', 'Something went wrong: <i>boom</i>'],
    [{ replies: { [M('summary')]: { state: 'failed' } } }, '.scan-error', 'Something went wrong: '],
    [{ errors: { [M('summary')]: 'module gone' } }, '.disk-error', 'Something went wrong: module gone'],
  ];
  for (const [options, selector, text] of cases) {
    const ctx = await openDisk(options);
    await ctx.page.waitForSelector(selector);
    assert.equal(await ctx.page.textContent(selector), text);
    assert.equal(await ctx.page.$$eval('#disk-view i', (n) => n.length), 0);
    await ctx.close();
  }
});

test('the finished view follows the mode', async (t) => {
  await t.test('companion: rings first, depth 2, 20 rows, headline, no meta line', async () => {
    const ctx = await openDisk();
    await ctx.page.waitForSelector('.entry');
    assert.deepEqual(await ctx.diskCalls('sunburst'), [{ node: 0, depth: 2 }]);
    assert.deepEqual(await ctx.diskCalls('children'), [{ node: 0, limit: 20 }]);
    assert.deepEqual(await ctx.texts('.section-switch button'), ['Rings', 'Blocks', 'Largest files', 'Duplicates']);
    assert.equal(await ctx.page.textContent('.disk-headline'), en('disk.headline', { name: 'Videos', share: '75%' }));
    // the zero-sized entry that is not denied is skipped; the denied one says so
    assert.deepEqual(await ctx.texts('.entry-name'), ['Videos', 'notes.txt', 'Empty', '77 small files', 'Locked']);
    assert.deepEqual(await ctx.texts('.entry-meta'), [en('disk.denied')]);
    // a folder without children is plain text, not a link; a protected entry has no Trash
    assert.equal(await ctx.page.$eval('.entry[data-id="4"] .entry-name', (n) => n.tagName), 'SPAN');
    assert.equal(await ctx.page.$eval('.entry[data-id="2"] .entry-name', (n) => n.tagName), 'BUTTON');
    assert.equal(await ctx.page.$$eval('.entry[data-id="4"] .row-actions .danger', (n) => n.length), 0);
    assert.equal(await ctx.page.$$eval('.entry[data-id="3"] .row-actions .danger', (n) => n.length), 1);
    await ctx.close();
  });

  await t.test('pro: blocks first and by default, depth 3, 300 rows with item counts and dates', async () => {
    const ctx = await openDisk({ appInfo: { mode: 'pro' } });
    await ctx.page.waitForSelector('.section-switch');
    assert.deepEqual(await ctx.texts('.section-switch button'), ['Blocks', 'Rings', 'Largest files', 'Duplicates']);
    assert.equal(await ctx.page.getAttribute('[data-section="map"]', 'aria-selected'), 'true');
    await ctx.section('chart');
    await ctx.page.waitForSelector('.entry-meta');
    assert.deepEqual((await ctx.diskCalls('children')).at(-1), { node: 0, limit: 300 });
    assert.deepEqual((await ctx.diskCalls('sunburst')).at(-1), { node: 0, depth: 3 });
    assert.deepEqual(await ctx.texts('.entry[data-id="2"] .entry-meta'), ['40 items']);
    assert.deepEqual(await ctx.texts('.entry[data-id="3"] .entry-meta'), ['Nov 14, 2023']);
    assert.equal(await ctx.page.$$eval('.disk-headline', (n) => n.length), 0);
    assert.deepEqual(ctx.errors, []);
    await ctx.close();
  });
});

test('two quick opens: only the newer one is applied, whatever order the replies come in', async () => {
  const two = [...CHILDREN, { id: 7, name: 'Music', kind: 'dir', size: 1e9, items: 3, has_children: true, denied: false, protected: false }];
  const ctx = await openDisk({
    gated: [M('breadcrumb')],
    replies: {
      [M('children')]: two,
      [M('breadcrumb')]: {
        __sequence: [CRUMBS, [...CRUMBS, { id: 2, name: 'Videos' }], [...CRUMBS, { id: 7, name: 'Music' }]],
      },
    },
  });
  await ctx.page.evaluate(() => window.__fake.open('module_call disk.usage breadcrumb'));
  await ctx.page.waitForSelector('.entry[data-id="7"]');
  await ctx.page.evaluate(() => {
    window.__fake.state.gates['module_call disk.usage breadcrumb'].open = false;
  });
  await ctx.page.click('.entry[data-id="2"] .entry-name');
  await ctx.page.click('.entry[data-id="7"] .entry-name');
  await ctx.page.waitForFunction(() => window.__fake.waiting('module_call disk.usage breadcrumb') === 2);
  await ctx.page.evaluate(() => window.__fake.release('module_call disk.usage breadcrumb', { newest: true }));
  await ctx.page.waitForSelector('.crumb.current:text("Music")');
  // Resolves once the page has taken the older reply.
  await ctx.page.evaluate(() => window.__fake.release('module_call disk.usage breadcrumb'));
  assert.equal(await ctx.page.textContent('.crumb.current'), 'Music');
  assert.deepEqual((await ctx.diskCalls('sunburst')).map((a) => a.node), [0, 2, 7]);
  await ctx.close();
});

test('a failing open or summary keeps the last good view and shows the error line', async () => {
  const ctx = await openDisk();
  await ctx.page.waitForSelector('.entry');
  await ctx.page.evaluate(() => window.__fake.fail('module_call disk.usage sunburst', { key: 'error.disk.unknown_node', params: {} }));
  await ctx.page.click('.entry[data-id="2"] .entry-name');
  await ctx.page.waitForSelector('.disk-error');
  assert.equal(await ctx.page.textContent('.crumb.current'), 'me');
  assert.equal(await ctx.page.$$eval('.entry', (n) => n.length), 5);
  await ctx.page.evaluate(() => window.__fake.fail('module_call disk.usage summary', 'lost'));
  await ctx.emit('finished', {});
  await ctx.page.waitForSelector('.disk-error:text("Something went wrong: lost")');
  assert.equal(await ctx.page.$$eval('.entry', (n) => n.length), 5);
  await ctx.close();
});

test('an older summary reply that comes last does not undo a newer one', async () => {
  const ctx = await openDisk({ gated: [M('summary')], replies: { [M('summary')]: { __sequence: [summary(), { state: 'scanning' }, summary()] } } });
  await ctx.page.evaluate(() => window.__fake.release('module_call disk.usage summary'));
  await ctx.page.waitForSelector('.disk-toolbar');
  await ctx.emit('finished', {});
  await ctx.emit('finished', {});
  await ctx.page.waitForFunction(() => window.__fake.waiting('module_call disk.usage summary') === 2);
  await ctx.page.evaluate(() => window.__fake.release('module_call disk.usage summary', { newest: true }));
  // Resolves once the page has taken the older reply.
  await ctx.page.evaluate(() => window.__fake.release('module_call disk.usage summary'));
  assert.equal(await ctx.page.getAttribute('#disk-view', 'data-state'), 'done');
  await ctx.close();
});

test('a scan already done when its start reloads the view is not reloaded again by its own "finished"', async () => {
  const ctx = await openDisk({ replies: { [M('summary')]: { __sequence: [{ state: 'idle' }, summary()] } } });
  await ctx.page.click('.scan-button');
  await ctx.page.waitForSelector('.disk-toolbar');
  const opens = (await ctx.diskCalls('sunburst')).length;
  assert.equal((await ctx.diskCalls('summary')).length, 2);
  // Its own end changes nothing; the end of a later scan (started elsewhere)
  // reloads as ever. Events come in order, so once the second has reloaded,
  // the first would have too.
  await ctx.emit('finished', {});
  await ctx.emit('finished', {});
  await ctx.page.waitForFunction(
    (n) => window.__fake.calls('module_call').filter((c) => c.args?.method === 'sunburst').length > n,
    opens,
  );
  assert.equal((await ctx.diskCalls('summary')).length, 3);
  assert.equal((await ctx.diskCalls('sunburst')).length, opens + 1);
  assert.deepEqual(ctx.errors, []);
  await ctx.close();
});

// A chosen folder deleted since its scan is no longer a target; the module
// keeps its finished scan and names the folder by its path.
test('a scan that cannot start says why, and a scan of a place gone is not shown as its present state', async (t) => {
  const gone = { id: 'f9', root: '/home/me/Old', cloud: false, folder: true, fast: false };
  const old = { [M('summary')]: summary({ target: 'f9', total_size: 201e3, total_items: 1 }) };
  const unknown = (path) => ({ [M('start_scan')]: { key: 'error.disk.unknown_target', params: { target: path } } });

  const cases = [
    {
      name: '"Scan again" on a chosen folder deleted since',
      replies: { ...old, [M('targets')]: { __sequence: [[...TARGETS, gone], TARGETS] } },
      path: '/home/me/Old',
      act: (ctx) => ctx.page.click('.disk-toolbar .btn.primary'),
      shown: '.start-screen',
    },
    {
      name: 'a folder typed in the dialog while another scan is shown',
      replies: {},
      path: '/home/me/typo',
      act: (ctx) => ctx.emit('folder_chosen', { target: 'f7' }),
      shown: '.disk-toolbar',
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const ctx = await openDisk({ replies: c.replies, errors: unknown(c.path) });
      await ctx.page.waitForSelector('.disk-toolbar');
      await c.act(ctx);
      await ctx.page.waitForSelector('.disk-error');
      assert.equal(await ctx.page.textContent('.disk-error'), en('error.disk.unknown_target', { target: c.path }));
      assert.equal(await ctx.page.$$eval(c.shown, (n) => n.length), 1);
      assert.equal(await ctx.page.getAttribute('#disk-view', 'data-state'), c.shown === '.disk-toolbar' ? 'done' : 'idle');
      await ctx.close();
    });
  }

  await t.test('after a reload', async () => {
    const ctx = await openDisk({ replies: old });
    await ctx.page.waitForSelector('#disk-view[data-state]:not([data-state="none"])');
    assert.equal(await ctx.page.getAttribute('#disk-view', 'data-state'), 'idle');
    assert.equal(await ctx.page.$$eval('.disk-toolbar, .sunburst', (n) => n.length), 0);
    assert.equal(await ctx.page.getAttribute('.target-chip[data-target="startup_disk"]', 'aria-checked'), 'true');
    await ctx.close();
  });
});

test('names, paths and error texts go in as text', async () => {
  const odd = '<img src=x onerror="window.__hit=1">\u202Eevil\uFFFD' + 'n'.repeat(500);
  const children = [{ ...CHILDREN[0], name: odd }];
  const ctx = await openDisk({
    replies: {
      [M('children')]: children,
      [M('breadcrumb')]: [{ id: 1, name: odd }],
      [M('large_files')]: [file(9, `/home/${odd}/${odd}.mp4`, { type: 'video' })],
    },
  });
  await ctx.page.waitForSelector('.entry');
  assert.equal(await ctx.page.textContent('.entry-name'), odd);
  assert.equal(await ctx.page.textContent('.crumb.current'), odd);
  // the direction mark stays inside the name instead of turning the sentence around
  assert.equal(await ctx.page.textContent('.disk-headline'), en('disk.headline', { name: `\u2068${odd}\u2069`, share: '75%' }));
  await ctx.section('large');
  await ctx.page.waitForSelector('.file-name');
  assert.equal(await ctx.page.textContent('.file-name'), `${odd}.mp4`);
  assert.equal(await ctx.page.$$eval('#disk-view img', (n) => n.length), 0);
  assert.equal(await ctx.page.evaluate(() => window.__hit), undefined);
  assert.deepEqual(await ctx.violations(), []);
  await ctx.close();
});

test('moving to the Trash confirms, toasts and reloads; a failure toasts and keeps the view', async () => {
  // On a paused clock: a toast goes after five seconds, which a busy
  // machine may spend between finding it and reading it.
  const ctx = await openDisk({ clock: true });
  await ctx.page.waitForSelector('.entry');
  await ctx.page.hover('.entry[data-id="3"]');
  await ctx.page.click('.entry[data-id="3"] .row-actions .danger');
  await ctx.page.waitForSelector('.confirm-dialog');
  assert.equal(await ctx.page.textContent('.confirm-dialog .dialog-title'), en('disk.trash_confirm_title.macos', { name: 'notes.txt' }));
  await ctx.page.click('.confirm-dialog .btn.danger');
  await ctx.page.waitForSelector('.toast:not(.error)');
  assert.equal(await ctx.page.textContent('.toast'), en('disk.trashed.macos', { name: 'notes.txt', size: '6.0 GB' }));
  assert.deepEqual(await ctx.diskCalls('trash'), [{ node: 3 }]);
  await ctx.page.waitForFunction(() => window.__fake.calls('module_call').filter((c) => c.args.method === 'summary').length === 2);

  await ctx.page.evaluate(() => window.__fake.fail('module_call disk.usage trash', { key: 'error.disk.protected', params: { path: '/x' } }));
  await ctx.page.waitForSelector('.entry[data-id="2"]');
  await ctx.page.hover('.entry[data-id="2"]');
  await ctx.page.click('.entry[data-id="2"] .row-actions .danger');
  await ctx.page.click('.confirm-dialog .btn.danger');
  await ctx.page.waitForSelector('.toast.error');
  assert.equal(await ctx.page.$$eval('.toast', (n) => n.length), 1);
  assert.equal((await ctx.diskCalls('summary')).length, 2);
  assert.equal(await ctx.page.$$eval('.entry', (n) => n.length), 5);
  await ctx.close();
});

test('choosing a folder in the toolbar keeps the list on the current target until the module reports it', async () => {
  const chosen = { id: 'f9', label: 'Projects', root: '/home/me/Projects', cloud: false, folder: true, fast: false };
  const ctx = await openDisk({ replies: { [M('targets')]: { __sequence: [TARGETS, [...TARGETS, chosen]] } } });
  await ctx.page.waitForSelector('.target-select');
  await ctx.page.selectOption('.target-select', '__choose__');
  assert.equal(await ctx.page.inputValue('.target-select'), 'home');
  // The chooser's title says what is chosen.
  assert.deepEqual(await ctx.diskCalls('choose_folder'), [{ title: en('disk.choose_folder_title') }]);
  await ctx.emit('folder_chosen', { target: 'f9' });
  await ctx.page.waitForFunction(() => window.__fake.calls('module_call').some((c) => c.args.method === 'start_scan'));
  assert.deepEqual(await ctx.diskCalls('start_scan'), [{ target: 'f9' }]);
  await ctx.close();
});

test('snapshot changes: the comparison summary, the lists and "nothing changed"', async (t) => {
  const snaps = [{ id: 11, taken_at: 1700000000 }, { id: 10, taken_at: 1690000000 }];
  await t.test('grew and shrank with signed sizes, gone folders muted', async () => {
    const ctx = await openDisk({
      replies: {
        [M('snapshots')]: snaps,
        [M('compare')]: {
          taken_at: 1700000000,
          total_before: 10e9,
          total_after: 8e9,
          grew: [{ path: 'Videos/new', node: 2, before: 0, after: 1e9 }],
          shrank: [{ path: 'Old/stuff', node: null, before: 3e9, after: 0 }],
        },
      },
    });
    await ctx.page.waitForSelector('.changes-summary');
    assert.match(await ctx.page.textContent('.changes-summary'), /: \u22122\.0 GB$/);
    await ctx.page.click('.changes-summary');
    assert.deepEqual(await ctx.texts('.changes-delta'), ['+1.0 GB', '\u22123.0 GB']);
    assert.equal(await ctx.page.getAttribute('span.changes-path', 'title'), en('changes.gone'));
    assert.deepEqual(await ctx.diskCalls('compare'), [{ snapshot: 11 }]);
    await ctx.page.selectOption('.changes-select', '10');
    await ctx.page.waitForFunction(() => window.__fake.calls('module_call').filter((c) => c.args.method === 'compare').length === 2);
    assert.deepEqual((await ctx.diskCalls('compare')).at(-1), { snapshot: 10 });
    await ctx.page.click('button.changes-path');
    await ctx.page.waitForFunction(() => window.__fake.calls('module_call').some((c) => c.args.method === 'sunburst' && c.args.args.node === 2));
    await ctx.close();
  });

  await t.test('both lists empty say "changes.none"; no snapshots says when the first comes', async () => {
    const ctx = await openDisk({
      replies: { [M('snapshots')]: snaps, [M('compare')]: { taken_at: 1, total_before: 5, total_after: 5, grew: [], shrank: [] } },
    });
    await ctx.page.waitForSelector('.changes-summary');
    await ctx.page.click('.changes-summary');
    assert.equal(await ctx.page.textContent('.changes-none'), en('changes.none'));
    await ctx.close();
    const first = await openDisk();
    await first.page.waitForSelector('.changes-first');
    assert.equal(await first.page.textContent('.changes-first'), en('changes.first_scan'));
    await first.close();
  });
});

test('largest files: 200 of 450, type chips, system files apart, protected and clone notes', async () => {
  const big = Array.from({ length: 450 }, (_, i) => file(100 + i, `/home/me/f${i}.bin`, { type: i % 3 ? 'video' : 'archive' }));
  big[0] = { ...big[0], protected: true, shares_storage: true };
  const ctx = await openDisk({ replies: { [M('large_files')]: [file(1, '/swapfile', { system: 'swap', size: 8e9 }), ...big] } });
  await ctx.section('large');
  await ctx.page.waitForSelector('.large-hint');
  assert.equal(await ctx.page.textContent('.large-hint'), 'The 200 largest files from the last scan.');
  assert.equal(await ctx.page.$$eval('.large-files .file-row', (n) => n.length), 200);
  const chips = await ctx.texts('.type-chip');
  assert.equal(chips.length, 3);
  assert.equal(chips[0], 'All · 450');
  assert.match(chips[1], /^Video · \d+ GB$/);
  assert.match(chips[2], /^Archives · \d+ GB$/);
  assert.equal(await ctx.page.textContent('.system-files summary'), '1 system file · 8.0 GB');
  const first = '.large-files .file-row:first-child';
  assert.equal(await ctx.page.$$eval(`${first} .danger`, (n) => n.length), 0);
  assert.equal(await ctx.page.textContent(`${first} .file-note`), en('files.shares_storage'));
  assert.equal(await ctx.page.textContent(`${first} .file-meta`), `home › me · ${'Nov 14, 2023'}`);
  await ctx.page.click('.type-chip[data-type="archive"]');
  await ctx.page.waitForSelector('.type-chip[data-type="archive"][aria-checked="true"]');
  assert.equal(await ctx.page.$$eval('.large-files .file-row', (n) => n.length), 150);
  // locate switches to the blocks
  await ctx.page.hover(first);
  await ctx.page.click(`${first} .row-actions button:first-child`);
  await ctx.page.waitForSelector('[data-section="map"][aria-selected="true"]');
  await ctx.close();
});

test('the duplicates headline counts sets in the language of the page', async () => {
  const cases = [
    { language: 'en', groups: 1, text: '1 set of duplicates, taking 2.0 MB extra' },
    { language: 'en', groups: 1200, text: '1,200 sets of duplicates, taking 2.0 MB extra' },
    { language: 'zh-CN', groups: 1, text: '1 组重复文件，多占用了 2.0 MB' },
    { language: 'ja', groups: 2, text: '重複ファイル 2 組、余分な容量 2.0 MB' },
  ];
  for (const c of cases) {
    const group = { length: 2e6, wasted: 2e6, files: [file(1000, '/a/x'), file(1001, '/b/x')] };
    const done = { state: 'done', total_groups: c.groups, total_wasted: 2e6, groups: [group] };
    const ctx = await openDisk({ appInfo: { language: c.language }, replies: { [M('duplicates')]: done } });
    await ctx.section('duplicates');
    await ctx.page.waitForSelector('.dup-headline span');
    assert.equal(await ctx.page.textContent('.dup-headline span'), c.text, `${c.language} ${c.groups}`);
    await ctx.close();
  }
});

test('duplicates: start, progress text in place, cancel against late progress, results with "more"', async () => {
  const group = (i) => ({ length: 2e6, wasted: 2e6, files: [file(1000 + i * 2, `/a/${i}`), file(1001 + i * 2, `/b/${i}`)] });
  const done = { state: 'done', total_groups: 120, total_wasted: 240e6, groups: Array.from({ length: 100 }, (_, i) => group(i)) };
  const ctx = await openDisk({ replies: { [M('duplicates')]: { __sequence: [{ state: 'idle' }, done] } } });
  await ctx.section('duplicates');
  await ctx.page.waitForSelector('.dup-intro');
  await ctx.page.click('.dup-buttons .btn.primary');
  await ctx.page.waitForSelector('.dup-progress');
  assert.equal(await ctx.page.textContent('.dup-progress'), en('files.dup_sampling', { done: 0, total: 0 }));
  const line = await ctx.page.$('.dup-progress');
  await ctx.emit('duplicates_progress', { stage: 'hashing', files_done: 3, files_total: 9, bytes_done: 1e6, bytes_total: 4e6 });
  assert.equal(await line.evaluate((n) => n.isConnected && n.textContent), en('files.dup_hashing', { done: '1.0 MB', total: '4.0 MB' }));
  await ctx.page.click('.dup-buttons .btn');
  await ctx.page.waitForSelector('.dup-intro');
  await ctx.emit('duplicates_progress', { stage: 'hashing', files_done: 4, files_total: 9, bytes_done: 2e6, bytes_total: 4e6 });
  assert.equal(await ctx.page.$$eval('.dup-progress', (n) => n.length), 0);
  assert.equal((await ctx.diskCalls('cancel_duplicates')).length, 1);

  await ctx.page.click('.dup-buttons .btn.primary');
  await ctx.page.waitForSelector('.dup-progress');
  await ctx.emit('duplicates_finished', {});
  await ctx.page.waitForSelector('.dup-more');
  assert.equal(await ctx.page.textContent('.dup-more'), '20 more sets aren’t shown.');
  assert.equal(await ctx.page.textContent('.dup-headline span'), '120 sets of duplicates, taking 240 MB extra');
  assert.equal(await ctx.page.$$eval('.dup-group', (n) => n.length), 100);
  assert.equal(await ctx.page.textContent('.dup-group-heading'), en('files.dup_group', { size: '2.0 MB', copies: 2, wasted: '2.0 MB' }));
  assert.equal((await ctx.diskCalls('find_duplicates')).length, 2);
  await ctx.close();
});

test('switching "duplicates" off falls back to the default section and hides the file sections', async () => {
  const ctx = await openDisk();
  await ctx.section('duplicates');
  await ctx.page.click('#tab-settings');
  const card = '.module-card[data-module="disk.usage"]';
  await ctx.page.click(`${card} label.switch:has-text("${en('module.disk_usage.duplicates')}")`);
  await ctx.page.waitForFunction(() => window.__fake.calls('set_module_toggle').length === 1);
  await ctx.page.click('#tab-disk');
  await ctx.page.waitForSelector('.section-switch [data-section="chart"][aria-selected="true"]');
  assert.deepEqual(await ctx.texts('.section-switch button'), ['Rings', 'Blocks']);
  await ctx.close();
});

test('the rings: small-files counts, other used space, pointing from the list', async (t) => {
  const enter = (page, selector) => page.$eval(selector, (n) => n.dispatchEvent(new PointerEvent('pointerover', { bubbles: true })));
  await t.test('a hovered small-files segment takes its count from the list, else from one node call', async () => {
    const tree = structuredClone(SUNBURST);
    tree.children[0].children = [
      { id: 50, name: '', kind: 'small_files', size: 10e9, children: [] },
      { id: 51, name: 'clip.mp4', kind: 'file', size: 20e9, children: [] },
    ];
    const ctx = await openDisk({ replies: { [M('sunburst')]: tree, [M('node')]: { id: 50, name: '', kind: 'small_files', size: 10e9, items: 12 } } });
    await ctx.page.waitForSelector('path.seg[data-id="5"]');
    await enter(ctx.page, 'path.seg[data-id="5"]');
    assert.equal(await ctx.page.textContent('.sb-name'), '77 small files');
    assert.equal(await ctx.page.textContent('.sb-share'), '2.5%');
    assert.deepEqual(await ctx.diskCalls('node'), []);
    await enter(ctx.page, 'path.seg[data-id="50"]');
    await ctx.page.waitForSelector('.sb-name:text("12 small files")');
    await enter(ctx.page, 'path.seg[data-id="51"]');
    await enter(ctx.page, 'path.seg[data-id="50"]');
    assert.equal(await ctx.page.textContent('.sb-name'), '12 small files');
    assert.deepEqual(await ctx.diskCalls('node'), [{ node: 50 }]);
    assert.deepEqual(ctx.errors, []);
    await ctx.close();
  });

  await t.test('other used space completes the root of the startup disk only', async () => {
    const startup = summary({ target: 'startup_disk', total_size: 40e9, volume: { total: 100e9, available: 20e9 } });
    const ctx = await openDisk({ replies: { [M('summary')]: startup } });
    await ctx.page.waitForSelector('path.seg-other_space');
    await enter(ctx.page, 'path.seg-other_space');
    assert.equal(await ctx.page.textContent('.chart-hint'), en('disk.other_space_hint'));
    assert.equal(await ctx.page.textContent('.sb-share'), '50%');
    assert.equal(await ctx.page.textContent('.disk-headline'), en('disk.headline', { name: 'Videos', share: '37.5%' }));
    await ctx.page.click('.entry[data-id="2"] .entry-name');
    await ctx.page.waitForFunction(() => window.__fake.calls('module_call').filter((c) => c.args.method === 'sunburst').length === 2);
    await ctx.page.waitForFunction(() => !document.querySelector('path.seg-other_space'));
    await ctx.close();
  });

  await t.test('pointer over a list entry dims the rings and points at its segment', async () => {
    const ctx = await openDisk();
    await ctx.page.waitForSelector('path.seg[data-id="3"]');
    await ctx.page.hover('.entry[data-id="3"]');
    assert.equal(await ctx.page.$eval('svg.sunburst', (n) => n.classList.contains('focus')), true);
    await ctx.page.waitForSelector('.seg-pop', { state: 'attached' });
    await ctx.page.mouse.move(1, 1);
    assert.equal(await ctx.page.$eval('svg.sunburst', (n) => n.classList.contains('focus')), false);
    await ctx.close();
  });
});

test('with reduced motion the start screen shows its figures at once and nothing moves', async () => {
  const ctx = await openDisk({ replies: idle });
  await ctx.page.waitForSelector('.start-used');
  await ctx.page.emulateMedia({ reducedMotion: 'reduce' });
  await ctx.page.click('.target-chip[data-target="home"]');
  assert.equal(await ctx.page.textContent('.start-used'), en('disk.used_of_total', { used: '300 GB', total: '500 GB' }));
  assert.match(await ctx.page.getAttribute('.art-used', 'stroke-dasharray'), /^324\.21 /);
  assert.equal(await ctx.page.$eval('.pet-button', (n) => getComputedStyle(n).animationName), 'none');
  await ctx.close();
});

test('replies recorded from the module on a fixture folder draw every section', async () => {
  const recorded = JSON.parse(readFileSync(new URL('./fixtures/disk-recorded.json', import.meta.url), 'utf8'));
  const replies = Object.fromEntries(Object.entries(recorded).map(([method, value]) => [M(method), value]));
  const ctx = await openDisk({ replies });
  await ctx.page.waitForSelector('path.seg');
  assert.deepEqual(await ctx.texts('.entry-name'), ['Fixture', '.local', '.cache']);
  assert.equal(await ctx.page.textContent('.crumb.current'), '/home/me');
  await ctx.section('large');
  assert.deepEqual(await ctx.texts('.large-files .file-name'), ['beach.jpg', 'clip.mp4', 'setup.iso', 'setup copy.iso']);
  assert.deepEqual(await ctx.texts('.type-chip'), ['All · 4', 'Images · 4.0 MB', 'Installers · 3.0 MB', 'Video · 3.0 MB']);
  await ctx.section('duplicates');
  assert.deepEqual(await ctx.texts('.dup-group .file-name'), ['setup.iso', 'setup copy.iso']);
  assert.deepEqual(ctx.errors, []);
  await ctx.close();
});

test('pressing the start button twice quickly sends two searches, each starting at zero', async () => {
  const ctx = await openDisk({ gated: [M('find_duplicates')] });
  await ready(ctx.page);
  await ctx.section('duplicates');
  await ctx.page.click('.dup-buttons .btn.primary');
  await ctx.page.click('.dup-buttons .btn.primary');
  await ctx.page.evaluate(() => window.__fake.release('module_call disk.usage find_duplicates'));
  await ctx.page.waitForSelector('.dup-progress');
  await ctx.emit('duplicates_progress', { stage: 'sampling', files_done: 5, files_total: 9, bytes_done: 0, bytes_total: 0 });
  await ctx.page.evaluate(() => window.__fake.release('module_call disk.usage find_duplicates'));
  await ctx.page.waitForSelector(`.dup-progress:text("${en('files.dup_sampling', { done: 0, total: 0 })}")`);
  assert.equal((await ctx.diskCalls('find_duplicates')).length, 2);
  await ctx.close();
});
