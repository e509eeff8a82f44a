// The rings' geometry and the treemap's logic, without a browser.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  layoutSegments,
  sectorPath,
  insetFor,
  segmentColour,
  burstDelay,
  zoomMapping,
  zoomFrame,
  easeInOutCubic,
  point,
  HOLE,
  OUTER,
} from '../src/disk/sunburst-geometry.js';
import {
  mix,
  luminance,
  tileColour,
  legendKey,
  tileAt,
  onTitleStrip,
  frameTitle,
  fitText,
  blockShape,
  moveSelection,
  litLine,
  tipPath,
  tipPlace,
  indexTiles,
  isolate,
} from '../src/disk/treemap-logic.js';

const TAU = 2 * Math.PI;
const node = (id, size, children = [], kind = 'dir') => ({ id, name: `n${id}`, kind, size, children });

test('segments of a 75/25 root: angles, radii, insets, outline and paths', () => {
  const segs = layoutSegments(node(0, 100, [node(1, 75), node(2, 25)]), 2);
  assert.equal(segs.length, 2);
  const [a, b] = segs;
  assert.deepEqual([a.a0, a.a1, b.a0, b.a1], [0, 0.75 * TAU, 0.75 * TAU, TAU]);
  assert.deepEqual([a.r0, a.r1, b.r0, b.r1], [66, 143, 66, 143]);
  assert.ok(a.large && a.outlined && a.inset === 3.9 && b.large);
  // Outer arc from 0 + 3.9/139.1 to 1.5π − 3.9/139.1: longer than π, so the large-arc flag.
  assert.equal(
    sectorPath(a.r0, a.r1, a.a0, a.a1, a.inset),
    `M${point(139.1, 3.9 / 139.1)}A139.10 139.10 0 1 1 ${point(139.1, 0.75 * TAU - 3.9 / 139.1)}` +
      `L${point(69.9, 0.75 * TAU - 3.9 / 69.9)}A69.90 69.90 0 1 0 ${point(69.9, 3.9 / 69.9)}Z`,
  );
  assert.match(sectorPath(b.r0, b.r1, b.a0, b.a1, b.inset), /^M[^A]+A139\.10 139\.10 0 0 1 /);
  assert.equal(point(100, 0), '230.00 130.00');
  assert.equal(point(100, Math.PI / 2), '330.00 230.00');
});

test('insets and outlines follow the inner arc length', () => {
  const cases = [
    [3.6, 0, false],
    [3.7, 1.3, false],
    [9, 1.3, false],
    [9.3, 1.3, false],
    [10, 3.9, true],
  ];
  for (const [arc, inset, large] of cases) assert.deepEqual(insetFor(arc), { inset, large }, `arc ${arc}`);
  // Through the layout: a child whose inner arc is 9 units, and one of 10.
  for (const [arc, inset, outlined] of [
    [9, 1.3, false],
    [10, 3.9, true],
  ]) {
    const size = 1e6;
    const part = Math.round(((arc / HOLE) * size) / TAU);
    const [seg] = layoutSegments(node(0, size, [node(1, part), node(2, size - part)]), 3);
    assert.ok(Math.abs((seg.a1 - seg.a0) * seg.r0 - arc) < 0.001);
    assert.equal(seg.inset, inset);
    assert.equal(seg.outlined, outlined);
  }
});

test('a root of size 0 has no segments; one child of the whole size is a full ring with its hole', () => {
  assert.deepEqual(layoutSegments(node(0, 0, [node(1, 0), node(2, 0)]), 2), []);
  assert.deepEqual(layoutSegments(node(0, 0, [node(1, 5)]), 2), [], 'children claiming a size under an empty root');
  const [full] = layoutSegments(node(0, 10, [node(1, 10)]), 2);
  const path = sectorPath(full.r0, full.r1, full.a0, full.a1, full.inset);
  assert.equal(path.match(/M/g).length, 2, 'an outer and an inner circle');
  assert.match(path, /^M[^Z]*A\S+ \S+ 0 0 1 [^Z]*Z/, 'outer clockwise');
  assert.match(path, /ZM[^Z]*A\S+ \S+ 0 0 0 /, 'inner anticlockwise');
});

test('depth limits the rings; sizes of 0 take no room', () => {
  const tree = node(0, 100, [node(1, 0), node(2, 60, [node(4, 60, [node(5, 60)])]), node(3, 40)]);
  const two = layoutSegments(tree, 2);
  assert.deepEqual(
    two.map((s) => [s.node.id, s.level]),
    [
      [2, 0],
      [4, 1],
      [3, 0],
    ],
  );
  assert.equal(two[0].index, 1, 'the index counts the skipped child');
  assert.equal(layoutSegments(tree, 3).length, 4);
  assert.equal(two[1].a0, two[0].a0, 'children start where their parent starts');
});

test('hues, lightness and saturation', () => {
  const kids = Array.from({ length: 12 }, (_, i) => node(i + 1, 1));
  const segs = layoutSegments(node(0, 12, kids), 2);
  assert.equal(segs[10].hue, segs[0].hue);
  assert.deepEqual(
    segs.slice(0, 10).map((s) => s.hue),
    [218, 14, 152, 38, 262, 186, 340, 88, 200, 26],
  );
  const cases = [
    ['dir', 218, 0, 0, 'hsl(218, 66%, 56%)'],
    ['file', 218, 0, 1, 'hsl(218, 66%, 61%)'],
    ['file', 200, 1, 2, 'hsl(200, 59%, 63%)'],
    ['small_files', 200, 2, 3, 'hsl(200, 14%, 75%)'],
    ['others', 1, 0, 0, 'var(--seg-grey)'],
    ['other_space', 1, 0, 0, 'var(--seg-space)'],
  ];
  for (const [kind, hue, level, index, colour] of cases) assert.equal(segmentColour(kind, hue, level, index), colour);
  const deep = layoutSegments(node(0, 10, [node(1, 10, [node(2, 5), node(3, 5)])]), 2);
  assert.deepEqual(
    deep.map((s) => s.hue),
    [218, 188, 211],
  );
  assert.equal(deep.find((s) => s.node.id === 1).outlined, true);
  const space = layoutSegments(node(0, 10, [{ id: null, name: '', kind: 'other_space', size: 10, children: [] }]), 2);
  assert.equal(space[0].outlined, false, 'other space is never outlined');
});

test('burst delays and the zoom mappings', () => {
  assert.equal(burstDelay(0, 0), 0);
  assert.equal(burstDelay(1, Math.PI), 270);
  assert.equal(burstDelay(2, TAU * 0.75), 460);

  const into = zoomMapping({ kind: 'in', a0: 1, a1: 2, level: 0 }, []);
  assert.equal(into.angle(0), 1);
  assert.equal(into.angle(Math.PI), 1.5);
  assert.equal(into.level(0), 1);

  const segs = layoutSegments(node(0, 100, [node(7, 50), node(8, 50)]), 2);
  const out = zoomMapping({ kind: 'out', id: 8 }, segs);
  assert.equal(out.angle(Math.PI), 0);
  assert.equal(out.angle(1.5 * Math.PI), Math.PI);
  assert.equal(out.angle(0), 0, 'clamped');
  assert.equal(out.level(0), -1);
  assert.equal(zoomMapping({ kind: 'out', id: 99 }, segs), null, 'grouped away: no mapping');
  assert.equal(zoomMapping(null, segs), null);

  assert.deepEqual([0, 0.25, 0.5, 1].map(easeInOutCubic), [0, 0.0625, 0.5, 1]);
  const seg = segs[0];
  assert.equal(zoomFrame(seg, { a0: 1, a1: 1.00001, level: 0 }, 0, 2).path, '', 'too narrow at the start');
  assert.equal(zoomFrame(seg, { a0: 0, a1: 1, level: -1 }, 0, 2).path, '', 'below the hole at the start');
  assert.equal(zoomFrame(seg, { a0: 0, a1: 1, level: 5 }, 0, 2).path, '', 'beyond the outer limit');
  const end = zoomFrame(seg, { a0: 1, a1: 2, level: 1 }, 1, 2);
  assert.equal(end.path, sectorPath(seg.r0, seg.r1, seg.a0, seg.a1, seg.inset));
  assert.equal(OUTER, 220);
});

test('mix and luminance', () => {
  const cases = [
    ['#000000', 0.5, '#808080'],
    ['#ffffff', -0.1, '#e6e6e6'],
    ['#7d9cf2', 0, '#7d9cf2'],
    ['#a6d18a', 0.35, '#c5e1b3'],
    ['#102030', -1, '#000000'],
  ];
  for (const [hex, t, want] of cases) assert.equal(mix(hex, t), want, `${hex} ${t}`);
  assert.equal(luminance('#000000'), 0);
  assert.equal(luminance('#ffffff'), 1);
  assert.ok(Math.abs(luminance('#808080') - 0.2158605) < 1e-6);
  assert.ok(luminance('#e6c862') > 0.42 && luminance('#7d9cf2') < 0.42);
});

test('tile colours and legend keys by place and by type', () => {
  const cases = [
    [{ k: 'file', g: 'media', t: 'video' }, 'place', '#e894bd', 'media'],
    [{ k: 'file', g: 'media', t: 'video' }, 'type', '#ec7a7a', 'video'],
    [{ k: 'dir', g: 'dev' }, 'type', '#c5e1b3', null],
    [{ k: 'dir', g: 'dev' }, 'place', '#5fbcb1', 'dev'],
    [{ k: 'others', g: 'other' }, 'type', '#ddd6ca', 'small'],
    [{ k: 'small_files', g: 'other' }, 'type', '#c4bcaf', 'small'],
    [{ k: 'file', g: 'nowhere' }, 'place', '#a6d18a', 'nowhere'],
    [{ k: 'file', g: 'system', t: 'data', sys: 'swap' }, 'type', '#b9b9b4', 'data'],
    [{ k: 'file', g: '__proto__', t: 'constructor' }, 'type', '#c4bcaf', 'constructor'],
  ];
  for (const [tile, by, colour, key] of cases) {
    assert.equal(tileColour(tile, by), colour, JSON.stringify([tile, by]));
    assert.equal(legendKey(tile, by), key, JSON.stringify([tile, by]));
  }
});

const tiles = [
  { i: 1, p: null, n: 'Top', s: 100, k: 'dir', o: 2, x: 0, y: 0, w: 200, h: 100 },
  { i: 2, p: 0, n: 'Hidden', s: 60, k: 'dir', o: 3, x: 0, y: 20, w: 100, h: 80 },
  { i: 3, p: 1, n: 'Inner', s: 60, k: 'dir', o: 2, x: 0, y: 20, w: 100, h: 80 },
  { i: 4, p: 2, n: 'a.mov', s: 60, k: 'file', x: 2, y: 36, w: 96, h: 62 },
  { i: 5, p: 0, n: 'b.txt', s: 40, k: 'file', x: 100, y: 20, w: 100, h: 80 },
  { i: 6, p: null, n: 'c.zip', s: 20, k: 'file', x: 200, y: 0, w: 50, h: 100 },
];

test('hit testing, title strips, frame titles and the total', () => {
  const hits = [
    [0, 0, 0],
    [150, 10, 0],
    [10, 40, 3],
    [100, 50, 4],
    [199.9, 99.9, 4],
    [249, 0, 5],
    [250, 0, -1],
  ];
  for (const [x, y, want] of hits) assert.equal(tileAt(tiles, x, y), want, `${x},${y}`);
  assert.equal(onTitleStrip(tiles[2], 20 + 15), true);
  assert.equal(onTitleStrip(tiles[2], 20 + 16), false);
  assert.equal(onTitleStrip({ ...tiles[2], o: 1 }, 20), false);
  assert.equal(onTitleStrip({ ...tiles[2], i: null }, 20), false);
  assert.equal(frameTitle(tiles, 2), 'Hidden › Inner');
  assert.equal(frameTitle(tiles, 0), 'Top');
  const { kids, total } = indexTiles(tiles);
  assert.equal(total, 120);
  assert.deepEqual(kids[0], [1, 4]);
});

test('fitted text cuts by code points and gives up under 12 pixels', () => {
  const measure = (s) => Array.from(s).length * 5;
  const long = 'x'.repeat(500);
  const cases = [
    ['short', 100, 'short'],
    ['short', 11, null],
    [long, 50, `${'x'.repeat(9)}…`],
    ['😀😀😀😀😀', 20, '😀😀😀…'],
    ['\u202Eevil\u202C.txt', 30, '\u202Eevil…'],
    ['a\uFFFDb', 15, 'a\uFFFDb'],
    ['abc', 12, 'a…'],
    ['abcd', 15, 'ab…'],
  ];
  for (const [text, width, want] of cases) assert.equal(fitText(text, width, measure), want, `${text} in ${width}`);
  assert.equal(fitText('<b>x</b>', 100, measure), '<b>x</b>', 'markup stays text');
  assert.equal(fitText('WWW', 12, (s) => Array.from(s).length * 10), null, 'not one character fits');
});

test('block shapes', () => {
  const cases = [
    [{ x: 0, y: 0, w: 40, h: 40 }, { x: 1, y: 1, w: 38, h: 38, radius: 3 }],
    [{ x: 0, y: 0, w: 12, h: 40 }, { x: 1, y: 1, w: 10, h: 38, radius: 0 }],
    [{ x: 0, y: 0, w: 3, h: 3 }, { x: 0.5, y: 0.5, w: 2, h: 2, radius: 0 }],
    [{ x: 0, y: 0, w: 2, h: 9 }, { x: 0, y: 0, w: 2, h: 9, radius: 0 }],
  ];
  for (const [t, want] of cases) assert.deepEqual(blockShape(t), want);
});

test('the arrow keys move to the nearest block in that direction', () => {
  const grid = [
    { i: 1, x: 0, y: 0, w: 50, h: 50 },
    { i: 2, x: 50, y: 0, w: 50, h: 20 },
    { i: 3, x: 50, y: 20, w: 50, h: 30 },
    { i: 4, x: 0, y: 50, w: 100, h: 50 },
    { i: null, x: 0, y: 100, w: 100, h: 5 },
    { i: 6, x: 100, y: 0, w: 0.5, h: 100 },
  ];
  const cases = [
    [-1, 'ArrowRight', 0],
    [0, 'ArrowRight', 2],
    [2, 'ArrowRight', 2],
    [1, 'ArrowDown', 2],
    [2, 'ArrowDown', 3],
    [3, 'ArrowUp', 0],
    [3, 'ArrowDown', 3],
    [2, 'ArrowLeft', 0],
  ];
  for (const [from, key, want] of cases) assert.equal(moveSelection(grid, from, key), want, `${from} ${key}`);
});

test('the lit line, the tip path and the tip placement', () => {
  assert.deepEqual(litLine(1000, 0, 0), { key: 'map.lit_none', params: {} });
  assert.deepEqual(litLine(1000, 3, 995), { key: 'map.lit', params: { count: 3, size: 995 } });
  assert.deepEqual(litLine(1000, 3, 980), { key: 'map.lit_some', params: { count: 3, size: 980, rest: 20 } });

  assert.equal(tipPath(['home', 'me']), 'home › me');
  const names = ['Users', 'someone', 'Library', 'Application Support', 'Very Long App Name', 'Caches'];
  const path = tipPath(names);
  assert.ok(path.startsWith('… › ') && path.endsWith('Caches'));
  assert.ok(path.length - 4 <= 56);
  assert.equal(tipPath(['x'.repeat(80)]), 'x'.repeat(80), 'one name is never dropped');
  assert.equal(tipPath(['a', '\u202Eb'], isolate), '\u2068a\u2069 › \u2068\u202Eb\u2069');

  assert.deepEqual(tipPlace(10, 10, 100, 50, 800, 400), { left: 26, top: 28 });
  assert.deepEqual(tipPlace(750, 380, 100, 50, 800, 400), { left: 634, top: 318 });
  assert.deepEqual(tipPlace(50, 10, 100, 50, 120, 400).left, 6);
});
