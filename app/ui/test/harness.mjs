// Runs the built pages in headless Chromium with a scripted stand-in for the
// application bridge. Each page gets its own static server (so its own origin
// and its own local storage); the server sends a content policy without
// inline scripts or styles, and the harness records every policy violation.

import { createServer } from 'node:http';
import { readFileSync, existsSync, readdirSync, statSync } from 'node:fs';
import { join, extname, normalize, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { APP_INFO, moduleViews } from './fixtures/modules.mjs';

const here = dirname(fileURLToPath(import.meta.url));
export const DIST = join(here, '..', 'dist');

const POLICY =
  "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; object-src 'none'; base-uri 'none'";

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.webp': 'image/webp',
};

// The English text of a key in the catalogue the pages were built with, its
// simple placeholders filled; for texts that are not under test themselves.
let english = null;
export function en(key, params = {}) {
  english ??= JSON.parse(readFileSync(join(DIST, 'catalogues', 'en.json'), 'utf8'));
  const text = english[key];
  if (typeof text !== 'string') throw new Error(`no English text for ${key}`);
  return text.replace(/\{([a-z_]+)\}/g, (whole, name) => (name in params ? String(params[name]) : whole));
}

const servers = new Set();

// The built files, read once per test process: every page of every test
// loads the same few files, and the build does not change while tests run.
const files = new Map();
function distFile(path) {
  if (!files.has(path)) {
    const file = join(DIST, path === '/' ? 'index.html' : path);
    files.set(path, file.startsWith(DIST) && existsSync(file) && statSync(file).isFile() ? readFileSync(file) : null);
  }
  return files.get(path);
}

export function serveDist() {
  const server = createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '');
    const body = distFile(path);
    if (!body) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, {
      'content-type': TYPES[extname(path === '/' ? 'index.html' : path)] ?? 'application/octet-stream',
      'content-security-policy': POLICY,
      'cache-control': 'no-store',
    });
    res.end(body);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      // The browser may keep a connection open; drop it rather than wait.
      const close = () =>
        new Promise((r) => {
          servers.delete(close);
          server.close(r);
          server.closeAllConnections();
        });
      servers.add(close);
      resolve({ url: `http://127.0.0.1:${port}`, close });
    });
  });
}

// The shell's bridge, played from a table. Runs in the page before its scripts.
function fakeBridge(config) {
  const clone = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
  const state = {
    calls: [],
    listeners: {},
    replies: config.replies,
    errors: config.errors,
    modules: config.modules,
    gates: {},
  };
  for (const key of config.gated) state.gates[key] = { open: false, waiting: [] };

  const keyOf = (command, args) => (command === 'module_call' ? `module_call ${args?.id} ${args?.method}` : command);

  const findView = (id) => state.modules.find((m) => m.manifest.id === id);
  const notFound = (id) => ({ key: 'error.module.not_found', params: { id } });

  function answer(command, args) {
    const key = keyOf(command, args);
    if (Object.hasOwn(state.errors, key)) throw clone(state.errors[key]);
    if (Object.hasOwn(state.replies, key)) return clone(state.replies[key]);
    switch (command) {
      case 'list_modules':
      case 'retry_permissions':
        return clone(state.modules);
      case 'set_module_enabled': {
        const v = findView(args.id);
        if (!v) throw notFound(args.id);
        if (!v.manifest.always_on) {
          v.enabled = args.enabled;
          v.status = { kind: args.enabled ? 'running' : 'stopped' };
        }
        return clone(v);
      }
      case 'set_module_toggle': {
        const v = findView(args.id);
        if (!v) throw notFound(args.id);
        if (!v.manifest.toggles.some((t) => t.id === args.toggle)) {
          throw { key: 'error.module.unknown_toggle', params: { id: args.id, toggle: args.toggle } };
        }
        v.toggles[args.toggle] = args.value;
        return clone(v);
      }
      case 'set_module_choice': {
        const v = findView(args.id);
        if (!v) throw notFound(args.id);
        v.choices[args.choice] = args.value;
        return clone(v);
      }
      case 'module_call': {
        const v = findView(args.id);
        if (!v) throw notFound(args.id);
        if (v.status.kind !== 'running') throw { key: 'error.module.not_running', params: { id: args.id } };
        return null;
      }
      case 'quick_key_taken':
      case 'quick_key_unavailable':
      case 'quick_key_withdrawn':
      case 'quick_key_not_given':
      case 'quick_key_declined':
        return false;
      case 'crash_records':
        return [];
      default:
        return null;
    }
  }

  window.__tidewell = {
    invoke(command, args) {
      state.calls.push({ command, args: clone(args) });
      const key = keyOf(command, args);
      const gate = state.gates[key];
      // A reply given as {__sequence: [...]} answers successive calls with
      // successive values (the last one repeats), bound at the call, so a
      // gated call keeps its own value whenever it is let through.
      const seq = state.replies[key]?.__sequence;
      const bound = Array.isArray(seq) ? clone(seq.length > 1 ? seq.shift() : seq[0]) : undefined;
      // Replies arrive later, as the shell's do, but not through a timer:
      // timers of a page in the background may be throttled.
      const run = () => Promise.resolve().then(() => (bound !== undefined ? bound : answer(command, args)));
      if (gate && !gate.open) {
        const held = {};
        held.reply = new Promise((resolve) => {
          held.go = resolve;
        }).then(run);
        gate.waiting.push(held);
        return held.reply;
      }
      return run();
    },
    listen(event, handler) {
      (state.listeners[event] ??= []).push(handler);
      return () => {
        state.listeners[event] = state.listeners[event].filter((h) => h !== handler);
      };
    },
    // The shell's preferred languages, when a test states them.
    ...(Array.isArray(config.languages) ? { languages: Object.freeze([...config.languages]) } : {}),
  };

  // A task after the caller's own steps: those follow the reply as
  // microtasks, which all run before the next task. A message, not a timer,
  // so a paused clock does not hold it back.
  const nextTask = () =>
    new Promise((resolve) => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => resolve();
      channel.port2.postMessage(null);
    });

  window.__fake = {
    state,
    calls: (command) => state.calls.filter((c) => !command || c.command === command),
    emit(event, payload) {
      for (const h of state.listeners[event] ?? []) h(clone(payload));
    },
    emitModule(module, name, payload) {
      this.emit('module-event', { module, name, payload });
    },
    reply(key, value) {
      state.replies[key] = value;
    },
    fail(key, error) {
      state.errors[key] = error;
    },
    open(key) {
      const gate = state.gates[key];
      if (!gate) return;
      gate.open = true;
      for (const held of gate.waiting.splice(0)) held.go();
    },
    // Lets one waiting call through, the gate staying shut: the oldest, or
    // the newest with {newest: true}. Resolves once the caller has taken
    // the reply (so a test can tell what the page made of it).
    release(key, { newest = false } = {}) {
      const gate = state.gates[key];
      const held = newest ? gate?.waiting.pop() : gate?.waiting.shift();
      if (!held) return Promise.resolve();
      held.go();
      return held.reply.then(nextTask, nextTask);
    },
    waiting: (key) => state.gates[key]?.waiting.length ?? 0,
  };

  // Record content-policy violations so tests can insist on none.
  window.__violations = [];
  document.addEventListener('securitypolicyviolation', (e) => {
    window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`);
  });
}

// How long a wait may last before the test fails. Every wait waits for an
// event and the limit only ends a test that hangs: on a machine busy with
// other work, starting the browser or loading a page can take longer than
// Playwright's 30 seconds.
const WAIT_LIMIT_MS = 300_000;

let browser = null;
const contexts = new Set();
const everyPageRoutes = [];

// Debian's /usr/bin/chromium is a shell script that adds desktop flags
// (extensions, GPU rasterization) before it starts the browser itself.
const CHROMIUM = existsSync('/usr/lib/chromium/chromium') ? '/usr/lib/chromium/chromium' : '/usr/bin/chromium';

export const LAUNCH_OPTIONS = {
  executablePath: CHROMIUM,
  headless: true,
  timeout: WAIT_LIMIT_MS,
  args: [
    '--headless',
    '--no-sandbox',
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
  ],
};

// The page suite's runner starts one browser for all its files and names it
// in TW_BROWSER_WS (see tools/browser-server.mjs): starting and stopping a browser
// costs more than most tests. Alone, a file starts its own. Either way every
// page gets a fresh context of its own (newPage).
export async function launch() {
  const endpoint = process.env.TW_BROWSER_WS;
  browser = endpoint ? await chromium.connect(endpoint, { timeout: WAIT_LIMIT_MS }) : await chromium.launch(LAUNCH_OPTIONS);
}

// Answers requests matching `url` with `handler` on every page opened from
// now on (Playwright's route handler).
export function routeEveryPage(url, handler) {
  everyPageRoutes.push([url, handler]);
}

// The instant a page's clock starts at, when the test owns its clock.
export const CLOCK_START = Date.UTC(2025, 2, 12, 15, 0, 0);

// A browser context of its own for each page, so that no page shares its
// clock, storage or routes with another test's. With `clock`, the page's
// time stands still at CLOCK_START from before its first script and moves
// only when the test moves it (page.clock.runFor / fastForward): nothing it
// shows depends on how long the machine took to load it.
export async function newPage({ clock = false, viewport = { width: 880, height: 620 } } = {}) {
  const context = await browser.newContext({ viewport, locale: 'en-US', timezoneId: 'America/New_York' });
  contexts.add(context);
  context.on('close', () => contexts.delete(context));
  context.setDefaultTimeout(WAIT_LIMIT_MS);
  context.setDefaultNavigationTimeout(WAIT_LIMIT_MS);
  for (const [url, handler] of everyPageRoutes) await context.route(url, handler);
  if (clock) {
    // No page exists yet, so both take effect as the first page starts:
    // installed, then paused at the same instant.
    await context.clock.install({ time: CLOCK_START });
    await context.clock.pauseAt(CLOCK_START);
  }
  const page = await context.newPage();
  // Closing the page ends its context too.
  page.on('close', () => context.close().catch(() => {}));
  return page;
}

export async function shutdown() {
  // A test that failed half-way leaves its server open; it would keep node alive.
  await Promise.all([...servers].map((close) => close()));
  await Promise.all([...contexts].map((context) => context.close().catch(() => {})));
  // Closing a connected browser only disconnects from it; it stays for the
  // runner's other files.
  await browser?.close();
  browser = null;
  everyPageRoutes.length = 0;
}

// Opens a page of dist/ with the fake bridge.
//   appInfo: fields over the default app_info reply
//   modules: the list_modules state (ModuleView list)
//   replies / errors: command key ("app_info", "module_call app.update status") -> value
//   gated: command keys whose replies wait for __fake.open(key) or __fake.release(key)
//   clock: the page's clock stands still at CLOCK_START until the test moves it
//   storage: local storage entries set before the page runs
//   theme: 'light' | 'dark' for the system appearance
//   languages: the preferred languages the shell passes to the page
const trace = process.env.TW_TRACE ? (...a) => console.error(`[${new Date().toISOString()}]`, ...a) : () => {};

export async function openPage(name = 'index.html', options = {}) {
  trace('open', name);
  const server = await serveDist();
  const page = await newPage({ clock: options.clock, viewport: options.viewport });
  await page.bringToFront();
  await page.emulateMedia({ colorScheme: options.theme ?? 'light' });
  const errors = [];
  page.on('pageerror', (err) => errors.push(String(err)));
  page.on('console', (msg) => {
    if (msg.type() === 'error') errors.push(msg.text());
  });
  const config = {
    replies: { app_info: { ...APP_INFO, ...(options.appInfo ?? {}) }, ...(options.replies ?? {}) },
    errors: options.errors ?? {},
    modules: options.modules ?? moduleViews(),
    gated: options.gated ?? [],
    languages: options.languages,
  };
  await page.addInitScript(fakeBridge, config);
  if (options.storage) {
    await page.addInitScript((entries) => {
      if (sessionStorage.getItem('__seeded')) return;
      sessionStorage.setItem('__seeded', '1');
      for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
    }, options.storage);
  }
  if (options.init) await page.addInitScript(options.init.fn, options.init.arg);
  trace('goto');
  await page.goto(`${server.url}/${name}${options.query ?? ''}`);
  trace('loaded');
  return {
    page,
    errors,
    server,
    calls: (command) => page.evaluate((c) => window.__fake.calls(c), command),
    violations: () => page.evaluate(() => window.__violations),
    close: async () => {
      trace('close page');
      await page.close();
      trace('close server');
      await server.close();
      trace('closed');
    },
  };
}

// Waits until the main page has finished its start-up.
export async function ready(page) {
  await page.waitForSelector('body[data-ready="true"]', { state: 'attached' });
}

// The hashed file name of a built asset: assetName('i18n') -> 'i18n-1a2b3c4d.js'.
export function assetName(module, ext = 'js') {
  const hit = readdirSync(join(DIST, 'assets')).find((f) => f.startsWith(`${module}-`) && f.endsWith(`.${ext}`));
  if (!hit) throw new Error(`no built ${module}.${ext}; run the build first`);
  return hit;
}
