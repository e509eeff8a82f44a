// The rings in Chromium: the drawn SVG, pointing and the eyes, the pointer's
// hover and clicks, the burst, the zoom and reduced motion.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, shutdown } from './harness.mjs';
import { openCharts } from './charts-page.mjs';
import { LEAVE_MS, ZOOM_MS } from '../src/disk/sunburst-geometry.js';

before(launch);
after(shutdown);

const n = (id, name, size, children = [], kind = 'dir') => ({ id, name, kind, size, children });
const TREE = n(0, 'root', 100, [
  n(1, 'Big', 75, [n(3, 'Inner', 50, [n(5, 'Deep', 50)]), n(4, 'f.bin', 25, [], 'file')]),
  n(2, '<b>bold</b>', 20),
  { id: null, name: '', kind: 'other_space', size: 5, children: [] },
]);

// Draws a chart into #host; callbacks are recorded in window.__log. Gives
// the chart's classes as drawn, before any animation could end.
function draw(page, tree, { depth = 2, bloom = false, zoom = null } = {}) {
  return page.evaluate(
    ([t, d, b, z]) => {
      window.__log = [];
      const line = document.createElement('div');
      line.className = 'sb-name';
      line.textContent = t.children[1]?.name ?? '';
      const chart = window.__charts.drawSunburst(
        t,
        d,
        [line],
        {
          hover: (s) => window.__log.push(['hover', s?.id ?? null]),
          open: (s, p) => window.__log.push(['open', s.id, p?.id ?? null]),
          centre: () => window.__log.push(['centre']),
        },
        b,
        z,
      );
      document.getElementById('host').replaceChildren(chart);
      window.__chart = chart;
      return chart.getAttribute('class');
    },
    [tree, depth, bloom, zoom],
  );
}

const segs = (page) =>
  page.$$eval('.sunburst path.seg', (ps) =>
    ps.map((p) => ({
      id: p.getAttribute('data-id'),
      level: p.getAttribute('data-level'),
      cls: p.getAttribute('class'),
      a0: p.getAttribute('data-a0'),
      a1: p.getAttribute('data-a1'),
      d: p.getAttribute('d'),
      stroke: p.style.strokeWidth,
    })),
  );

test('the drawn rings: segments by depth, special kinds, an empty root and a full ring', async () => {
  const { page, errors } = await openCharts();
  await draw(page, TREE, { depth: 2 });
  const two = await segs(page);
  assert.deepEqual(
    two.map((s) => [s.id, s.level]),
    [
      ['1', '0'],
      ['3', '1'],
      ['4', '1'],
      ['2', '0'],
      [null, '0'],
    ],
    'depth 2 leaves the grandchild out',
  );
  assert.equal(two[0].a0, '0.00000');
  assert.equal(two[0].a1, (0.75 * 2 * Math.PI).toFixed(5));
  assert.match(two[0].cls, /\bseg seg-dir\b/);
  assert.equal(two[0].stroke, '5.2', 'a large segment is outlined');
  assert.match(two[4].cls, /seg-other_space/);
  assert.equal(two[4].stroke, '', 'other space gets the dashed outline only');
  const dash = await page.$eval('.seg-other_space', (p) => getComputedStyle(p).strokeDasharray);
  assert.equal(dash, '3px, 3px');
  assert.equal(await page.$eval('.sb-name', (d) => d.textContent), '<b>bold</b>');
  assert.equal(await page.$$eval('.sunburst b', (b) => b.length), 0, 'names stay text');

  await draw(page, TREE, { depth: 3 });
  assert.equal((await segs(page)).length, 6);

  await draw(page, n(0, 'empty', 0, [n(1, 'a', 0), n(2, 'b', 0)]));
  assert.equal((await segs(page)).length, 0);
  assert.equal(await page.$$eval('.sb-disc', (d) => d.length), 1);
  assert.equal(await page.$$eval('.sb-eye', (d) => d.length), 2);

  await draw(page, n(0, 'one', 10, [n(1, 'all', 10)]));
  const [full] = await segs(page);
  assert.equal(full.d.match(/M/g).length, 2, 'a full ring keeps its hole');
  assert.deepEqual(errors, []);
  await page.close();
});

test('pointing pops a copy, dims the rest and turns the eyes; the pointer hovers, leaves and opens', async () => {
  const { page, errors } = await openCharts({ clock: true });
  await draw(page, TREE);
  await page.evaluate(() => window.__charts.pointAt(window.__chart, 2, null));
  assert.equal(await page.$eval('.sunburst', (c) => c.classList.contains('pointing')), true);
  const pop = await page.$eval('.seg-pop', (p) => ({ id: p.getAttribute('data-id'), cls: p.getAttribute('class'), next: p.nextElementSibling.getAttribute('class') }));
  assert.deepEqual(pop, { id: null, cls: 'seg-dir seg-outlined seg-pop', next: 'sb-disc' }, 'no "seg" class, no id, just before the disc');
  await page.waitForFunction(() => getComputedStyle(document.querySelector('.sunburst .seg')).opacity === '0.42');
  assert.match(await page.$eval('.sb-eyes', (g) => g.style.transform), /^translate\(/);
  await page.evaluate(() => window.__charts.pointAt(window.__chart, 999, null));
  assert.equal(await page.$$eval('.seg-pop', (p) => p.length), 0, 'an id without a segment pops nothing');
  assert.equal(await page.$eval('.sunburst', (c) => c.classList.contains('pointing')), false);
  assert.equal(await page.$eval('.sb-eyes', (g) => g.style.transform), '');

  // Across two adjacent level-0 segments: no hover(null) in between.
  const box = await page.$eval('.sunburst', (c) => {
    const r = c.getBoundingClientRect();
    return { x: r.x, y: r.y, s: r.width / 460 };
  });
  const at = (r, a) => [box.x + (230 + r * Math.sin(a)) * box.s, box.y + (230 - r * Math.cos(a)) * box.s];
  await page.mouse.move(...at(100, 0.5));
  await page.mouse.move(...at(100, 0.75 * 2 * Math.PI + 0.3));
  await page.clock.runFor(LEAVE_MS * 2);
  assert.deepEqual(await page.evaluate(() => window.__log), [
    ['hover', 1],
    ['hover', 2],
  ]);
  await page.mouse.move(box.x + 2, box.y + 2);
  await page.clock.runFor(LEAVE_MS - 1);
  assert.equal(await page.evaluate(() => window.__log.length), 2, 'the leave waits');
  await page.clock.runFor(1);
  assert.deepEqual(await page.evaluate(() => window.__log), [
    ['hover', 1],
    ['hover', 2],
    ['hover', null],
  ]);

  // The pointer goes from a segment to the disc: its leave is still waiting
  // when the disc is clicked.
  await page.mouse.click(...at(160, 0.3));
  await page.mouse.click(box.x + 230 * box.s, box.y + 230 * box.s);
  const log = await page.evaluate(() => window.__log);
  assert.deepEqual(log.slice(3), [['hover', 3], ['open', 3, 1], ['centre']]);
  assert.deepEqual(errors, []);
  await page.close();
});

test('the burst, the zoom in and the fade out; none of it with reduced motion', async () => {
  const { page, errors } = await openCharts({ clock: true });
  await draw(page, TREE, { bloom: true });
  assert.equal(await page.$eval('.sunburst', (c) => c.classList.contains('sb-bloom')), true);
  const delays = await page.$$eval('.sunburst .seg', (ps) => ps.map((p) => p.style.getPropertyValue('--delay')));
  assert.deepEqual(delays.slice(0, 3), ['0ms', '110ms', '270ms']);

  await draw(page, TREE, { zoom: { kind: 'in', a0: 0, a1: 1, level: 0 } });
  const final = await page.evaluate(() => {
    const s = window.__chart.querySelector('.seg');
    return s.getAttribute('d');
  });
  assert.equal(await page.$eval('.sunburst', (c) => c.classList.contains('sb-zooming')), true);
  await page.clock.runFor(ZOOM_MS - 50);
  assert.equal(await page.$eval('.sunburst', (c) => c.classList.contains('sb-zooming')), true);
  await page.clock.runFor(100);
  assert.equal(await page.$eval('.sunburst', (c) => c.classList.contains('sb-zooming')), false);
  const after = await segs(page);
  assert.notEqual(final, after[0].d, 'the first frame starts in the old geometry');
  await draw(page, TREE, { depth: 2 });
  assert.equal((await segs(page))[0].d, after[0].d, 'put back exactly as first drawn');

  // The fade is a CSS animation, on the real clock.
  assert.match(await draw(page, TREE, { zoom: { kind: 'out', id: 77 } }), /\bsb-fade\b/);
  await draw(page, TREE, { zoom: { kind: 'out', id: 1 } });
  assert.equal(await page.$eval('.sunburst', (c) => c.classList.contains('sb-zooming')), true);
  assert.deepEqual(errors, []);
  await page.close();

  const still = await openCharts({ reducedMotion: 'reduce', theme: 'dark' });
  await draw(still.page, TREE, { bloom: true });
  assert.equal(await still.page.$eval('.sunburst', (c) => c.getAttribute('class')), 'sunburst');
  await draw(still.page, TREE, { zoom: { kind: 'in', a0: 0, a1: 1, level: 0 } });
  assert.equal(await still.page.$eval('.sunburst', (c) => c.getAttribute('class')), 'sunburst');
  const grey = await still.page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--seg-grey').trim());
  assert.equal(grey, '#4a4a47', 'the dark theme greys');
  await still.page.close();
});
