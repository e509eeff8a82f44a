// Figures of the disk tab's charts in headless Chromium at a device pixel
// ratio of 2 (a report, not a test):
//   - the blocks: base paint of a 30,000-tile layout and a hover repaint
//     (overlay only), medians and 95th percentiles;
//   - the rings: script time per animation frame of a zoom into a chart of
//     about 500 segments at depth 3 (95th percentile), and drawing time;
//   - optionally, with D3_SHAPE=<folder holding d3-shape's package>, the same
//     segments drawn as SVG paths with d3-shape's arc generator.
// Run from the repository: node bench/charts_bench.mjs

import { createRequire } from 'node:module';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { openCharts } from '../app/ui/test/charts-page.mjs';

// The page tooling lives with the pages.
const fromUi = createRequire(new URL('../app/ui/package.json', import.meta.url));
const esbuild = await import(pathToFileURL(fromUi.resolve('esbuild')).href);
const playwright = await import(pathToFileURL(fromUi.resolve('playwright-core')).href);
const chromium = playwright.chromium ?? playwright.default.chromium;

const ROUNDS = Number(process.env.ROUNDS || 20);

function tiles30k() {
  const tiles = [];
  // 100 folders with title strips, 10 by 10, each holding 300 blocks (20 by 15).
  const fw = 116;
  const fh = 84;
  for (let f = 0; f < 100; f += 1) {
    const fx = (f % 10) * fw;
    const fy = Math.floor(f / 10) * fh;
    const parent = tiles.length;
    tiles.push({ i: 1 + f, p: null, n: `Folder ${f}`, s: 3e8, c: 300, k: 'dir', g: 'documents', o: 2, x: fx, y: fy, w: fw, h: fh });
    const bw = (fw - 2) / 20;
    const bh = (fh - 17) / 15;
    for (let k = 0; k < 299 + (f === 0 ? 1 : 0) - (f === 0 ? 1 : 0); k += 1) {
      tiles.push({
        i: 1000 + f * 300 + k,
        p: parent,
        n: `file-${k}.bin`,
        s: 1e6,
        c: 1,
        k: k % 17 === 0 ? 'small_files' : 'file',
        t: ['video', 'image', 'data', 'archive'][k % 4],
        g: ['media', 'caches', 'dev', 'downloads'][k % 4],
        x: fx + 1 + (k % 20) * bw,
        y: fy + 16 + Math.floor(k / 20) * bh,
        w: bw,
        h: bh,
      });
    }
  }
  return tiles.slice(0, 30000);
}

function tree500() {
  let id = 1;
  const n = (size, children = [], kind = 'dir') => ({ id: id++, name: `n${id}`, kind, size, children });
  const top = [];
  for (let a = 0; a < 10; a += 1) {
    const mid = [];
    for (let b = 0; b < 7; b += 1) {
      const leaves = [];
      for (let c = 0; c < 7; c += 1) leaves.push(n(100 - c * 5, [], 'file'));
      mid.push(n(leaves.reduce((s, x) => s + x.size, 0), leaves));
    }
    top.push(n(mid.reduce((s, x) => s + x.size, 0), mid));
  }
  return { id: 0, name: 'root', kind: 'dir', size: top.reduce((s, x) => s + x.size, 0), children: top };
}

const stats = (list) => {
  const s = [...list].sort((a, b) => a - b);
  return { median: s[Math.floor(s.length / 2)], p95: s[Math.min(s.length - 1, Math.floor(s.length * 0.95))] };
};

const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: ['--no-sandbox', '--disable-gpu'] });
try {
  const context = await browser.newContext({ deviceScaleFactor: 2, viewport: { width: 1280, height: 1000 }, bypassCSP: true });
  const { page, errors } = await openCharts(context, { viewport: { width: 1280, height: 1000 } });

  // ---- blocks --------------------------------------------------------------------
  const tiles = tiles30k();
  await page.evaluate((t) => {
    window.__bridge.replies.treemap = { tiles: t, places: [{ key: 'media', size: 1 }], types: [] };
    window.__bridge.replies.breadcrumb = [{ id: 0, name: 'me' }];
    window.__map = new window.__charts.TreemapView({});
    document.getElementById('host').append(window.__map.element);
    window.__map.show(0, 1);
  }, tiles);
  await page.waitForFunction(() => window.__map.data && !window.__map.loading);
  await page.waitForTimeout(400);
  await page.waitForFunction(() => !window.__map.loading);
  const map = await page.evaluate((rounds) => {
    const m = window.__map;
    m.size = { w: 1160, h: 840 };
    const base = [];
    const hover = [];
    for (let r = 0; r < rounds; r += 1) {
      const t0 = performance.now();
      m.paint();
      m.base.getContext('2d').getImageData(0, 0, 1, 1); // wait for the drawing itself
      base.push(performance.now() - t0);
    }
    for (let r = 0; r < rounds * 10; r += 1) {
      m.hovered = 1 + ((r * 997) % 29000);
      const t0 = performance.now();
      m.paintOverlay();
      m.overlay.getContext('2d').getImageData(0, 0, 1, 1);
      hover.push(performance.now() - t0);
    }
    return { base, hover, dpr: devicePixelRatio, canvas: [m.base.width, m.base.height], tiles: m.data.tiles.length };
  }, ROUNDS);
  const b = stats(map.base);
  const h = stats(map.hover);
  console.log(
    `blocks: ${map.tiles} tiles on a ${map.canvas.join('x')} canvas (dpr ${map.dpr}): base paint median ${b.median.toFixed(1)} ms, p95 ${b.p95.toFixed(1)} ms; hover repaint median ${h.median.toFixed(2)} ms, p95 ${h.p95.toFixed(2)} ms`,
  );

  // ---- rings ---------------------------------------------------------------------
  const tree = tree500();
  const rings = await page.evaluate(async ([t, rounds]) => {
    const host = document.getElementById('host');
    host.replaceChildren();
    host.style.width = '560px';
    const draws = [];
    let chart = null;
    for (let r = 0; r < rounds; r += 1) {
      const t0 = performance.now();
      chart = window.__charts.drawSunburst(t, 3, [], {}, false, null);
      host.replaceChildren(chart);
      chart.getBoundingClientRect();
      draws.push(performance.now() - t0);
    }
    const segments = chart.querySelectorAll('.seg').length;
    // Script time of each animation frame callback during zooms.
    const frames = [];
    const raf = window.requestAnimationFrame.bind(window);
    window.requestAnimationFrame = (fn) =>
      raf((now) => {
        const t0 = performance.now();
        fn(now);
        frames.push(performance.now() - t0);
      });
    for (let r = 0; r < 4; r += 1) {
      chart = window.__charts.drawSunburst(t, 3, [], {}, false, { kind: 'in', a0: 0.3, a1: 1.1, level: 0 });
      host.replaceChildren(chart);
      await new Promise((resolve) => {
        const wait = () => (chart.classList.contains('sb-zooming') ? setTimeout(wait, 20) : resolve());
        wait();
      });
    }
    window.requestAnimationFrame = raf;
    return { draws, frames, segments };
  }, [tree, ROUNDS]);
  const d = stats(rings.draws);
  const f = stats(rings.frames);
  console.log(
    `rings: ${rings.segments} segments at depth 3: drawing median ${d.median.toFixed(2)} ms, p95 ${d.p95.toFixed(2)} ms; zoom script time per frame median ${f.median.toFixed(2)} ms, p95 ${f.p95.toFixed(2)} ms (${rings.frames.length} frames)`,
  );

  // ---- d3-shape for comparison ----------------------------------------------------
  if (process.env.D3_SHAPE) {
    const bundle = await esbuild.build({
      stdin: { contents: "export { arc } from 'd3-shape';", resolveDir: process.env.D3_SHAPE },
      bundle: true,
      format: 'iife',
      globalName: 'd3',
      write: false,
      nodePaths: [join(process.env.D3_SHAPE, 'node_modules')],
      logLevel: 'warning',
    });
    await page.addScriptTag({ content: bundle.outputFiles[0].text });
    const d3 = await page.evaluate(([t, rounds]) => {
      const NS = 'http://www.w3.org/2000/svg';
      const host = document.getElementById('host');
      // The same segments: angles and radii as the rings lay them out.
      const segs = [];
      const th = 154 / 3;
      const walk = (kids, level, start) => {
        let a = start;
        for (const k of kids) {
          const span = (k.size / t.size) * 2 * Math.PI;
          segs.push({ startAngle: a, endAngle: a + span, innerRadius: 66 + level * th, outerRadius: 66 + (level + 1) * th });
          if (level < 2) walk(k.children, level + 1, a);
          a += span;
        }
      };
      walk(t.children, 0, 0);
      const arc = window.d3.arc().padAngle(0.01).cornerRadius(3);
      const times = [];
      for (let r = 0; r < rounds; r += 1) {
        const t0 = performance.now();
        const svg = document.createElementNS(NS, 'svg');
        svg.setAttribute('viewBox', '-230 -230 460 460');
        for (const s of segs) {
          const p = document.createElementNS(NS, 'path');
          p.setAttribute('d', arc(s));
          svg.append(p);
        }
        host.replaceChildren(svg);
        svg.getBoundingClientRect();
        times.push(performance.now() - t0);
      }
      return { times, count: segs.length };
    }, [tree, ROUNDS]);
    const s = stats(d3.times);
    console.log(`d3-shape arc: ${d3.count} segments as SVG paths: drawing median ${s.median.toFixed(2)} ms, p95 ${s.p95.toFixed(2)} ms`);
  }
  if (errors.length) console.log('page errors:', errors);
  await page.close();
  await context.close();
} finally {
  await browser.close();
}
