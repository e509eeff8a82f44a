// The built dist/: five pages that load their code only from external,
// content-named files, and all of them start under a strict content policy.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { launch, shutdown, openPage, DIST } from './harness.mjs';
import { logoSvg } from '../tools/logo.mjs';

const PAGES = {
  'index.html': ['main', 'main', ['i18n', 'format', 'theme']],
  'quick.html': ['quick', 'quick', ['i18n', 'format', 'theme', 'devnote']],
  'peek.html': ['peek', 'peek', ['i18n', 'theme', 'devnote']],
  'break.html': ['break', 'break', ['i18n']],
  'notice.html': ['notice', 'break', ['i18n']],
};

const read = (path) => readFileSync(join(DIST, path));

test('every page refers only to external scripts and styles', () => {
  for (const [page, [script, style, shared]] of Object.entries(PAGES)) {
    const html = read(page).toString();
    assert.doesNotMatch(html, /<script(?![^>]*\bsrc=)[^>]*>/i, `${page}: inline script`);
    assert.doesNotMatch(html, /<style|\sstyle=|\son[a-z]+=/i, `${page}: inline style or handler`);
    const scripts = [...html.matchAll(/<script type="module" src="\.\/assets\/([^"]+)"><\/script>/g)].map((m) => m[1]);
    assert.deepEqual(scripts.map((f) => f.replace(/-[0-9a-f]{8}\.js$/, '')), [script], page);
    const sheets = [...html.matchAll(/<link rel="stylesheet" href="\.\/assets\/([^"]+)">/g)].map((m) => m[1]);
    assert.deepEqual(sheets.map((f) => f.replace(/-[0-9a-f]{8}\.css$/, '')), [style], page);
    const preloads = [...html.matchAll(/<link rel="modulepreload" href="\.\/assets\/([^"]+)">/g)].map((m) => m[1]);
    assert.deepEqual(preloads.map((f) => f.replace(/-[0-9a-f]{8}\.js$/, '')), shared, page);
    for (const f of [...scripts, ...sheets, ...preloads]) read(join('assets', f));
  }
});

test('asset names carry the hash of their content; imports name real files', () => {
  const files = readdirSync(join(DIST, 'assets'));
  assert.deepEqual(
    files.map((f) => f.replace(/-[0-9a-f]{8}\.(js|css)$/, '.$1')).sort(),
    ['break.css', 'break.js', 'devnote.js', 'format.js', 'i18n.js', 'main.css', 'main.js', 'notice.js', 'peek.css',
      'peek.js', 'quick.css', 'quick.js', 'theme.js'],
  );
  for (const f of files) {
    const body = read(join('assets', f));
    const hash = createHash('sha256').update(body).digest('hex').slice(0, 8);
    assert.equal(f.match(/-([0-9a-f]{8})\./)[1], hash, f);
    for (const [, target] of body.toString().matchAll(/from"\.\/([^"]+)"|import"\.\/([^"]+)"/g)) {
      if (target) assert.ok(files.includes(target), `${f} imports ${target}`);
    }
    assert.doesNotMatch(body.toString(), /@frame\//, `${f} holds an unresolved frame import`);
  }
});

test('the asset index lists every file with its digest', () => {
  const index = JSON.parse(read('assets.json'));
  assert.match(index.site, /^https:\/\//);
  const listed = new Map(index.files.map((f) => [f.path, f]));
  for (const path of ['/index.html', '/quick.html', '/peek.html', '/break.html', '/notice.html', '/logo.png', '/logo.svg']) {
    const entry = listed.get(path);
    assert.ok(entry, path);
    assert.equal(entry.sha256, createHash('sha256').update(read(path.slice(1))).digest('base64'), path);
  }
  const png = read('logo.png');
  assert.deepEqual([...png.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  assert.equal(png.readUInt32BE(16), 256);
  assert.equal(png.readUInt32BE(20), 256);
  // the committed SVG is the same drawing (regenerate with: node tools/logo.mjs)
  assert.equal(readFileSync(join(DIST, '..', 'assets', 'logo.svg'), 'utf8'), logoSvg());
});

test('all five pages start under the strict policy without errors', async () => {
  await launch();
  try {
    for (const page of Object.keys(PAGES)) {
      const ctx = await openPage(page, { query: page === 'break.html' ? '?lang=ja&solid' : '' });
      await ctx.page.waitForSelector('body[data-ready="true"]', { state: 'attached' });
      assert.deepEqual(await ctx.violations(), [], page);
      assert.deepEqual(ctx.errors, [], page);
      if (page === 'break.html') assert.equal(await ctx.page.getAttribute('html', 'lang'), 'ja');
      await ctx.close();
    }
  } finally {
    await shutdown();
  }
});
