// A small page for the charts' tests: the chart modules bundled alone with the
// main page's styles, served under a content policy without inline scripts or
// styles, with a bridge whose replies the test scripts and may hold back.

import * as esbuild from 'esbuild';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { newPage } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const ui = join(here, '..');
const ORIGIN = 'http://charts.test';
const POLICY = "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; object-src 'none'; base-uri 'none'";

let built = null;

async function build() {
  if (built) return built;
  const catalogues = {};
  for (const code of ['en', 'zh-CN', 'ja', 'ko']) {
    catalogues[code] = JSON.parse(readFileSync(join(ui, 'catalogues', `${code}.json`), 'utf8'));
  }
  const js = await esbuild.build({
    entryPoints: [join(here, 'fixtures', 'charts-entry.js')],
    bundle: true,
    format: 'esm',
    write: false,
    logLevel: 'warning',
    plugins: [
      {
        name: 'catalogues',
        setup(b) {
          b.onResolve({ filter: /^tidewell:catalogues$/ }, () => ({ path: 'c', namespace: 'tw' }));
          b.onLoad({ filter: /.*/, namespace: 'tw' }, () => ({ contents: `export default ${JSON.stringify(catalogues)};`, loader: 'js' }));
        },
      },
    ],
  });
  const css = await esbuild.build({
    entryPoints: [join(ui, 'src', 'styles', 'main.css')],
    bundle: true,
    write: false,
    logLevel: 'warning',
    loader: { '.woff2': 'empty', '.woff': 'empty', '.ttf': 'empty' },
  });
  built = { js: js.outputFiles[0].text, css: css.outputFiles[0].text };
  return built;
}

// The bridge: calls are recorded; `module_call` replies come from
// __bridge.replies[method] (or [`${method} ${node}`]), failures from
// __bridge.errors; methods in __bridge.hold wait for __bridge.release(method),
// which resolves to false when none waits, else to true once the caller has
// taken the reply.
function fakeBridge() {
  // A task after the caller's own steps: those follow the reply as
  // microtasks, which all run before the next task. A message, not a timer,
  // so a paused clock does not hold it back.
  const nextTask = () =>
    new Promise((resolve) => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => resolve(true);
      channel.port2.postMessage(null);
    });
  const b = {
    calls: [],
    replies: {},
    errors: {},
    hold: new Set(),
    held: [],
    listeners: [],
    release(method, { newest = false } = {}) {
      const list = b.held.filter((h) => h.method === method);
      const h = newest ? list[list.length - 1] : list[0];
      if (!h) return Promise.resolve(false);
      b.held.splice(b.held.indexOf(h), 1);
      h.go();
      return h.reply.then(nextTask, nextTask);
    },
  };
  const clone = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
  window.__bridge = b;
  window.__tidewell = {
    invoke(command, args) {
      b.calls.push({ command, args: clone(args) });
      const method = args?.method;
      const node = args?.args?.node;
      const answer = () => {
        for (const key of [`${method} ${node}`, method]) {
          if (Object.hasOwn(b.errors, key)) throw clone(b.errors[key]);
          if (Object.hasOwn(b.replies, key)) return clone(b.replies[key]);
        }
        return null;
      };
      if (b.hold.has(method)) {
        // The reply is taken when let through, so the test can change it meanwhile.
        const held = { method, node };
        held.reply = new Promise((resolve) => {
          held.go = resolve;
        }).then(answer);
        b.held.push(held);
        return held.reply;
      }
      return Promise.resolve().then(answer);
    },
    listen(event, handler) {
      b.listeners.push([event, handler]);
      return () => {};
    },
  };
}

//   clock: the page's clock stands still until the test moves it (see newPage)
export async function openCharts({ theme = 'light', reducedMotion = 'no-preference', viewport = { width: 900, height: 700 }, clock = false } = {}) {
  const { js, css } = await build();
  const page = await newPage({ clock, viewport });
  await page.emulateMedia({ colorScheme: theme, reducedMotion });
  const errors = [];
  page.on('pageerror', (err) => errors.push(String(err)));
  page.on('console', (msg) => {
    if (msg.type() === 'error') errors.push(msg.text());
  });
  await page.route(`${ORIGIN}/**`, (route) => {
    const path = new URL(route.request().url()).pathname;
    const files = {
      '/': ['text/html', '<!doctype html><html lang="en"><head><meta charset="utf-8"><link rel="stylesheet" href="/charts.css"><script type="module" src="/charts.js"></script></head><body><div id="host"></div></body></html>'],
      '/charts.js': ['text/javascript', js],
      '/charts.css': ['text/css', css],
    };
    const file = files[path];
    if (!file) return route.fulfill({ status: 404, body: '' });
    return route.fulfill({ status: 200, contentType: file[0], headers: { 'content-security-policy': POLICY }, body: file[1] });
  });
  await page.addInitScript(fakeBridge);
  await page.goto(`${ORIGIN}/`);
  await page.waitForSelector('body[data-ready="true"]', { state: 'attached' });
  return { page, errors, calls: (method) => page.evaluate((m) => window.__bridge.calls.filter((c) => !m || c.args?.method === m), method) };
}
