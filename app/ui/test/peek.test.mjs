// The preview page: items kept in "seq" order, which files it shows itself and
// which go to the extracted text, the text preview's 256 KiB, the document
// view built from text, the 8-second waits, the native area, keys, and hiding.
//
// The page reads files through `protocolUrl`; here that names a path of the
// page's own server, answered by a route from the table `files`.

import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { launch, shutdown, openPage, ready, en, routeEveryPage } from './harness.mjs';
import { logoPng } from '../tools/logo.mjs';

const files = new Map();
const ranges = [];

before(async () => {
  await launch();
  routeEveryPage('**/__asset/**', async (route) => {
    const request = route.request();
    const path = decodeURIComponent(new URL(request.url()).pathname.slice('/__asset/'.length));
    const file = files.get(path);
    const range = request.headers().range ?? null;
    const pdf = new URL(request.url()).searchParams.get('pdf');
    if (pdf !== null) {
      // The shell's PDF answers: the page count, each page drawn, 204 for an
      // empty file and 422 for one that is not a PDF.
      if (!file?.pdf) {
        await route.fulfill({ status: file ? 422 : 404, body: '' });
      } else if (file.pdf.empty) {
        await route.fulfill({ status: 204, body: '' });
      } else if (pdf === '0') {
        await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ pages: file.pdf.pages }) });
      } else {
        await route.fulfill({ status: 200, contentType: 'image/png', body: PNG });
      }
      return;
    }
    ranges.push({ path, range });
    if (!file) {
      await route.fulfill({ status: 404, body: '' });
      return;
    }
    const body = Buffer.from(file.body);
    const headers = { 'content-type': file.type ?? 'application/octet-stream', 'cache-control': 'no-store' };
    const m = /^bytes=(\d+)-(\d+)$/.exec(range ?? '');
    if (m && !file.ignoreRange) {
      const start = Number(m[1]);
      if (start >= body.length) {
        await route.fulfill({ status: 416, headers: { ...headers, 'content-range': `bytes */${body.length}` }, body: '' });
        return;
      }
      const end = Math.min(Number(m[2]), body.length - 1);
      headers['content-range'] = `bytes ${start}-${end}/${body.length}`;
      await route.fulfill({ status: 206, headers, body: body.subarray(start, end + 1) });
      return;
    }
    await route.fulfill({ status: 200, headers, body });
  });
});
after(shutdown);
beforeEach(() => {
  files.clear();
  ranges.length = 0;
});

const PNG = logoPng(16);

let nextSeq = 1;
const item = (name, extra = {}) => ({
  seq: nextSeq++,
  path: `/home/me/${name}`,
  name,
  native: false,
  from_internet: false,
  ...extra,
});

const OPEN = 'module_call search.files open';

async function openPeek(options = {}) {
  const ctx = await openPage('peek.html', {
    ...options,
    init: {
      fn: () => {
        window.__tidewell.protocolUrl = (path) => `/__asset/${encodeURIComponent(path)}`;
      },
      arg: null,
    },
  });
  await ready(ctx.page);
  const show = (value) => ctx.page.evaluate((v) => window.__fake.emit('peek-show', v), value);
  const hide = () => ctx.page.evaluate(() => window.__fake.emit('peek-hide', null));
  const count = (command) => ctx.calls(command).then((c) => c.length);
  const opened = async (method = 'open') =>
    (await ctx.calls('module_call')).filter((c) => c.args.method === method).map((c) => c.args.args);
  const bodyText = () => ctx.page.textContent('#body');
  return { ...ctx, show, hide, count, opened, bodyText };
}

test('start-up: the current item, the button labels, Open and Show in Files', async () => {
  const first = item('notes.txt');
  files.set(first.path, { body: 'hello\nworld' });
  const ctx = await openPeek({ replies: { peek_current: first } });
  await ctx.page.waitForSelector('.pk-text');
  assert.equal(await ctx.page.textContent('.pk-text'), 'hello\nworld');
  assert.equal(await ctx.page.textContent('#name'), 'notes.txt');
  assert.equal(await ctx.page.textContent('#open'), en('menu.open'));
  assert.equal(await ctx.page.textContent('#reveal'), en('disk.reveal.macos'));
  assert.deepEqual(await ctx.calls('allow_preview').then((c) => c.map((x) => x.args)), [{ path: first.path }]);

  await ctx.page.click('#reveal');
  await ctx.page.click('#open');
  await ctx.page.locator('#body').click();
  await ctx.page.keyboard.press('Enter');
  await ctx.page.waitForFunction(() => window.__fake.calls('module_call').length === 3);
  assert.deepEqual(await ctx.opened('reveal'), [{ path: first.path }]);
  assert.deepEqual(await ctx.opened('open'), [{ path: first.path }, { path: first.path }]);
  assert.deepEqual(ctx.errors, []);
  assert.deepEqual(await ctx.violations(), []);
  await ctx.close();
});

test('items in seq order: an equal or older seq does nothing, a late view of an old item is dropped', async () => {
  const ctx = await openPeek({ gated: ['allow_preview'] });
  const a = item('a.txt');
  const b = item('b.txt');
  files.set(a.path, { body: 'file a' });
  files.set(b.path, { body: 'file b' });
  await ctx.show(a);
  await ctx.show(b);
  assert.equal(await ctx.page.textContent('#name'), 'b.txt');
  assert.equal(await ctx.bodyText(), en('peek.loading'));
  // The older item's permission comes first, then the newer one's.
  await ctx.page.evaluate(() => window.__fake.release('allow_preview'));
  await ctx.page.evaluate(() => window.__fake.release('allow_preview'));
  await ctx.page.waitForSelector('.pk-text');
  assert.equal(await ctx.page.textContent('.pk-text'), 'file b');

  await ctx.show({ ...a, seq: b.seq });
  await ctx.show({ ...a, seq: b.seq - 1 });
  assert.equal(await ctx.page.textContent('#name'), 'b.txt');
  // Showing an item asks for its file at once: no new call means ignored.
  assert.equal(await ctx.count('allow_preview'), 2);
  assert.equal(await ctx.page.textContent('.pk-text'), 'file b');
  await ctx.close();
});

test('names are text: the header, the PDF frame, an .html source and an .svg picture', async () => {
  const ctx = await openPeek();
  const cases = [
    {
      hit: item('<img src=x onerror="window.__ran=1">.txt'),
      file: { body: '<b>bold</b>' },
      check: async (hit) => {
        assert.equal(await ctx.page.textContent('#name'), hit.name);
        assert.equal(await ctx.page.textContent('.pk-text'), '<b>bold</b>');
      },
    },
    {
      hit: item('page.html'),
      file: { body: '<script>window.__ran=1</script><h1>hi</h1>', type: 'text/html' },
      check: async () => assert.equal(await ctx.page.textContent('.pk-text'), '<script>window.__ran=1</script><h1>hi</h1>'),
    },
    {
      hit: item('drawing.SVG'),
      file: {
        body: '<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8" onload="window.__ran=1"><script>window.__ran=1</script><rect width="8" height="8"/></svg>',
        type: 'image/svg+xml',
      },
      check: async (hit) => {
        assert.equal(await ctx.page.getAttribute('#body img', 'alt'), hit.name);
        assert.equal(await ctx.page.$$eval('#body object, #body iframe, #body embed, #body svg', (n) => n.length), 0);
      },
    },
    {
      hit: item('report.PDF'),
      file: { pdf: { pages: 3 } },
      check: async (hit) => {
        await ctx.page.waitForSelector('#body img.pk-pdf-page.pk-drawn');
        const shown = await ctx.page.$$eval('#body img.pk-pdf-page', (imgs) =>
          imgs.map((img) => [img.alt, new URL(img.src).search.replace(/width=\d+/, 'width=W')]),
        );
        assert.deepEqual(shown, [1, 2, 3].map((n) => [`${hit.name} ${n}`, `?pdf=${n}&width=W`]));
        assert.equal(await ctx.page.$$eval('#body iframe, #body embed, #body object', (n) => n.length), 0);
      },
    },
  ];
  for (const { hit, file, check } of cases) {
    files.set(hit.path, file);
    await ctx.show(hit);
    await ctx.page.waitForSelector('#body > :not(.pk-waiting)', { state: 'attached' });
    await check(hit);
  }
  assert.equal(await ctx.page.evaluate(() => window.__ran ?? null), null);
  assert.equal(await ctx.page.$$eval('#name *', (n) => n.length), 0);
  assert.equal(await ctx.count('peek_document'), 0);
  await ctx.close();
});

test('the text preview reads 256 KiB at most and shows what fails to load as no preview', async () => {
  const ctx = await openPeek();
  const mega = Buffer.alloc(1 << 20, 'abcdefghi\n');
  const cut = Buffer.concat([Buffer.alloc(262142, 'x'), Buffer.from('€ and more')]);
  const cases = [
    { name: 'ignored.log', file: { body: mega, ignoreRange: true }, text: mega.subarray(0, 262144).toString() },
    { name: 'ranged.log', file: { body: mega }, text: mega.subarray(0, 262144).toString() },
    { name: 'cut.md', file: { body: cut }, text: `${'x'.repeat(262142)}\uFFFD` },
    { name: 'empty.txt', file: { body: '' }, empty: true },
    { name: 'empty.pdf', file: { pdf: { empty: true } }, empty: true },
    { name: 'broken.pdf', file: { body: 'not a pdf' }, failed: true },
    { name: 'gone.txt', file: null, none: true },
    { name: 'clip.mp4', file: { body: 'not a video', type: 'video/mp4' }, none: true },
    { name: 'photo.png', file: { body: PNG, type: 'image/png' }, picture: true },
  ];
  for (const c of cases) {
    const hit = item(c.name);
    if (c.file) files.set(hit.path, c.file);
    await ctx.show(hit);
    await ctx.page.waitForSelector('#body > :not(.pk-waiting)', { state: 'attached' });
    if (c.none) {
      assert.equal(await ctx.page.textContent('#body .pk-none'), en('peek.none'), c.name);
    } else if (c.empty) {
      assert.equal(await ctx.page.textContent('#body .pk-empty'), en('peek.empty_doc'), c.name);
    } else if (c.failed) {
      assert.equal(await ctx.page.textContent('#body .pk-none'), en('peek.failed'), c.name);
    } else if (c.picture) {
      assert.equal(await ctx.page.$eval('#body img', (img) => img.naturalWidth), 16);
    } else {
      const shown = await ctx.page.textContent('.pk-text');
      assert.equal(shown.length, c.text.length, c.name);
      assert.ok(shown === c.text, c.name);
    }
  }
  const textRanges = ranges.filter((r) => /\.(log|md|txt)$/.test(r.path)).map((r) => r.range);
  assert.deepEqual(new Set(textRanges), new Set(['bytes=0-262143']));
  await ctx.close();

  const refused = await openPeek({ errors: { allow_preview: { key: 'error.search.not_shown', params: {} } } });
  const hit = item('secret.txt');
  files.set(hit.path, { body: 'secret' });
  await refused.show(hit);
  await refused.page.waitForSelector('#body .pk-none');
  assert.deepEqual(ranges.filter((r) => r.path === hit.path), []);
  await refused.close();
});

test('the document view is built from text: headings, tables, sheets, slides, notes', async () => {
  const doc = {
    kind: 'text',
    more: true,
    blocks: [
      { type: 'paragraph', text: 'Title', heading: 1 },
      { type: 'paragraph', text: 'Zero', heading: 0 },
      { type: 'paragraph', text: 'Plain\nsecond line' },
      { type: 'paragraph', text: 'Deep', heading: 9 },
      { type: 'paragraph', text: '<img src=x onerror="window.__ran=1">' },
      { type: 'table', rows: [['a', 'b'], ['c']] },
    ],
  };
  const ctx = await openPeek({ replies: { peek_document: { __sequence: [doc] } } });
  const structure = () =>
    ctx.page.$$eval('.pk-doc-box > *', (nodes) => nodes.map((n) => `${n.tagName.toLowerCase()}:${n.textContent}`));

  await ctx.show(item('letter.docx'));
  await ctx.page.waitForSelector('.pk-doc');
  assert.equal(await ctx.page.textContent('.pk-doc > .pk-note'), en('peek.text_only'));
  assert.deepEqual(await structure(), [
    'h2:Title',
    'p:Zero',
    'p:Plain\nsecond line',
    'h6:Deep',
    'p:<img src=x onerror="window.__ran=1">',
    'table:abc',
    `p:${en('peek.more')}`,
  ]);
  assert.equal(await ctx.page.$$eval('.pk-doc-box img', (n) => n.length), 0);

  const row30 = Array.from({ length: 30 }, (_, i) => `c${i}`);
  await ctx.page.evaluate(
    (next) => window.__fake.reply('peek_document', next),
    { kind: 'sheets', more: false, sheets: [{ name: 'Budget', rows: [[1, row30], [4, ['x']]], more: true }] },
  );
  await ctx.show(item('budget.xlsx'));
  await ctx.page.waitForSelector('.pk-grid');
  const head = await ctx.page.$$eval('.pk-grid thead th', (n) => n.map((c) => c.textContent));
  assert.equal(head.length, 31);
  assert.deepEqual([head[0], head[1], head[26], head[27], head[30]], ['', 'A', 'Z', 'AA', 'AD']);
  const rows = await ctx.page.$$eval('.pk-grid tbody tr', (trs) => trs.map((tr) => [...tr.children].map((c) => c.textContent)));
  assert.deepEqual(rows[0], ['1', ...row30]);
  assert.deepEqual(rows[1], ['4', 'x', ...Array(29).fill('')]);
  assert.equal(await ctx.page.textContent('.pk-sheet-name'), 'Budget');
  assert.equal(await ctx.page.textContent('.pk-sheet .pk-note'), en('peek.more'));

  await ctx.page.evaluate(() => window.__fake.reply('peek_document', { kind: 'slides', slides: [['Hello', 'one', 'two'], []] }));
  await ctx.show(item('deck.pptx'));
  await ctx.page.waitForSelector('.pk-slide');
  const slides = await ctx.page.$$eval('.pk-slide', (n) => n.map((s) => [...s.children].map((c) => c.textContent)));
  assert.deepEqual(slides, [[en('peek.slide', { number: 1 }), 'Hello', 'one', 'two'], [en('peek.slide', { number: 2 })]]);
  assert.equal(await ctx.page.textContent('.pk-slide strong'), 'Hello');

  await ctx.page.evaluate(() => window.__fake.reply('peek_document', { kind: 'text', blocks: [{ type: 'paragraph', text: '  ' }] }));
  await ctx.show(item('blank.docx'));
  await ctx.page.waitForSelector('.pk-empty');
  assert.equal(await ctx.page.textContent('.pk-doc-box'), en('peek.empty_doc'));
  assert.equal(await ctx.page.evaluate(() => window.__ran ?? null), null);
  await ctx.close();
});

test('the document path: Makefile, 8-second waits, a late answer dropped, thumbnail and messages', async (t) => {
  await t.test('a document answer after 9 seconds is dropped for the message', async () => {
    const ctx = await openPeek({ clock: true, gated: ['peek_document'] });
    await ctx.show(item('Makefile'));
    await ctx.page.waitForFunction(() => window.__fake.waiting('peek_document') === 1);
    await ctx.page.clock.runFor(7_999);
    assert.equal(await ctx.count('peek_thumbnail'), 0);
    assert.equal(await ctx.bodyText(), en('peek.loading'));
    await ctx.page.clock.runFor(1);
    await ctx.page.waitForSelector('.pk-message');
    assert.equal(await ctx.count('peek_thumbnail'), 1);
    assert.equal(await ctx.page.textContent('.pk-message-text'), en('peek.none'));
    await ctx.page.clock.runFor(1_000);
    await ctx.page.evaluate(
      ([doc]) => {
        window.__fake.reply('peek_document', doc);
        window.__fake.open('peek_document');
      },
      [{ kind: 'text', blocks: [{ type: 'paragraph', text: 'too late' }] }],
    );
    await ctx.page.evaluate(() => Promise.resolve());
    await ctx.page.clock.runFor(10);
    await ctx.page.evaluate(() => Promise.resolve());
    assert.equal(await ctx.page.$$eval('.pk-doc', (n) => n.length), 0);
    await ctx.page.click('.pk-message .btn');
    await ctx.page.waitForFunction(() => window.__fake.calls('module_call').length === 1);
    assert.deepEqual(await ctx.opened(), [{ path: '/home/me/Makefile' }]);
    await ctx.close();
  });

  await t.test('a thumbnail that comes shows with its note; one that does not load gives the message', async () => {
    const pic = '/__asset/thumb.png';
    files.set('thumb.png', { body: PNG, type: 'image/png' });
    const ctx = await openPeek({ replies: { peek_thumbnail: { __sequence: [pic, '/__asset/missing.png'] } } });
    await ctx.show(item('scan.tiff'));
    await ctx.page.waitForSelector('.pk-thumb');
    assert.equal(await ctx.page.textContent('.pk-thumb .pk-note'), en('peek.thumbnail_only'));
    await ctx.show(item('other.tiff'));
    await ctx.page.waitForSelector('.pk-message');
    await ctx.close();
  });

  await t.test('a file from the internet skips the thumbnail', async () => {
    const ctx = await openPeek();
    await ctx.show(item('setup.exe', { native: true, from_internet: true }));
    await ctx.page.waitForSelector('.pk-message');
    assert.equal(await ctx.page.textContent('.pk-message-text'), en('peek.from_internet'));
    assert.equal(await ctx.count('peek_document'), 1);
    assert.equal(await ctx.count('peek_thumbnail'), 0);
    assert.equal(await ctx.count('peek_native'), 0);
    await ctx.close();
  });
});

test('a native preview is told its area at once and when its size changes', async () => {
  const ctx = await openPeek();
  await ctx.show(item('model.usdz', { native: true }));
  await ctx.page.waitForFunction(() => window.__fake.calls('peek_native').length >= 1);
  const areas = async () => (await ctx.calls('peek_native')).map((c) => c.args.area);
  const first = (await areas())[0];
  const box = await ctx.page.$eval('.pk-native', (n) => n.getBoundingClientRect().toJSON());
  assert.deepEqual(first, { x: box.left, y: box.top, width: box.width, height: box.height });
  assert.equal(await ctx.count('peek_document'), 0);
  await ctx.page.setViewportSize({ width: 700, height: 500 });
  await ctx.page.waitForFunction(() => window.__fake.calls('peek_native').at(-1).args.area.width < 700);
  assert.ok((await areas()).length >= 2);

  // Another item ends the observing.
  files.set('/home/me/after.txt', { body: 'after' });
  await ctx.show(item('after.txt'));
  await ctx.page.waitForSelector('.pk-text');
  const before = (await areas()).length;
  await ctx.page.setViewportSize({ width: 880, height: 620 });
  // A size observer of the test's own reports once the page has laid out the
  // new size; the page's observer, had it stayed, would have reported by then.
  await ctx.page.evaluate(
    () =>
      new Promise((resolve) => {
        const ro = new ResizeObserver(() => {
          ro.disconnect();
          resolve();
        });
        ro.observe(document.getElementById('body'));
      }),
  );
  assert.equal((await areas()).length, before);
  await ctx.close();
});

test('keys and hiding: Space and Escape close without scrolling, peek-hide forgets the item', async () => {
  const long = item('long.txt');
  files.set(long.path, { body: 'line\n'.repeat(2000) });
  const ctx = await openPeek({ replies: { peek_current: long } });
  await ctx.page.waitForSelector('.pk-text');
  await ctx.page.locator('#body').click();
  // The browser scrolls smoothly, after the key's handlers ran: what keeps
  // Space from scrolling is its default action being cancelled.
  await ctx.page.evaluate(() => {
    window.__keys = [];
    window.addEventListener('keydown', (e) => window.__keys.push(`${e.key}:${e.defaultPrevented}`));
  });
  await ctx.page.keyboard.press('Space');
  await ctx.page.waitForFunction(() => window.__fake.calls('peek_close').length === 1);
  assert.deepEqual(await ctx.page.evaluate(() => window.__keys), [' :true']);
  await ctx.page.keyboard.press('Escape');
  await ctx.page.waitForFunction(() => window.__fake.calls('peek_close').length === 2);

  await ctx.hide();
  assert.equal(await ctx.page.$$eval('#body > *', (n) => n.length), 0);
  assert.equal(await ctx.page.textContent('#name'), '');
  await ctx.page.keyboard.press('Enter');
  await ctx.page.click('#open', { force: true });
  assert.deepEqual(await ctx.opened(), []);
  // The last seq is kept: the same item again needs a new one.
  await ctx.show(long);
  assert.equal(await ctx.page.$$eval('#body > *', (n) => n.length), 0);
  await ctx.show({ ...long, seq: nextSeq++ });
  await ctx.page.waitForSelector('.pk-text');
  assert.deepEqual(ctx.errors, []);
  await ctx.close();
});
