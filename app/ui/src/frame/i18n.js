// The frame every page shares: the application's commands and events, the
// page's language and platform, and the translation of keys into texts.
//
// The shell injects `window.__tidewell` before any page script runs:
//   invoke(command, args) -> Promise of the reply; rejected with a Message
//                            {key, params} or, for the bridge's own failures, a text
//   listen(event, handler) -> a function that stops listening; handler(payload)
// Everything here is built on those two calls alone.

import IntlMessageFormat from 'intl-messageformat';
import catalogueTexts from 'tidewell:catalogues';
import { networkFailureKind } from './network-failure.js';

// ---- the bridge -------------------------------------------------------------

function bridge() {
  const b = globalThis.__tidewell;
  if (!b || typeof b.invoke !== 'function' || typeof b.listen !== 'function') {
    throw new Error('the application bridge is missing');
  }
  return b;
}

// Calls an application command; the promise rejects with the command's error value.
export function invokeCommand(name, args = {}) {
  try {
    return Promise.resolve(bridge().invoke(name, args));
  } catch (err) {
    return Promise.reject(err instanceof Error ? err.message : err);
  }
}

// Listens to an event from any source. Resolves to the function that stops
// listening; the handler receives {payload}.
export function listenEvent(name, handler) {
  try {
    const stop = bridge().listen(name, (payload) => handler({ payload }));
    return Promise.resolve(stop).then((fn) => (typeof fn === 'function' ? fn : () => {}));
  } catch (err) {
    return Promise.reject(err instanceof Error ? err.message : err);
  }
}

// The page's own window. The shell may offer window operations beside the two
// calls of the bridge (`__tidewell.window`); where it does not, they do nothing.
export function currentWindow() {
  const ops = globalThis.__tidewell?.window ?? {};
  const call = (name, ...args) => {
    try {
      return typeof ops[name] === 'function'
        ? Promise.resolve(ops[name](...args))
        : Promise.resolve(null);
    } catch (err) {
      return Promise.reject(err);
    }
  };
  return {
    setTheme: (theme) => call('setTheme', theme),
    destroy: () => call('destroy'),
    minimize: () => call('minimize'),
    toggleMaximize: () => call('toggleMaximize'),
    close: () => call('close'),
    startDragging: () => call('startDragging'),
  };
}

// The address under which the shell serves a local file through one of its
// protocols ("asset" unless given; "mibo" for pet form files).
export function protocolUrl(path, scheme = 'asset') {
  const own = globalThis.__tidewell?.protocolUrl;
  if (typeof own === 'function') return own(path, scheme);
  return `${scheme}://localhost/${encodeURIComponent(path)}`;
}

// ---- commands and listeners -------------------------------------------------

export const commands = {
  appInfo: () => invokeCommand('app_info'),
  listModules: () => invokeCommand('list_modules'),
  setModuleEnabled: (id, enabled) => invokeCommand('set_module_enabled', { id, enabled }),
  setModuleToggle: (id, toggle, value) => invokeCommand('set_module_toggle', { id, toggle, value }),
  setModuleChoice: (id, choice, value) => invokeCommand('set_module_choice', { id, choice, value }),
  retryPermissions: () => invokeCommand('retry_permissions'),
  setLanguage: (language) => invokeCommand('set_language', { language }),
  finishOnboarding: (mode) => invokeCommand('finish_onboarding', { mode }),
  openWebsite: (url) => invokeCommand('open_website', { url }),
  quit: () => invokeCommand('quit_app'),
  quickKeyTaken: () => invokeCommand('quick_key_taken'),
  quickKeyUnavailable: () => invokeCommand('quick_key_unavailable'),
  quickKeyWithdrawn: () => invokeCommand('quick_key_withdrawn'),
  quickKeyNotGiven: () => invokeCommand('quick_key_not_given'),
  quickKeyDeclined: () => invokeCommand('quick_key_declined'),
  quickKeyChanged: () => invokeCommand('quick_key_changed'),
  takePendingView: () => invokeCommand('take_pending_view'),
  takeOpenedMibo: () => invokeCommand('take_opened_mibo'),
  setMode: (mode) => invokeCommand('set_mode', { mode }),
  trayMenu: () => invokeCommand('tray_menu'),
  trayActivate: (id) => invokeCommand('tray_activate', { id }),
  moduleCall: (id, method, args) =>
    invokeCommand('module_call', args === undefined ? { id, method } : { id, method, args }),
  // Fire and forget: counting never reports a failure.
  countUsage: (key) => {
    invokeCommand('count_usage', { key }).catch(() => {});
  },
  crashRecords: () => invokeCommand('crash_records'),
  clearCrashRecords: () => invokeCommand('clear_crash_records'),
};

// Calls handler(name, payload) for the module events of one module.
export function onModuleEvent(moduleId, handler) {
  return listenEvent('module-event', (event) => {
    const p = event.payload;
    if (p && typeof p === 'object' && p.module === moduleId) handler(p.name, p.payload);
  });
}

export function onNavigate(handler) {
  return listenEvent('navigate', (event) => handler(event.payload));
}

export function onQuickKeyChanged(handler) {
  return listenEvent('quick-key-changed', () => handler());
}

// ---- language and platform --------------------------------------------------

const LABELS = [
  ['en', 'English'],
  ['zh-CN', '简体中文'],
  ['ja', '日本語'],
  ['ko', '한국어'],
];

export const catalogues = LABELS.map(([code, label]) => ({
  code,
  label,
  texts: catalogueTexts[code] ?? {},
}));

const byCode = new Map(catalogues.map((c) => [c.code, c.texts]));

let language = 'en';
let platform = 'macos';

const primary = (code) => code.split('-')[0];

// The catalogue code for a language code; comparisons are case-sensitive.
export function matchLanguage(code) {
  if (typeof code !== 'string' || code === '') return 'en';
  if (byCode.has(code)) return code;
  const head = primary(code);
  const hit = catalogues.find((c) => primary(c.code) === head);
  return hit ? hit.code : 'en';
}

export function setPageLanguage(code) {
  language = byCode.has(code) ? code : 'en';
  if (typeof document !== 'undefined') document.documentElement.lang = language;
}

export const currentLanguage = () => language;

export function setPlatform(value) {
  platform = value === 'windows' ? 'windows' : 'macos';
}

export const currentPlatform = () => platform;

export const platformKey = (key) => `${key}.${platform}`;

// A page's start: the platform and language that the application reports.
// Gives the app_info reply.
export async function adoptAppSettings() {
  const info = await commands.appInfo();
  setPlatform(info?.platform);
  setPageLanguage(matchLanguage(info?.language));
  return info;
}

// ---- translation ------------------------------------------------------------

function lookup(code, key) {
  const texts = byCode.get(code);
  return texts && Object.hasOwn(texts, key) ? texts[key] : undefined;
}

// Finds [the key whose text was used, that text] or undefined.
function findText(key) {
  const candidates = platform === 'windows' ? [`${key}.windows`, key] : [key];
  for (const k of candidates) {
    const text = lookup(language, k) ?? lookup('en', k);
    if (typeof text === 'string') return [k, text];
  }
  return undefined;
}

// Parsed messages, per language and key; null marks a text that does not parse.
const parsed = new Map();

function messageFor(textKey, text) {
  const id = `${language}\u0000${textKey}`;
  if (!parsed.has(id)) {
    let message = null;
    try {
      message = new IntlMessageFormat(text, language, undefined, { ignoreTag: true });
    } catch {
      message = null;
    }
    parsed.set(id, message);
  }
  return parsed.get(id);
}

function plainParams(params) {
  const out = {};
  if (!params || typeof params !== 'object') return out;
  for (const [name, value] of Object.entries(params)) {
    if (value === null || value === undefined) continue;
    out[name] = typeof value === 'number' || typeof value === 'string' ? value : String(value);
  }
  return out;
}

export function translateKey(key, params = {}) {
  const found = findText(key);
  if (!found) return key;
  const [textKey, text] = found;
  const message = messageFor(textKey, text);
  if (!message) return text;
  try {
    const out = message.format(plainParams(params));
    return typeof out === 'string' ? out : Array.isArray(out) ? out.join('') : String(out);
  } catch {
    return text;
  }
}

// The details the system writes itself, in English, for failures a user
// meets; they are shown in the page's language. Other details (the system's
// own error texts, names) show as they came.
const DETAIL_KEYS = new Map([
  ['the file did not open', 'error.detail.not_opened'],
  ['no such file', 'error.detail.no_such_file'],
  ['the browser did not open', 'error.detail.browser_not_opened'],
  ['no home folder', 'error.detail.no_home'],
]);

export function translateError(error) {
  // A failed download says what went wrong in words; curl's text is for the log.
  if (error.key === 'error.network.failed') return translateKey(`error.network.${networkFailureKind(error.params?.detail)}`);
  const params = error.params ?? {};
  const detail = typeof params.detail === 'string' ? DETAIL_KEYS.get(params.detail) : undefined;
  return translateKey(error.key, detail ? { ...params, detail: translateKey(detail) } : params);
}

function describe(value) {
  if (typeof value === 'string') return value;
  if (value instanceof Error) return value.message;
  if (value !== null && typeof value === 'object') {
    try {
      return JSON.stringify(value);
    } catch {
      return String(value);
    }
  }
  return String(value);
}

// Any error value as a Message.
export function toMessage(value) {
  if (value !== null && typeof value === 'object' && 'key' in value) return value;
  return { key: 'error.unknown', params: { detail: describe(value) } };
}
