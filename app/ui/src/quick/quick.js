// The quick panel: a search field over a list of hits, opened by a global
// shortcut over whatever the user is doing. It searches through
// "search.files", fits its window's height to what it shows, holds the window
// open while a preview or a system prompt has the focus, and hides it when the
// user is done. Replies and module events arrive in any order: only the reply
// of the last search started names the search whose results are shown.

import {
  commands,
  currentLanguage,
  currentPlatform,
  invokeCommand,
  listenEvent,
  onModuleEvent,
  platformKey,
  toMessage,
  translateError,
  translateKey,
  adoptAppSettings,
} from '../frame/i18n.js';
import { formatDate, formatSize } from '../frame/format.js';
import { applyTheme } from '../frame/theme.js';
import '../frame/devnote.js';
import { el, fill } from '../main/dom.js';
import { EarlyResults } from '../frame/early-results.js';
import { createPreviewer } from '../frame/previewer.js';

const MODULE = 'search.files';
const DEBOUNCE_MS = 120;
const WAITING_KEEP = 8;
const STORE_KEY = 'tidewell.quick.contents';

const call = (method, args) => commands.moduleCall(MODULE, method, args);
const ignore = () => {};

// ---- pure helpers --------------------------------------------------------------

const KINDS = [
  ['image', 'png jpg jpeg gif webp heic heif bmp tif tiff svg raw cr2 nef psd'],
  ['video', 'mp4 mov m4v mkv avi wmv webm flv'],
  ['audio', 'mp3 m4a aac flac wav ogg aif aiff'],
  ['archive', 'zip rar 7z tar gz tgz bz2 xz dmg iso pkg'],
  ['app', 'app exe msi apk'],
  ['code', 'js ts tsx jsx rs py go java kt swift c cc cpp h cs rb php sh json toml yml yaml htm html css sql'],
  ['doc', 'pdf doc docx docm xls xlsx xlsm ppt pptx pptm wps et dps pages numbers key txt md rtf csv epub'],
].map(([kind, list]) => [kind, new Set(list.split(' '))]);

export function resultKind(hit) {
  const name = String(hit?.name ?? '').toLowerCase();
  if (hit?.is_dir && !name.endsWith('.app')) return 'folder';
  const dot = name.lastIndexOf('.');
  const ext = dot >= 0 ? name.slice(dot + 1) : '';
  if (ext !== '') {
    for (const [kind, exts] of KINDS) if (exts.has(ext)) return kind;
  }
  return 'file';
}

// Shortens a long text in its middle, counting code points so that a
// character outside the Basic Multilingual Plane is never cut in half.
export function middleEllipsis(text, limit = 64) {
  const points = Array.from(String(text ?? ''));
  if (points.length <= limit) return points.join('');
  const head = Math.ceil(0.4 * (limit - 1));
  const tail = Math.floor(0.6 * (limit - 1));
  return `${points.slice(0, head).join('')}…${points.slice(points.length - tail).join('')}`;
}

// The name with the first match of the query in bold, as text nodes only:
// names come from the disk and are never read as markup.
function nameParts(name, query) {
  const text = String(name ?? '');
  const q = query.toLowerCase();
  if (q !== '') {
    for (let i = 0; i + query.length <= text.length; i += 1) {
      if (text.slice(i, i + query.length).toLowerCase() === q) {
        return [text.slice(0, i), el('b', { text: text.slice(i, i + query.length) }), text.slice(i + query.length)];
      }
    }
  }
  return [text];
}

// ---- state -------------------------------------------------------------------

function readContents() {
  try {
    return localStorage.getItem(STORE_KEY) === '1';
  } catch {
    return false;
  }
}

const s = {
  contents: readContents(),
  hits: [],
  more: false,
  selected: 0,
  searchId: 0,
  waiting: new EarlyResults(WAITING_KEEP),
  searching: false,
  // The search that the module said waits for the first index to be built,
  // by id; the news may come before the reply that names that search.
  indexingId: 0,
  reading: false,
  readCount: 0,
  readDone: false,
  searchOnShow: false,
  fastOffered: false,
  fastPending: false,
  keyboardSelection: false,
  lastHeight: 0,
  // Grows with every search started; a reply counts only when it belongs to
  // the newest one.
  run: 0,
  // The run whose reply gave searchId: until the newest search's reply
  // comes, searchId names an older search.
  idRun: 0,
  timer: 0,
  composing: false,
  error: null,
};

const ui = {};

// The preview of the selected hit. The panel keeps the keyboard while it
// shows, and holds itself open while the previewer may have the focus.
const preview = createPreviewer({
  module: MODULE,
  caller: 'quick',
  hold: (on) => invokeCommand('quick_hold', { on }).catch(ignore),
});

const query = () => ui.query.value.trim();
const selectedHit = () => s.hits[s.selected];
const modKey = (event) => event.ctrlKey || event.metaKey;

// ---- searching ---------------------------------------------------------------

function cancelPending() {
  clearTimeout(s.timer);
  s.timer = 0;
}

function search() {
  cancelPending();
  s.searchOnShow = false;
  s.error = null;
  const q = query();
  if (q === '') {
    // No search is current now: the late results of the last one must not
    // fill the emptied list.
    s.run += 1;
    s.searchId = 0;
    if (s.reading) call('stop_reading').catch(ignore);
    s.hits = [];
    s.more = false;
    s.searching = false;
    s.reading = false;
    s.readDone = false;
    draw();
    return;
  }
  s.timer = setTimeout(() => startSearch(q), DEBOUNCE_MS);
}

async function startSearch(q) {
  s.timer = 0;
  const run = ++s.run;
  s.searching = true;
  s.reading = false;
  s.readDone = false;
  drawStatus();
  try {
    const reply = await call('search', { query: q, contents: s.contents });
    if (run !== s.run) return;
    s.searchId = Number.isFinite(reply?.id) ? reply.id : 0;
    s.idRun = run;
    const early = s.waiting.take(s.searchId);
    if (early) applyResults(early);
    else if (indexingNow()) drawStatus();
  } catch (err) {
    if (run !== s.run) return;
    s.searching = false;
    s.hits = [];
    s.error = toMessage(err);
    draw();
  }
}

function indexingNow() {
  return s.searching && s.searchId !== 0 && s.idRun === s.run && s.indexingId === s.searchId;
}

function applyResults(payload) {
  s.searching = false;
  s.hits = Array.isArray(payload?.hits) ? payload.hits.filter((h) => h && typeof h === 'object') : [];
  s.more = payload?.more === true;
  s.reading = payload?.reading === true;
  s.readCount = 0;
  s.readDone = false;
  s.selected = 0;
  draw();
  ui.results.scrollTop = 0;
  // The preview shows the selected hit, here the first of the new list.
  const hit = selectedHit();
  if (hit) preview.follow(hit.path);
}

function onResults(payload) {
  if (!payload || typeof payload !== 'object' || !Number.isFinite(payload.id)) return;
  if (s.searchId !== 0 && payload.id === s.searchId) applyResults(payload);
  else s.waiting.put(payload.id, payload);
}

function onReading(payload) {
  if (!payload || typeof payload !== 'object' || payload.id !== s.searchId || s.searchId === 0) return;
  const added = Array.isArray(payload.added) ? payload.added.filter((h) => h && typeof h === 'object') : [];
  const start = s.hits.length;
  s.hits = s.hits.concat(added);
  ui.results.append(...added.map((hit, i) => hitRow(hit, start + i)));
  s.more = s.more || payload.more === true;
  s.reading = payload.done !== true;
  s.readDone = payload.done === true;
  s.readCount = Number.isFinite(payload.read) ? payload.read : s.readCount;
  drawStatus();
}

// ---- acting on hits ----------------------------------------------------------

async function openHit(method) {
  const hit = selectedHit();
  if (!hit) return;
  try {
    await call(method, { path: hit.path });
    invokeCommand('quick_hide').catch(ignore);
  } catch (err) {
    s.error = toMessage(err);
    drawStatus();
  }
}

function copyPath() {
  const hit = selectedHit();
  if (!hit) return;
  try {
    navigator.clipboard?.writeText(String(hit.path)).catch(ignore);
  } catch {
    // the clipboard may be refused; nothing to tell
  }
}

function togglePreview() {
  if (preview.showing) {
    preview.close();
    ui.query.focus();
    return;
  }
  const hit = selectedHit();
  if (hit) preview.open(hit.path);
}

function showMenu(index) {
  select(index, true);
  invokeCommand('quick_menu', {
    open: translateKey('menu.open'),
    reveal: translateKey(platformKey('disk.reveal')),
    preview: translateKey(platformKey('menu.preview')),
    copyPath: translateKey('menu.copy_path'),
  }).catch(ignore);
}

function onMenu(action) {
  if (action === 'open') openHit('open');
  else if (action === 'reveal') openHit('reveal');
  else if (action === 'preview') togglePreview();
  else if (action === 'copy_path') copyPath();
}

// ---- selection ---------------------------------------------------------------

function select(index, byKeyboard) {
  if (index < 0 || index >= s.hits.length) return;
  s.selected = index;
  if (byKeyboard) s.keyboardSelection = true;
  ui.results.querySelectorAll('.qs-row').forEach((row, i) => {
    row.classList.toggle('on', i === index);
    row.setAttribute('aria-selected', i === index ? 'true' : 'false');
  });
  ui.results.children[index]?.scrollIntoView?.({ block: 'nearest' });
}

function move(step) {
  if (s.hits.length === 0) return;
  select((s.selected + step + s.hits.length) % s.hits.length, true);
  const hit = selectedHit();
  if (hit) preview.follow(hit.path);
}

// ---- drawing -----------------------------------------------------------------

function hitRow(hit, index) {
  const kind = resultKind(hit);
  const meta = [];
  if (hit.size != null && Number.isFinite(hit.size)) meta.push(el('span', { class: 'qs-size', text: formatSize(hit.size, currentLanguage()) }));
  if (hit.modified) meta.push(el('span', { class: 'qs-date', text: formatDate(hit.modified, currentLanguage()) }));
  const row = el(
    'div',
    {
      class: index === s.selected ? 'qs-row on' : 'qs-row',
      role: 'option',
      'aria-selected': index === s.selected ? 'true' : 'false',
      dataset: { kind },
    },
    el('span', { class: `qs-icon k-${kind}`, 'aria-hidden': 'true' }),
    el(
      'span',
      { class: 'qs-text' },
      el('span', { class: 'qs-name' }, nameParts(hit.name, query())),
      el('span', { class: 'qs-folder', text: middleEllipsis(hit.folder) }),
    ),
    el('span', { class: 'qs-meta' }, meta),
  );
  row.addEventListener('click', () => {
    select(index, true);
    ui.query.focus();
  });
  row.addEventListener('dblclick', (event) => {
    select(index, true);
    openHit(modKey(event) ? 'reveal' : 'open');
  });
  row.addEventListener('contextmenu', (event) => {
    event.preventDefault();
    showMenu(index);
  });
  return row;
}

function draw() {
  fill(ui.results, s.hits.map(hitRow));
  drawStatus();
}

function keyCap(text) {
  return el('kbd', { text });
}

function drawStatus() {
  const q = query();
  const nothingFound = q !== '' && !s.searching && !s.reading && s.hits.length === 0;
  const readingEmpty = s.reading && s.hits.length === 0;
  const parts = [];
  if (s.error) parts.push(el('p', { class: 'qs-error', role: 'alert', text: translateError(s.error) }));
  if (indexingNow()) parts.push(el('p', { text: translateKey('quick.indexing') }));
  else if (readingEmpty) parts.push(el('p', { text: translateKey('search.reading', { count: s.readCount }) }));
  else if (nothingFound && !s.error) {
    parts.push(el('p', { class: 'qs-none', text: translateKey('quick.none', { query: q }) }));
    if (s.readDone) parts.push(el('p', { text: translateKey('search.read_none', { count: s.readCount }) }));
    if (!s.contents) {
      parts.push(
        el(
          'button',
          { type: 'button', class: 'qs-offer', on: { click: () => setScope(true) } },
          keyCap('Tab'),
          el('span', { text: translateKey('quick.try_contents', { query: q }) }),
        ),
      );
    }
  }
  fill(ui.empty, parts);
  ui.empty.hidden = parts.length === 0;

  ui.fast.hidden = !(s.fastOffered && !s.contents);
  ui.fast.classList.toggle('nudge', nothingFound && !s.contents);
  ui.fast.classList.toggle('waiting', s.fastPending);

  const hasHits = s.hits.length > 0;
  ui.panel.classList.toggle('open', hasHits || nothingFound || !ui.empty.hidden);
  ui.foot.hidden = !hasHits;
  if (hasHits) {
    let count = translateKey(s.more ? 'quick.count_more' : 'search.count', { count: s.hits.length });
    if (s.reading) count += ` · ${translateKey('search.reading', { count: s.readCount })}`;
    else if (s.readDone) count += ` · ${translateKey('search.read_done', { count: s.readCount })}`;
    ui.count.textContent = count;
  }
  ui.panel.classList.toggle('busy', s.searching || s.reading);
  fitHeight();
}

let fitQueued = false;
function fitHeight() {
  if (fitQueued) return;
  fitQueued = true;
  requestAnimationFrame(() => {
    fitQueued = false;
    const height = Math.ceil(ui.panel.getBoundingClientRect().height);
    if (height === s.lastHeight) return;
    s.lastHeight = height;
    invokeCommand('quick_resize', { height }).catch(ignore);
  });
}

// ---- scope and fast search ---------------------------------------------------

function setScope(contents) {
  s.contents = contents;
  try {
    localStorage.setItem(STORE_KEY, contents ? '1' : '0');
  } catch {
    // storage may be refused; the mode still holds for this run
  }
  ui.names.setAttribute('aria-pressed', contents ? 'false' : 'true');
  ui.contentsButton.setAttribute('aria-pressed', contents ? 'true' : 'false');
  ui.query.placeholder = translateKey(contents ? 'quick.placeholder_contents' : 'quick.placeholder');
  ui.query.setAttribute('aria-label', ui.query.placeholder);
  ui.query.focus();
  search();
}

async function refreshFast() {
  try {
    const reply = await call('fast_status');
    s.fastOffered = reply?.available === true && reply?.enabled !== true;
  } catch {
    s.fastOffered = false;
  }
}

async function askFast() {
  if (s.fastPending) return;
  s.fastPending = true;
  drawStatus();
  invokeCommand('quick_hold', { on: true }).catch(ignore);
  try {
    await call('enable_fast');
  } catch {
    s.fastPending = false;
    drawStatus();
    invokeCommand('quick_hold', { on: false }).catch(ignore);
  }
}

// ---- keys --------------------------------------------------------------------

function onFieldKey(event) {
  if (event.isComposing || s.composing) return;
  const key = event.key;
  if (key === 'ArrowDown' || key === 'ArrowUp') {
    event.preventDefault();
    move(key === 'ArrowDown' ? 1 : -1);
  } else if (
    (key === ' ' && (s.keyboardSelection || preview.showing) && s.hits.length > 0) ||
    ((key === 'y' || key === 'Y') && modKey(event))
  ) {
    event.preventDefault();
    togglePreview();
  } else if (key === 'Enter') {
    event.preventDefault();
    openHit(modKey(event) ? 'reveal' : 'open');
  } else if (key === 'Tab') {
    event.preventDefault();
    setScope(!s.contents);
  } else if (key === 'Escape') {
    event.preventDefault();
    if (preview.showing) togglePreview();
    else if (ui.query.value !== '') {
      ui.query.value = '';
      search();
    } else invokeCommand('quick_hide').catch(ignore);
  }
}

// ---- building the page -------------------------------------------------------

function build() {
  ui.query = el('input', { id: 'query', type: 'text', autocomplete: 'off', spellcheck: 'false' });
  ui.fast = el('button', { id: 'fast', type: 'button', class: 'qs-fast', hidden: true });
  ui.names = el('button', { type: 'button', 'aria-pressed': 'true' });
  ui.contentsButton = el('button', { type: 'button', 'aria-pressed': 'false' });
  ui.scope = el('div', { id: 'scope', class: 'qs-scope', role: 'group' }, ui.names, ui.contentsButton);
  ui.results = el('div', { id: 'results', class: 'qs-results', role: 'listbox' });
  ui.empty = el('div', { id: 'empty', class: 'qs-empty', hidden: true, 'aria-live': 'polite' });
  ui.count = el('span', { id: 'count' });
  ui.keys = el('span', { id: 'keys', class: 'qs-keys' });
  ui.foot = el('div', { id: 'foot', class: 'qs-foot', hidden: true }, ui.count, ui.keys);
  const pet = el('span', { class: 'qs-pet', 'aria-hidden': 'true' }, el('span', { class: 'eye' }), el('span', { class: 'eye' }));
  ui.panel = el(
    'div',
    { id: 'panel', class: 'qs' },
    el('div', { class: 'qs-bar' }, pet, ui.query, ui.fast, ui.scope),
    el('div', { class: 'qs-line', 'aria-hidden': 'true' }),
    ui.results,
    ui.empty,
    ui.foot,
  );
  fill(document.getElementById('root'), ui.panel);

  ui.query.addEventListener('compositionstart', () => {
    s.composing = true;
  });
  ui.query.addEventListener('compositionend', () => {
    s.composing = false;
    s.keyboardSelection = false;
    search();
  });
  ui.query.addEventListener('input', (event) => {
    if (s.composing || event.isComposing) return;
    s.keyboardSelection = false;
    search();
  });
  ui.query.addEventListener('keydown', onFieldKey);
  ui.names.addEventListener('click', () => setScope(false));
  ui.contentsButton.addEventListener('click', () => setScope(true));
  ui.fast.addEventListener('click', askFast);

  // A character typed while something else has the focus goes to the field.
  document.addEventListener('keydown', (event) => {
    if (event.target === ui.query || event.ctrlKey || event.metaKey || event.altKey) return;
    if (Array.from(event.key).length === 1) ui.query.focus();
  });
  window.addEventListener('focus', () => ui.query.focus());
  ui.panel.addEventListener('mousedown', (event) => {
    if (event.target.closest('input, button, .qs-row')) return;
    event.preventDefault();
  });
}

function labelTexts() {
  const info = currentPlatform();
  document.documentElement.classList.add(info);
  ui.names.textContent = translateKey('quick.scope_names');
  ui.contentsButton.textContent = translateKey('quick.scope_contents');
  ui.fast.textContent = translateKey('quick.fast');
  ui.fast.title = translateKey('quick.fast');
  // Linux desktops name the modifier Ctrl; the macOS sign means nothing here.
  fill(
    ui.keys,
    el('span', { class: 'hint' }, keyCap('↵'), ' ', translateKey('quick.open')),
    el('span', { class: 'hint' }, keyCap('Ctrl ↵'), ' ', translateKey(platformKey('disk.reveal'))),
    el('span', { class: 'hint' }, keyCap('esc'), ' ', translateKey('quick.close')),
  );
}

function listen() {
  return Promise.all([
    onModuleEvent(MODULE, (name, payload) => {
      if (name === 'results') onResults(payload);
      else if (name === 'reading') onReading(payload);
      else if (name === 'indexing') {
        if (!Number.isFinite(payload?.id)) return;
        s.indexingId = payload.id;
        drawStatus();
      } else if (name === 'fast') {
        invokeCommand('quick_hold', { on: false }).catch(ignore);
        s.fastPending = false;
        s.fastOffered = payload?.enabled !== true;
        search();
      } else preview.moduleEvent(name);
    }),
    preview.listen(),
    listenEvent('quick-menu', (event) => onMenu(event.payload)),
    listenEvent('quick-hide', () => {
      if (!s.reading) return;
      call('stop_reading').catch(ignore);
      s.reading = false;
      s.searchOnShow = true;
      drawStatus();
    }),
    listenEvent('quick-show', async () => {
      await refreshFast();
      drawStatus();
      if (s.searchOnShow) search();
      ui.panel.classList.remove('appear');
      void ui.panel.offsetWidth;
      ui.panel.classList.add('appear');
      ui.query.focus();
      ui.query.select();
    }),
  ]);
}

async function start() {
  // Before the first paint: without a compositor, rounded corners show black.
  if (new URLSearchParams(location.search).has('solid')) document.documentElement.classList.add('solid');
  applyTheme();
  build();
  ui.query.focus();
  await adoptAppSettings();
  labelTexts();
  await listen();
  setScope(s.contents);
  await refreshFast();
  drawStatus();
  ui.query.focus();
  invokeCommand('quick_focus').catch(ignore);
  document.body.dataset.ready = 'true';
}

start().catch(() => {
  document.body.dataset.ready = 'failed';
});
