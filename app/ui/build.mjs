// Builds the pages into dist/:
//   dist/index.html, quick.html, peek.html, break.html, notice.html
//   dist/assets/<module>-<hash>.js|.css   one script per page, the four shared
//                                         frame modules, four style sheets
//   dist/logo.png, logo.svg, icon-32.png, icon-44.png, icon-128.png
//   dist/catalogues/<code>.json           the catalogues the pages were built with
//   dist/assets.json                      every file with its SHA-256 and type
// and copies public/ as it is. The pages refer to their scripts and styles only
// through external <script type="module"> and <link> elements, so a content
// policy without inline scripts or styles holds.
//
// Settings of the build (environment):
//   TIDEWELL_SITE  the product website's base address (default https://tidewell.app)

import * as esbuild from 'esbuild';
import { createHash } from 'node:crypto';
import { cpSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync, readdirSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve, extname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { logoPng, logoSvg } from './tools/logo.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const src = join(here, 'src');
const dist = join(here, 'dist');
const assetsDir = join(dist, 'assets');

const site = (process.env.TIDEWELL_SITE ?? 'https://tidewell.app').replace(/\/+$/, '');
if (!/^https:\/\/[a-z0-9.-]+(:\d+)?$/.test(site)) {
  console.error(`[build] TIDEWELL_SITE must be an https origin, got ${site}`);
  process.exit(1);
}

// The shared frame modules, each its own script under assets/.
const FRAME = ['i18n', 'format', 'theme', 'devnote'];
const frameFile = (name) => join(src, 'frame', `${name}.js`);

const PAGES = [
  { html: 'index.html', script: 'main', style: 'main' },
  { html: 'quick.html', script: 'quick', style: 'quick' },
  { html: 'peek.html', script: 'peek', style: 'peek' },
  { html: 'break.html', script: 'break', style: 'break' },
  { html: 'notice.html', script: 'notice', style: 'break' },
];
const STYLES = ['main', 'quick', 'peek', 'break'];

// ---- catalogues --------------------------------------------------------------

const LANGUAGES = ['en', 'zh-CN', 'ja', 'ko'];

function readCatalogue(path) {
  let data;
  try {
    data = JSON.parse(readFileSync(path, 'utf8'));
  } catch (err) {
    throw new Error(`${relative(here, path)} is not valid JSON: ${err.message}`);
  }
  if (!data || typeof data !== 'object' || Array.isArray(data)) {
    throw new Error(`${relative(here, path)} is not an object of texts`);
  }
  for (const [key, text] of Object.entries(data)) {
    if (typeof text !== 'string') throw new Error(`${relative(here, path)}: ${key} is not a text`);
  }
  return data;
}

function loadCatalogues() {
  const out = {};
  for (const code of LANGUAGES) {
    const path = join(here, 'catalogues', `${code}.json`);
    if (existsSync(path)) {
      out[code] = readCatalogue(path);
    } else if (code === 'en') {
      console.warn('[build] catalogues/en.json is missing: using the English test fixture');
      out[code] = readCatalogue(join(here, 'test', 'fixtures', 'catalogue-en.json'));
    } else {
      console.warn(`[build] catalogues/${code}.json is missing: its texts fall back to English`);
      out[code] = {};
    }
  }
  return out;
}

// ---- scripts -----------------------------------------------------------------

const placeholder = (name) => `./@frame/${name}.js`;

// Imports of a shared frame module stay imports (of its hashed file, filled in
// below); the catalogues are a module made at build time.
function framePlugin(catalogues) {
  return {
    name: 'tidewell-frame',
    setup(build) {
      build.onResolve({ filter: /^tidewell:catalogues$/ }, () => ({ path: 'catalogues', namespace: 'tidewell' }));
      build.onLoad({ filter: /.*/, namespace: 'tidewell' }, () => ({
        contents: `export default ${JSON.stringify(catalogues)};`,
        loader: 'js',
      }));
      build.onResolve({ filter: /^\.\.?\// }, (args) => {
        if (args.kind === 'entry-point') return undefined;
        const target = resolve(args.resolveDir, args.path);
        const name = FRAME.find((n) => frameFile(n) === target);
        return name ? { path: placeholder(name), external: true } : undefined;
      });
    },
  };
}

const shortHash = (content) => createHash('sha256').update(content).digest('hex').slice(0, 8);

async function buildScripts(catalogues) {
  const entries = {};
  for (const name of FRAME) entries[name] = frameFile(name);
  for (const page of PAGES) entries[page.script] = join(src, page.script, `${page.script}.js`);
  const result = await esbuild.build({
    entryPoints: entries,
    bundle: true,
    format: 'esm',
    target: ['es2020', 'safari15'],
    minify: true,
    legalComments: 'none',
    charset: 'utf8',
    write: false,
    outdir: assetsDir,
    define: { __TIDEWELL_SITE__: JSON.stringify(site) },
    plugins: [framePlugin(catalogues)],
    logLevel: 'warning',
  });
  const code = new Map();
  for (const file of result.outputFiles) {
    const name = file.path.slice(assetsDir.length + 1).replace(/\.js$/, '');
    code.set(name, file.text);
  }
  // Name each file after its content, its frame imports resolved first.
  const named = new Map();
  const deps = new Map();
  const nameOf = (name, seen = []) => {
    if (named.has(name)) return named.get(name);
    if (seen.includes(name)) throw new Error(`frame modules import each other in a circle: ${seen.join(' > ')}`);
    let text = code.get(name);
    const own = FRAME.filter((f) => text.includes(placeholder(f)));
    for (const f of own) text = text.split(placeholder(f)).join(`./${nameOf(f, [...seen, name])}`);
    const file = `${name}-${shortHash(text)}.js`;
    writeFileSync(join(assetsDir, file), text);
    named.set(name, file);
    deps.set(name, own);
    return file;
  };
  for (const name of code.keys()) nameOf(name);
  // Every shared module a page loads, directly or through another one.
  const closure = (name) => {
    const out = new Set();
    const walk = (n) => {
      for (const d of deps.get(n) ?? []) {
        if (!out.has(d)) {
          out.add(d);
          walk(d);
        }
      }
    };
    walk(name);
    return FRAME.filter((f) => out.has(f));
  };
  return { named, closure };
}

async function buildStyles() {
  const result = await esbuild.build({
    entryPoints: Object.fromEntries(STYLES.map((s) => [s, join(src, 'styles', `${s}.css`)])),
    bundle: true,
    minify: true,
    charset: 'utf8',
    write: false,
    outdir: assetsDir,
    logLevel: 'warning',
  });
  const named = new Map();
  for (const file of result.outputFiles) {
    const name = file.path.slice(assetsDir.length + 1).replace(/\.css$/, '');
    const out = `${name}-${shortHash(file.text)}.css`;
    writeFileSync(join(assetsDir, out), file.text);
    named.set(name, out);
  }
  return named;
}

// ---- pages -------------------------------------------------------------------

function writePages(scripts, styles) {
  for (const page of PAGES) {
    const template = readFileSync(join(src, 'pages', page.html), 'utf8');
    if (/<script(?![^>]*\bsrc=)[^>]*>|<style|\sstyle=|\son[a-z]+=/i.test(template)) {
      throw new Error(`${page.html} holds an inline script or style`);
    }
    const tags = [
      `<link rel="stylesheet" href="./assets/${styles.get(page.style)}">`,
      ...scripts.closure(page.script).map((f) => `<link rel="modulepreload" href="./assets/${scripts.named.get(f)}">`),
      `<script type="module" src="./assets/${scripts.named.get(page.script)}"></script>`,
    ];
    if (!template.includes('<!--assets-->')) throw new Error(`${page.html} has no <!--assets--> marker`);
    writeFileSync(join(dist, page.html), template.replace('<!--assets-->', tags.join('\n')));
  }
}

const TYPES = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.json': 'application/json',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.webp': 'image/webp',
};

function listFiles(dir) {
  const out = [];
  for (const name of readdirSync(dir).sort()) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) out.push(...listFiles(path));
    else out.push(path);
  }
  return out;
}

function writeIndex() {
  const files = listFiles(dist).map((path) => {
    const body = readFileSync(path);
    return {
      path: `/${relative(dist, path).split('\\').join('/')}`,
      type: TYPES[extname(path)] ?? 'application/octet-stream',
      sha256: createHash('sha256').update(body).digest('base64'),
      size: body.length,
    };
  });
  writeFileSync(join(dist, 'assets.json'), `${JSON.stringify({ site, files }, null, 2)}\n`);
}

// ---- main --------------------------------------------------------------------

async function main() {
  const catalogues = loadCatalogues();
  rmSync(dist, { recursive: true, force: true });
  mkdirSync(assetsDir, { recursive: true });

  const scripts = await buildScripts(catalogues);
  const styles = await buildStyles();
  writePages(scripts, styles);

  mkdirSync(join(dist, 'catalogues'));
  for (const code of LANGUAGES) {
    writeFileSync(join(dist, 'catalogues', `${code}.json`), `${JSON.stringify(catalogues[code], null, 2)}\n`);
  }
  writeFileSync(join(dist, 'logo.png'), logoPng(256));
  writeFileSync(join(dist, 'icon-128.png'), logoPng(128));
  writeFileSync(join(dist, 'icon-32.png'), logoPng(32));
  // The tray icon: the same mark, at twice a panel's 22 pixels.
  writeFileSync(join(dist, 'icon-44.png'), logoPng(44));
  writeFileSync(join(dist, 'logo.svg'), logoSvg());
  const pub = join(here, 'public');
  if (existsSync(pub)) cpSync(pub, dist, { recursive: true });
  writeIndex();
}

main().catch((err) => {
  console.error(`[build] ${err.message}`);
  process.exit(1);
});
