// The search tab: searches by name (and by content when asked) as the user
// types, in the scope they pick, and lists the hits to open, reveal, preview
// or copy. The search runs in "search.files"; its results come back as a
// module event that may arrive before the call that started it has replied.
// A content search may go on reading files after its results: its further
// hits come as "reading" events, appended to the list as they arrive.
// While a hit is previewed the list keeps the keyboard: Space closes the
// preview, Escape too, and the arrow keys move it with the selection.

import { commands, currentLanguage, onModuleEvent, platformKey, toMessage, translateError, translateKey } from '../frame/i18n.js';
import { EarlyResults } from '../frame/early-results.js';
import { createPreviewer } from '../frame/previewer.js';
import { formatDate, formatSize } from '../frame/format.js';
import { el, fill, switchControl } from './dom.js';
import { fastMode } from './module-list.js';
import { infoButton, showContextMenu } from './pieces.js';

const MODULE = 'search.files';
const DEBOUNCE_MS = 200;
const EARLY_KEEP = 8;

const call = (method, args) => commands.moduleCall(MODULE, method, args);

// The scope list's entries: [{value, label, title?}].
export function scopeEntries(places, t = translateKey) {
  const entries = [{ value: 'all', label: t('search.scope.all') }];
  const disks = Array.isArray(places?.disks) ? places.disks : [];
  if (disks.length > 1) {
    for (const d of disks) entries.push({ value: String(d.id), label: d.label || t('disk.target.startup_disk') });
  }
  entries.push({ value: 'home', label: t('search.scope.home') });
  if (places?.folder) entries.push({ value: 'folder', label: places.folder.name, title: places.folder.root });
  entries.push({ value: 'choose', label: t('disk.choose_folder') });
  return entries;
}

export function createSearchView(section) {
  const s = {
    query: '',
    contents: false,
    scope: 'all',
    places: { disks: [], app_data: false, folder: null },
    latest: 0,
    early: new EarlyResults(EARLY_KEEP),
    hits: [],
    more: false,
    searching: false,
    reading: false,
    readCount: 0,
    readDone: false,
    // "reading" events of a search whose reply has not come yet.
    earlyReading: [],
    error: null,
    selected: null,
    timer: 0,
    composing: false,
    // Grows with every run; only the reply of the newest run may set latest,
    // since replies can arrive in any order.
    run: 0,
  };
  let drawn = false;
  let field = null;
  let scopeList = null;
  let contentsSwitch = null;
  let fastHolder = null;
  let results = null;

  // ---- searching ---------------------------------------------------------------

  function applyResults(payload) {
    s.searching = false;
    s.error = payload?.error ?? null;
    s.hits = Array.isArray(payload?.hits) ? payload.hits : [];
    s.more = payload?.more === true;
    s.reading = payload?.reading === true;
    s.readCount = 0;
    s.readDone = false;
    if (s.selected !== null && !s.hits.some((h) => h.path === s.selected)) s.selected = null;
    const early = s.earlyReading.filter((r) => r.id === s.latest);
    s.earlyReading = s.earlyReading.filter((r) => r.id > s.latest);
    for (const r of early) applyReading(r, false);
    drawResults();
  }

  function applyReading(payload, draw = true) {
    const added = Array.isArray(payload.added) ? payload.added.filter((h) => h && typeof h === 'object') : [];
    s.hits = s.hits.concat(added);
    s.more = s.more || payload.more === true;
    s.reading = payload.done !== true;
    s.readDone = payload.done === true;
    if (Number.isFinite(payload.read)) s.readCount = payload.read;
    if (draw) drawResults();
  }

  function onReading(payload) {
    if (!payload || typeof payload !== 'object' || !Number.isFinite(payload.id)) return;
    if (payload.id === s.latest && s.latest !== 0) {
      if (!s.searching) applyReading(payload);
      else s.earlyReading.push(payload);
    } else if (payload.id > s.latest && s.earlyReading.length < 64) {
      s.earlyReading.push(payload);
    }
  }

  // Asks the module to stop reading files for the current search.
  function stopReading() {
    if (!s.reading) return;
    s.reading = false;
    call('stop_reading').catch(() => {});
  }

  async function runSearch() {
    clearTimeout(s.timer);
    s.timer = 0;
    const run = ++s.run;
    if (s.query.trim() === '') {
      stopReading();
      s.latest = 0;
      s.hits = [];
      s.more = false;
      s.searching = false;
      s.readDone = false;
      s.error = null;
      drawResults();
      return;
    }
    s.searching = true;
    s.reading = false;
    s.readDone = false;
    drawResults();
    try {
      const reply = await call('search', { query: s.query, contents: s.contents, scope: s.scope });
      if (run !== s.run) return;
      s.latest = reply?.id ?? 0;
      const early = s.early.take(s.latest);
      if (early) applyResults(early);
    } catch (err) {
      if (run !== s.run) return;
      s.searching = false;
      s.error = toMessage(err);
      drawResults();
    }
  }

  function debounce() {
    clearTimeout(s.timer);
    s.timer = setTimeout(runSearch, DEBOUNCE_MS);
  }

  // ---- places and scopes -------------------------------------------------------

  function fillScopes() {
    if (!scopeList) return false;
    const entries = scopeEntries(s.places);
    const offered = entries.some((e) => e.value === s.scope && e.value !== 'choose');
    const changed = !offered;
    if (changed) s.scope = 'all';
    fill(
      scopeList,
      entries.map((e) => el('option', { value: e.value, text: e.label, title: e.title })),
    );
    scopeList.value = s.scope;
    return changed;
  }

  async function loadPlaces() {
    try {
      const places = await call('places');
      if (places && typeof places === 'object') s.places = places;
    } catch {
      // keep the places we had
    }
    if (fillScopes()) runSearch();
  }

  async function chooseFolder() {
    scopeList.value = s.scope;
    try {
      await call('choose_folder', { title: translateKey('search.choose_folder_title') });
    } catch (err) {
      s.error = toMessage(err);
      drawResults();
    }
  }

  // ---- acting on hits ----------------------------------------------------------

  async function act(method, path) {
    try {
      await call(method, { path });
    } catch (err) {
      s.error = toMessage(err);
      drawResults();
    }
  }
  const openHit = (hit) => act('open', hit.path);
  const revealHit = (hit) => act('reveal', hit.path);
  const preview = createPreviewer({ module: MODULE, caller: 'main' });
  const togglePreview = (hit) => preview.toggle(hit.path);
  const copyPath = (hit) => {
    try {
      navigator.clipboard?.writeText(hit.path).catch(() => {});
    } catch {
      // the clipboard may be refused; nothing to tell
    }
  };

  function select(path) {
    s.selected = path;
    for (const row of results.querySelectorAll('.hit-row')) {
      const on = row.dataset.path === path;
      row.classList.toggle('selected', on);
      row.setAttribute('aria-selected', on ? 'true' : 'false');
    }
  }

  function hitRow(hit) {
    const name = hit.is_dir ? `📁 ${hit.name}` : String(hit.name ?? '');
    const reveal = el('button', {
      type: 'button',
      class: 'link-button hit-reveal',
      text: translateKey(platformKey('disk.reveal')),
      on: {
        click: (event) => {
          event.stopPropagation();
          select(hit.path);
          revealHit(hit);
        },
        dblclick: (event) => event.stopPropagation(),
      },
    });
    const row = el(
      'div',
      {
        class: 'hit-row',
        role: 'option',
        tabindex: '0',
        'aria-selected': 'false',
        dataset: { path: hit.path },
      },
      el(
        'div',
        { class: 'hit-main' },
        el('div', { class: 'hit-name', text: name }),
        el('div', { class: 'hit-folder muted', text: String(hit.folder ?? '') }),
      ),
      el('span', { class: 'hit-size muted', text: hit.size == null ? '' : formatSize(hit.size, currentLanguage()) }),
      el('span', { class: 'hit-date muted', text: hit.modified == null ? '' : formatDate(hit.modified, currentLanguage()) }),
      reveal,
    );
    row.addEventListener('click', () => {
      select(hit.path);
      row.focus();
    });
    row.addEventListener('focus', () => select(hit.path));
    row.addEventListener('dblclick', () => {
      select(hit.path);
      openHit(hit);
    });
    row.addEventListener('contextmenu', (event) => {
      event.preventDefault();
      select(hit.path);
      row.focus();
      showContextMenu(event.clientX, event.clientY, [
        { label: translateKey('menu.open'), action: () => openHit(hit) },
        { label: translateKey(platformKey('disk.reveal')), action: () => revealHit(hit) },
        { label: translateKey(platformKey('menu.preview')), hint: translateKey('menu.space'), action: () => togglePreview(hit) },
        { label: translateKey('menu.copy_path'), action: () => copyPath(hit) },
      ], () => row.isConnected && row.focus());
    });
    row.addEventListener('keydown', (event) => {
      if (event.target !== row) return;
      if (event.key === ' ') {
        event.preventDefault();
        togglePreview(hit);
      } else if (event.key === 'Enter') {
        event.preventDefault();
        openHit(hit);
      } else if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
        event.preventDefault();
        const next = event.key === 'ArrowDown' ? row.nextElementSibling : row.previousElementSibling;
        if (!next) return;
        next.focus();
        preview.follow(next.dataset.path);
      }
    });
    if (hit.path === s.selected) {
      row.classList.add('selected');
      row.setAttribute('aria-selected', 'true');
    }
    return row;
  }

  // ---- drawing -----------------------------------------------------------------

  function drawResults() {
    if (!results) return;
    const parts = [];
    if (s.error) parts.push(el('p', { class: 'error-text search-error', role: 'alert', text: translateError(s.error) }));
    if (s.query.trim() === '') {
      parts.push(el('p', { class: 'muted search-hint', text: translateKey('search.hint') }));
    } else if (s.searching && s.hits.length === 0) {
      parts.push(el('p', { class: 'muted search-status', text: translateKey('search.searching') }));
    } else if (s.reading && s.hits.length === 0) {
      parts.push(el('p', { class: 'muted search-status', text: translateKey('search.reading', { count: s.readCount }) }));
    } else if (s.hits.length === 0) {
      parts.push(
        el(
          'p',
          { class: 'search-none' },
          el('span', { text: translateKey('search.none') }),
          ' ',
          infoButton(translateKey(platformKey('search.not_indexed'))),
        ),
      );
      if (s.readDone) parts.push(el('p', { class: 'muted search-read', text: translateKey('search.read_none', { count: s.readCount }) }));
    } else {
      const count = s.hits.length;
      let text = translateKey(s.more ? 'search.count_more' : 'search.count', { count });
      if (s.reading) text += ` · ${translateKey('search.reading', { count: s.readCount })}`;
      else if (s.readDone) text += ` · ${translateKey('search.read_done', { count: s.readCount })}`;
      parts.push(
        el('p', { class: 'muted search-count', text }),
        el('div', { class: 'hit-list', role: 'listbox', 'aria-label': translateKey('search.placeholder') }, s.hits.map(hitRow)),
      );
    }
    fill(results, parts);
  }

  function draw() {
    drawn = true;
    field = el('input', {
      type: 'search',
      class: 'search-field',
      placeholder: translateKey('search.placeholder'),
      'aria-label': translateKey('search.placeholder'),
      autocomplete: 'off',
      spellcheck: 'false',
    });
    field.value = s.query;
    field.addEventListener('compositionstart', () => {
      s.composing = true;
    });
    field.addEventListener('compositionend', () => {
      s.composing = false;
      s.query = field.value;
      debounce();
    });
    field.addEventListener('input', (event) => {
      if (s.composing || event.isComposing) return;
      s.query = field.value;
      debounce();
    });
    field.addEventListener('keydown', (event) => {
      if (event.key !== 'Enter' || event.isComposing || s.composing) return;
      event.preventDefault();
      if (s.hits.length > 0) revealHit(s.hits[0]);
    });

    scopeList = el('select', { class: 'scope-list', 'aria-label': translateKey('search.scope.all') });
    scopeList.addEventListener('change', () => {
      if (scopeList.value === 'choose') {
        chooseFolder();
        return;
      }
      s.scope = scopeList.value;
      runSearch();
    });
    fillScopes();

    contentsSwitch = switchControl(translateKey('search.contents'), s.contents, {
      onChange: (value) => {
        s.contents = value;
        runSearch();
      },
    });
    fastHolder = el('div', { class: 'fast-holder' });
    results = el('div', { class: 'search-results', 'aria-live': 'polite' });
    fill(section, el('div', { class: 'search-toolbar' }, field, scopeList, contentsSwitch.root), fastHolder, results);
    fillFast();
    drawResults();
  }

  function fillFast() {
    if (fastHolder) fastMode.fill(fastHolder, 'search', MODULE);
  }

  // A language change: draw again with the state kept.
  function render() {
    if (!drawn) return;
    const hadFocus = document.activeElement === field;
    draw();
    if (hadFocus) field.focus();
  }

  // ---- lifecycle ---------------------------------------------------------------

  fastMode.onChange(fillFast);
  const ready = Promise.all([
    onModuleEvent(MODULE, (name, payload) => {
      if (name === 'folder_chosen') {
        if (!payload?.folder) return;
        s.places = { ...s.places, folder: payload.folder };
        s.scope = 'folder';
        fillScopes();
        runSearch();
      } else if (name === 'results') {
        if (!payload || typeof payload !== 'object') return;
        if (!Number.isFinite(payload.id)) return;
        if (payload.id === s.latest && s.latest !== 0) applyResults(payload);
        else if (payload.id > s.latest) s.early.put(payload.id, payload);
      } else if (name === 'reading') {
        onReading(payload);
      } else preview.moduleEvent(name);
    }),
    preview.listen(),
    fastMode.init(),
  ]).then(() => {});

  // Escape closes the preview first, wherever the keyboard is in the view.
  section.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape' || !preview.showing || event.isComposing) return;
    event.preventDefault();
    preview.close();
  });

  function shown() {
    if (!drawn) draw();
    fastMode.refresh();
    loadPlaces();
    field.focus();
  }

  // A hidden tab reads no more files; the hits found so far stay.
  function hidden() {
    if (!s.reading) return;
    stopReading();
    drawResults();
  }

  return { name: 'search', ready, shown, hidden, show: shown, render, state: s };
}
