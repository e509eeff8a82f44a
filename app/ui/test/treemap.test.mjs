// The blocks in Chromium: loading and painting, the newest load winning,
// failures keeping the last good map, selection by pointer and keys, title
// strips, the legend and lit line, odd names, and 30,000 tiles. The pages
// run on a clock of their own, paused, that only the test moves.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, shutdown, en } from './harness.mjs';
import { openCharts } from './charts-page.mjs';
import { DOUBLE_MS, RESIZE_MS, ZOOM_MS } from '../src/disk/treemap-logic.js';

before(launch);
after(shutdown);

const LAYOUT = {
  tiles: [
    { i: 10, p: null, n: 'Docs', s: 600, c: 3, k: 'dir', g: 'documents', o: 2, x: 0, y: 0, w: 400, h: 320 },
    { i: 11, p: 0, n: 'a.mov', s: 400, c: 1, k: 'file', t: 'video', g: 'media', x: 1, y: 16, w: 398, h: 199 },
    { i: 12, p: 0, n: '<img src=x onerror=alert(1)>\u202Eevil.txt', s: 200, c: 1, k: 'file', t: 'document', g: 'documents', x: 1, y: 215, w: 398, h: 104 },
    { i: 13, p: null, n: 'swapfile', s: 300, c: 1, k: 'file', t: 'data', g: 'system', sys: 'swap', x: 400, y: 0, w: 200, h: 320 },
    { i: 14, p: null, n: 'tiny.mov', s: 5, c: 1, k: 'file', t: 'video', g: 'media', x: 600, y: 0, w: 0.3, h: 0.3 },
  ],
  places: [
    { key: 'documents', size: 200 },
    { key: 'media', size: 405 },
    { key: 'system', size: 300 },
  ],
  types: [
    { key: 'video', size: 405 },
    { key: 'document', size: 200 },
    { key: 'data', size: 300 },
  ],
};
const CRUMBS = [
  { id: 0, name: 'me' },
  { id: 5, name: 'Work' },
];

// One animation frame of the page's clock.
const FRAME_MS = 16;

async function openMap(options = {}) {
  const clock = options.clock ?? true;
  const ctx = await openCharts({ ...options, clock });
  await ctx.page.evaluate(
    ([layout, crumbs]) => {
      window.__bridge.replies.treemap = layout;
      window.__bridge.replies.breadcrumb = crumbs;
      window.__bridge.replies['breadcrumb 0'] = [crumbs[0]];
      window.__moved = [];
      window.__failed = [];
      window.__map = new window.__charts.TreemapView({
        reveal: () => {},
        trash: () => {},
        platformKey: (k) => `${k}.macos`,
        moved: (n) => window.__moved.push(n),
        failed: (t) => window.__failed.push(t),
      });
      document.getElementById('host').append(window.__map.element);
    },
    [options.layout ?? LAYOUT, CRUMBS],
  );
  // Moves the page's clock; a page on the real clock has nothing to move.
  const runFor = (ms) => (clock ? ctx.page.clock.runFor(ms) : Promise.resolve());
  // Shows the node; the map asks for it in the next frame, which is let pass.
  const show = async (node, version = 1) => {
    await ctx.page.evaluate(([n, v]) => window.__map.show(n, v), [node, version]);
    await runFor(FRAME_MS);
  };
  const state = () =>
    ctx.page.evaluate(() => ({ node: window.__map.node, selected: window.__map.selected, loading: window.__map.loading, error: window.__map.error }));
  const idle = () => ctx.page.waitForFunction(() => !window.__map.loading && window.__map.data !== null);
  // Loaded for the size the map has once the bar above it is drawn: a map
  // whose size still changes loads again RESIZE_MS after its last resize.
  const settled = async () => {
    for (let round = 0; ; round += 1) {
      await idle();
      if (await ctx.page.evaluate(() => window.__map.fits())) return;
      if (round === 100) {
        const sizes = await ctx.page.evaluate(() => [window.__map.measure(), window.__map.size]);
        throw new Error(`the map never fits its place: ${JSON.stringify(sizes)}`);
      }
      await runFor(RESIZE_MS);
    }
  };
  const loadedOf = (node) =>
    ctx.page.waitForFunction((n) => window.__bridge.calls.some((c) => c.args?.method === 'treemap' && c.args.args.node === n), node);
  const overlayBox = () => ctx.page.$eval('.map-overlay', (c) => c.getBoundingClientRect().toJSON());
  return { ...ctx, runFor, show, state, idle, settled, overlayBox, loadedOf };
}

test('showing loads the layout for the measured size, paints both canvases and draws bar, legend and status', async () => {
  const ctx = await openMap();
  await ctx.show(5);
  await ctx.settled();
  const [treemap] = await ctx.calls('treemap');
  assert.equal(treemap.args.args.node, 5);
  assert.ok(treemap.args.args.width >= 320 && treemap.args.args.height >= 320);
  assert.deepEqual(await ctx.page.evaluate(() => window.__moved), [5]);
  const dims = await ctx.page.$eval('.map-base', (c) => [c.width, c.height, c.style.width]);
  assert.equal(dims[2], `${treemap.args.args.width}px`);
  assert.ok(dims[0] >= treemap.args.args.width);
  assert.deepEqual(await ctx.page.$$eval('.map-crumbs > *', (n) => n.map((x) => x.textContent)), ['me', ' › ', 'Work']);
  assert.deepEqual(await ctx.page.$$eval('.map-pill', (n) => n.map((x) => x.dataset.key)), ['documents', 'media', 'system']);
  assert.equal(await ctx.page.textContent('.map-status'), en('map.hint'));
  assert.equal(await ctx.page.textContent('.map-lit'), en('map.lit_hint'));
  // Something was painted where the video block lies.
  const pixel = await ctx.page.$eval('.map-base', (c) => {
    const dpr = c.width / parseFloat(c.style.width);
    return [...c.getContext('2d').getImageData(200 * dpr, 100 * dpr, 1, 1).data];
  });
  assert.notDeepEqual(pixel.slice(0, 3), [255, 251, 244], 'not the bare surface');

  // The same node and version again only redraws: no load, not even in the
  // frames after it.
  const before = (await ctx.calls('treemap')).length;
  await ctx.show(5);
  await ctx.runFor(RESIZE_MS);
  assert.equal((await ctx.calls('treemap')).length, before);
  assert.deepEqual(ctx.errors, []);
  await ctx.page.close();
});

test('only the newest load is applied, whatever order the replies come in', async () => {
  const ctx = await openMap();
  await ctx.page.evaluate(() => {
    window.__bridge.hold.add('treemap');
    window.__bridge.replies['breadcrumb 7'] = [{ id: 0, name: 'me' }, { id: 7, name: 'First' }];
    window.__bridge.replies['breadcrumb 8'] = [{ id: 0, name: 'me' }, { id: 8, name: 'Second' }];
  });
  await ctx.show(7);
  await ctx.page.waitForFunction(() => window.__bridge.held.length === 1);
  await ctx.show(8);
  await ctx.page.waitForFunction(() => window.__bridge.held.length === 2);
  assert.equal(await ctx.page.evaluate(() => window.__bridge.release('treemap', { newest: true })), true);
  await ctx.idle();
  // Resolves once the map has taken the older reply.
  assert.equal(await ctx.page.evaluate(() => window.__bridge.release('treemap')), true);
  await ctx.runFor(FRAME_MS);
  assert.equal((await ctx.state()).node, 8);
  assert.equal(await ctx.page.textContent('.crumb-here'), 'Second');
  assert.deepEqual(await ctx.page.evaluate(() => window.__moved), [8]);
  await ctx.page.close();
});

test('a failing load keeps the last good map and shows the error in the status', async () => {
  const ctx = await openMap();
  await ctx.show(5);
  await ctx.settled();
  await ctx.page.evaluate(() => {
    window.__bridge.errors['treemap 9'] = { key: 'error.disk.unknown_node', params: {} };
  });
  await ctx.show(9);
  await ctx.page.waitForFunction(() => window.__map.error !== null);
  const s = await ctx.state();
  assert.equal(s.node, 5);
  assert.equal(await ctx.page.textContent('.crumb-here'), 'Work');
  assert.equal(await ctx.page.$eval('.map-status .error', (e) => e.textContent), en('error.disk.unknown_node'));
  assert.equal(await ctx.page.$$eval('.map-pill', (n) => n.length), 3);
  await ctx.page.close();
});

test('pointer: tip with names as text, title strips at 15 and 16 px, selection and double click', async () => {
  const ctx = await openMap();
  await ctx.page.evaluate(() => {
    window.__bridge.replies['node 12'] = { id: 12, name: '<img src=x onerror=alert(1)>\u202Eevil.txt', kind: 'file', size: 200, items: 1, modified: 1700000000, path: '/home/me/Work/Docs/<img src=x onerror=alert(1)>\u202Eevil.txt', protected: false, system: null };
    window.__bridge.replies['node 13'] = { id: 13, name: 'swapfile', kind: 'file', size: 300, items: 1, modified: null, path: '/swapfile', protected: true, system: 'swap' };
  });
  await ctx.show(5);
  await ctx.settled();
  const box = await ctx.overlayBox();
  await ctx.page.mouse.move(box.x + 100, box.y + 260);
  await ctx.page.waitForSelector('.map-tip.shown');
  assert.equal(await ctx.page.$eval('.tip-head', (h) => h.textContent), '<img src=x onerror=alert(1)>\u202Eevil.txt');
  assert.equal(await ctx.page.$eval('.tip-path', (h) => h.textContent), '\u2068Work\u2069 › \u2068Docs\u2069');
  assert.equal(await ctx.page.$$eval('.map-tip img, .map-status img', (i) => i.length), 0);

  await ctx.page.mouse.click(box.x + 100, box.y + 260);
  await ctx.page.waitForSelector('.status-name');
  assert.equal(await ctx.page.textContent('.status-name'), '<img src=x onerror=alert(1)>\u202Eevil.txt');
  const links = await ctx.page.$$eval('.map-status .link-button', (n) => n.map((x) => x.textContent));
  assert.deepEqual(links, [en('menu.open'), en('menu.preview.macos'), en('disk.reveal.macos'), en('menu.copy_path'), en('disk.trash.macos')]);
  assert.equal(await ctx.page.$$eval('.map-status img', (i) => i.length), 0);

  // A protected system file: no Trash, and its system note.
  await ctx.page.mouse.click(box.x + 500, box.y + 100);
  await ctx.page.waitForFunction(() => document.querySelector('.status-system'));
  assert.equal(await ctx.page.textContent('.status-system'), en('files.system.swap'));
  assert.equal((await ctx.page.$$eval('.map-status .link-button.danger', (n) => n.length)), 0);

  // 16 px below the frame's top selects what lies there; less opens the frame
  // (half a pixel more and less: mouse events carry whole pixels).
  const top = (await ctx.overlayBox()).y;
  await ctx.page.mouse.click(box.x + 100, top + 16.5);
  await ctx.page.waitForFunction(() => window.__map.selected === 11);
  assert.ok(!(await ctx.calls('treemap')).some((c) => c.args.args.node === 10));
  // A click of its own, not the second of a double click.
  await ctx.runFor(DOUBLE_MS);
  await ctx.page.mouse.click(box.x + 100, top + 15.5);
  await ctx.loadedOf(10);
  assert.deepEqual(ctx.errors, []);
  await ctx.page.close();
});

test('keys: arrows move, Escape clears then goes up, Backspace goes up', async () => {
  const ctx = await openMap();
  await ctx.show(5);
  await ctx.settled();
  await ctx.page.focus('.map-overlay');
  await ctx.page.keyboard.press('ArrowRight');
  await ctx.page.waitForFunction(() => window.__map.selected === 11);
  await ctx.page.keyboard.press('ArrowDown');
  await ctx.page.waitForFunction(() => window.__map.selected === 12);
  await ctx.page.keyboard.press('ArrowRight');
  await ctx.page.waitForFunction(() => window.__map.selected === 13);
  // Keys are handled as they are pressed.
  await ctx.page.keyboard.press('ArrowRight');
  assert.equal((await ctx.state()).selected, 13, 'the rightmost block keeps the selection');
  await ctx.page.keyboard.press('Escape');
  assert.equal((await ctx.state()).selected, null);
  await ctx.page.keyboard.press('Escape');
  await ctx.loadedOf(0);
  await ctx.page.waitForFunction(() => window.__map.node === 0 && !window.__map.loading);
  const scrolled = await ctx.page.evaluate(() => window.scrollY);
  const before = (await ctx.calls('treemap')).length;
  await ctx.page.keyboard.press('Backspace');
  await ctx.runFor(FRAME_MS);
  assert.equal((await ctx.calls('treemap')).length, before, 'at the root Backspace does nothing');
  assert.equal(await ctx.page.evaluate(() => window.scrollY), scrolled);
  await ctx.page.close();
});

test('the legend lights a key: lit line by the missing share, colouring switch remembered', async () => {
  const cases = [
    [405, 'map.lit', { count: 2, size: '405 B' }],
    [407, 'map.lit', { count: 2, size: '405 B' }],
    [413, 'map.lit_some', { count: 2, size: '405 B', rest: '8 B' }],
  ];
  for (const [entry, key, params] of cases) {
    const layout = { ...LAYOUT, places: LAYOUT.places.map((p) => (p.key === 'media' ? { ...p, size: entry } : p)) };
    const ctx = await openMap({ layout });
    await ctx.show(5);
    await ctx.settled();
    await ctx.page.click('.map-pill[data-key="media"]');
    await ctx.page.mouse.move(0, 0);
    const want = en(key, params).replace(/\{count, plural.*?\}\}/, `${params.count} blocks`);
    await ctx.page.waitForFunction((w) => document.querySelector('.map-lit').textContent === w, want).catch(() => {});
    assert.equal(await ctx.page.textContent('.map-lit'), want, `${entry}`);
    await ctx.page.close();
  }
  const ctx = await openMap({ layout: { ...LAYOUT, tiles: LAYOUT.tiles.filter((t) => t.t !== 'video') } });
  await ctx.show(5);
  await ctx.settled();
  await ctx.page.click('.map-pill[data-key="media"]');
  await ctx.page.mouse.move(0, 0);
  assert.equal(await ctx.page.textContent('.map-lit'), en('map.lit_none'));
  await ctx.page.click('.map-switch button[data-colouring="type"]');
  assert.deepEqual(await ctx.page.$$eval('.map-pill', (n) => n.map((x) => x.dataset.key)), ['video', 'document', 'data']);
  assert.equal(await ctx.page.$$eval('.map-pill[aria-pressed="true"]', (n) => n.length), 0, 'switching clears the pin');
  assert.equal(await ctx.page.evaluate(() => localStorage.getItem('tidewell.map.colourBy')), 'type');
  await ctx.page.close();
});

test('30,000 tiles, most of them under 0.4 px, in the dark theme', async () => {
  const tiles = [{ i: 1, p: null, n: 'Big', s: 3e9, c: 30000, k: 'dir', g: 'other', o: 1, x: 0, y: 0, w: 800, h: 600 }];
  for (let k = 1; k < 30000; k += 1) {
    const big = k < 600;
    tiles.push({
      i: 100 + k,
      p: 0,
      n: `${'名'.repeat(k % 7)}file-${k}.bin`,
      s: 1e5,
      c: 1,
      k: 'file',
      t: ['video', 'image', 'data'][k % 3],
      g: ['media', 'caches', 'dev'][k % 3],
      x: big ? (k % 30) * 26 : 790 + (k % 100) * 0.1,
      y: big ? Math.floor(k / 30) * 29 : 590 + (k % 90) * 0.1,
      w: big ? 26 : 0.3,
      h: big ? 29 : 0.3,
    });
  }
  // On the real clock, for the paint times it prints.
  const ctx = await openMap({ clock: false, theme: 'dark', layout: { tiles, places: [{ key: 'media', size: 1e9 }], types: [] } });
  await ctx.show(1);
  await ctx.idle();
  const timing = await ctx.page.evaluate(() => {
    const t0 = performance.now();
    window.__map.paint();
    const t1 = performance.now();
    window.__map.hovered = 5;
    window.__map.paintOverlay();
    return { base: t1 - t0, hover: performance.now() - t1 };
  });
  console.log(`# 30,000 tiles: base paint ${timing.base.toFixed(1)} ms, hover repaint ${timing.hover.toFixed(2)} ms`);
  assert.deepEqual(ctx.errors, []);
  await ctx.page.close();
});

test('locate goes to the folder holding the file, selects it and takes the keyboard; the context menu acts', async () => {
  const ctx = await openMap();
  await ctx.page.evaluate(() => {
    window.__bridge.replies['breadcrumb 12'] = [{ id: 0, name: 'me' }, { id: 5, name: 'Work' }, { id: 12, name: 'x' }];
    window.__bridge.replies['node 12'] = { id: 12, name: 'x', kind: 'file', size: 200, items: 1, modified: 1700000000, path: '/home/me/Work/x', protected: false, system: null };
    window.__bridge.errors['path 12'] = { key: 'error.disk.unknown_node', params: {} };
    window.__map.locate(12);
  });
  await ctx.show(0);
  await ctx.loadedOf(5);
  await ctx.page.waitForFunction(() => window.__map.selected === 12 && document.activeElement === window.__map.overlay);
  assert.equal((await ctx.state()).node, 5);

  const box = await ctx.overlayBox();
  await ctx.page.mouse.click(box.x + 100, box.y + 260, { button: 'right' });
  await ctx.page.waitForSelector('.context-menu');
  const items = await ctx.page.$$eval('.context-menu .menu-label', (n) => n.map((x) => x.textContent));
  assert.deepEqual(items, [en('menu.open'), en('menu.preview.macos'), en('disk.reveal.macos'), en('menu.copy_path'), en('disk.trash.macos')]);
  await ctx.page.click(`.context-menu .menu-item:has-text("${en('menu.copy_path')}")`);
  await ctx.page.waitForFunction(() => window.__failed.length === 1);
  assert.deepEqual(await ctx.page.evaluate(() => window.__failed), [en('error.disk.unknown_node')]);
  assert.deepEqual(ctx.errors, []);
  await ctx.page.close();
});

test('a double click opens a folder block with a zoom, and going back up zooms out; reduced motion only swaps', async () => {
  const layout = {
    ...LAYOUT,
    tiles: [...LAYOUT.tiles.slice(0, 3), { i: 20, p: null, n: 'Caches', s: 300, c: 9, k: 'dir', g: 'caches', x: 400, y: 0, w: 200, h: 320 }],
  };
  for (const reducedMotion of ['no-preference', 'reduce']) {
    const ctx = await openMap({ layout, reducedMotion });
    await ctx.show(5);
    await ctx.settled();
    await ctx.page.evaluate(() => {
      window.__bridge.replies['breadcrumb 20'] = [{ id: 0, name: 'me' }, { id: 5, name: 'Work' }, { id: 20, name: 'Caches' }];
      // Every change of the map's animating flag, as it happens: the zoom
      // starts in the same task that shows the new folder.
      window.__seen = [];
      let animating = window.__map.animating;
      Object.defineProperty(window.__map, 'animating', {
        get: () => animating,
        set: (value) => {
          animating = value;
          window.__seen.push(value);
        },
      });
    });
    const box = await ctx.overlayBox();
    // Both clicks come at one instant of the page's clock: a double click
    // however long the machine takes between them.
    await ctx.page.mouse.dblclick(box.x + 500, box.y + 100);
    await ctx.page.waitForFunction(() => window.__map.node === 20);
    await ctx.runFor(ZOOM_MS + 2 * FRAME_MS);
    await ctx.page.waitForFunction(() => !window.__map.animating);
    const seen = await ctx.page.evaluate(() => window.__seen);
    assert.deepEqual(seen, reducedMotion === 'reduce' ? [] : [true, false], reducedMotion);
    assert.deepEqual(await ctx.page.evaluate(() => window.__map.trail), [5]);
    await ctx.page.keyboard.press('Backspace');
    await ctx.page.waitForFunction(() => window.__map.node === 5 && !window.__map.loading);
    assert.deepEqual(await ctx.page.evaluate(() => window.__map.trail), []);
    assert.deepEqual(await ctx.page.evaluate(() => window.__moved), [5, 20, 5]);
    assert.deepEqual(ctx.errors, []);
    await ctx.page.close();
  }
});

test('a resize while going to another folder loads that folder at the new size, not the one left', async () => {
  const ctx = await openMap();
  await ctx.show(5);
  await ctx.settled();
  await ctx.page.evaluate(() => {
    window.__bridge.replies['breadcrumb 10'] = [{ id: 0, name: 'me' }, { id: 5, name: 'Work' }, { id: 10, name: 'Docs' }];
    window.__bridge.hold.add('treemap');
  });
  const box = await ctx.overlayBox();
  await ctx.page.mouse.dblclick(box.x + 200, box.y + 100);
  await ctx.page.waitForFunction(() => window.__bridge.held.length === 1);
  // The map's resize timer starts when the page next lays out; the clock moves
  // once it has.
  const timer = await ctx.page.evaluate(() => {
    document.getElementById('host').style.width = '700px';
    return window.__map.resizeTimer;
  });
  await ctx.page.waitForFunction((t) => window.__map.resizeTimer !== t, timer);
  await ctx.runFor(RESIZE_MS);
  await ctx.page.waitForFunction(() => window.__bridge.held.length === 2);
  await ctx.page.evaluate(() => window.__bridge.hold.delete('treemap'));
  await ctx.page.evaluate(() => window.__bridge.release('treemap', { newest: true }));
  await ctx.page.evaluate(() => window.__bridge.release('treemap'));
  await ctx.page.waitForFunction(() => !window.__map.loading);
  assert.equal((await ctx.state()).node, 10);
  const treemaps = await ctx.page.evaluate(() => window.__bridge.calls.filter((c) => c.args?.method === 'treemap').map((c) => c.args.args));
  assert.deepEqual(treemaps.slice(-2).map((a) => a.node), [10, 10]);
  assert.equal(treemaps.at(-1).width, 700);
  assert.deepEqual(ctx.errors, []);
  await ctx.page.close();
});

test('a map laid out while out of the page lays itself out again when shown', async () => {
  const ctx = await openMap();
  await ctx.show(5);
  await ctx.settled();
  const loads = async () => (await ctx.calls('treemap')).length;
  const before = await loads();
  // A new version's load is due in the next frame, and the section is
  // switched away before it comes: the load measures a map that is not there.
  await ctx.page.evaluate(() => {
    window.__map.show(5, 2);
    window.__map.element.remove();
  });
  await ctx.runFor(FRAME_MS);
  await ctx.page.waitForFunction((n) => window.__bridge.calls.filter((c) => c.args?.method === 'treemap').length > n && !window.__map.loading, before);
  const guessed = await ctx.page.evaluate(() => window.__map.size);
  // Back in the page, before any resize timer could run.
  await ctx.page.evaluate(() => {
    document.getElementById('host').append(window.__map.element);
    window.__map.show(5, 2);
  });
  await ctx.idle();
  const [fit, size] = await ctx.page.evaluate(() => [window.__map.measure(), window.__map.size]);
  assert.notDeepEqual(guessed, fit);
  assert.deepEqual(size, fit);
  assert.equal(await loads(), before + 2);
  assert.deepEqual(ctx.errors, []);
  await ctx.page.close();
});

test('a double click while the shown folder loads again (its size changed) still opens the block; while going elsewhere it waits', async () => {
  const layout = {
    ...LAYOUT,
    tiles: [...LAYOUT.tiles.slice(0, 3), { i: 20, p: null, n: 'Caches', s: 300, c: 9, k: 'dir', g: 'caches', x: 400, y: 0, w: 200, h: 320 }],
  };
  const ctx = await openMap({ layout });
  await ctx.show(5);
  await ctx.settled();
  await ctx.page.evaluate(() => {
    window.__bridge.replies['breadcrumb 20'] = [{ id: 0, name: 'me' }, { id: 5, name: 'Work' }, { id: 20, name: 'Caches' }];
    window.__bridge.replies['breadcrumb 7'] = [{ id: 0, name: 'me' }, { id: 7, name: 'Elsewhere' }];
    window.__bridge.hold.add('treemap');
    window.__map.load(5);
  });
  await ctx.page.waitForFunction(() => window.__bridge.held.length === 1);
  const box = await ctx.overlayBox();
  await ctx.page.mouse.dblclick(box.x + 500, box.y + 100);
  await ctx.page.waitForFunction(() => window.__bridge.held.length === 2);
  await ctx.page.evaluate(() => window.__bridge.hold.delete('treemap'));
  await ctx.page.evaluate(() => window.__bridge.release('treemap', { newest: true }));
  await ctx.page.evaluate(() => window.__bridge.release('treemap'));
  await ctx.page.waitForFunction(() => window.__map.node === 20 && !window.__map.loading);
  assert.deepEqual(await ctx.page.evaluate(() => window.__map.trail), [5]);

  // On the way to another folder the blocks on screen are the old folder's:
  // a double click on one opens nothing.
  await ctx.runFor(DOUBLE_MS);
  await ctx.page.evaluate(() => {
    window.__bridge.hold.add('treemap');
    window.__map.load(7);
  });
  await ctx.page.waitForFunction(() => window.__bridge.held.length === 1);
  await ctx.page.mouse.dblclick(box.x + 500, box.y + 100);
  await ctx.runFor(FRAME_MS);
  assert.equal(await ctx.page.evaluate(() => window.__bridge.held.length), 1);
  await ctx.page.evaluate(() => window.__bridge.hold.delete('treemap'));
  await ctx.page.evaluate(() => window.__bridge.release('treemap'));
  await ctx.page.waitForFunction(() => window.__map.node === 7 && !window.__map.loading);
  assert.deepEqual(ctx.errors, []);
  await ctx.page.close();
});
