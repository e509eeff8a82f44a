// The preview window: one file that a page picked, shown without opening it.
// Pictures, video, sound, PDF and plain text load straight from the shell's
// asset protocol; anything else shows the text the application extracts from
// it, else its thumbnail, else a message. Items carry a growing "seq", and
// every wait ends with a check that the item is still the one on screen, so
// replies that arrive late or out of order never show the wrong file.
//
// File names and file contents are outside text: they only ever go into the
// page as text nodes, and no file is given a way to run (an .html file shows
// as its source, an .svg only as a picture).

import {
  adoptAppSettings,
  commands,
  invokeCommand,
  listenEvent,
  platformKey,
  protocolUrl,
  translateKey as t,
} from '../frame/i18n.js';
import { applyTheme } from '../frame/theme.js';
import '../frame/devnote.js';
import { el, fill } from '../main/dom.js';
import { TEXT_RANGE, columnLetters, decodeText, directKind, readStart } from './logic.js';

const MODULE = 'search.files';
// How long the extracted text and the thumbnail each get before the page
// gives up on them.
const WAIT_MS = 8000;

const ignore = () => {};

const s = {
  lastSeq: 0,
  item: null,
  observer: null,
  lastArea: '',
};

const ui = {};

// ---- small helpers -------------------------------------------------------------

const list = (value) => (Array.isArray(value) ? value : []);
const cellText = (value) => (value === null || value === undefined ? '' : String(value));

// The reply of a command, or null when it fails or takes longer than `ms`;
// an answer after that is dropped.
function within(promise, ms) {
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(null), ms);
    promise.then(
      (value) => {
        clearTimeout(timer);
        resolve(value ?? null);
      },
      () => {
        clearTimeout(timer);
        resolve(null);
      },
    );
  });
}

// Resolves true once the element has loaded, false when it fails to.
function loaded(node, readyEvent) {
  return new Promise((resolve) => {
    node.addEventListener(readyEvent, () => resolve(true), { once: true });
    node.addEventListener('error', () => resolve(false), { once: true });
  });
}

function runAction(method) {
  const item = s.item;
  if (!item) return;
  commands.moduleCall(MODULE, method, { path: item.path }).catch(ignore);
}

function stopObserving() {
  s.observer?.disconnect();
  s.observer = null;
  s.lastArea = '';
}

function pauseMedia() {
  for (const media of ui.body.querySelectorAll('video, audio')) {
    try {
      media.pause();
    } catch {
      // a player that cannot pause is being dropped anyway
    }
  }
}

// A player built for an item that is no longer shown must not go on playing
// unseen: it is stopped and let go of its file.
function dropMedia(node) {
  for (const media of node.matches?.('video, audio') ? [node] : node.querySelectorAll?.('video, audio') ?? []) {
    media.pause();
    media.removeAttribute('src');
    media.load();
  }
}

// ---- views -------------------------------------------------------------------

const waitingView = () => el('div', { class: 'pk-waiting', role: 'status', text: t('peek.loading') });
const noneView = () => el('p', { class: 'pk-none', text: t('peek.none') });

async function textView(url) {
  let response;
  try {
    response = await fetch(url, { headers: { Range: TEXT_RANGE } });
  } catch {
    return noneView();
  }
  let text;
  if (response.status === 416) {
    // No first byte to give: the file is empty.
    return emptyView();
  } else if (!response.ok) {
    return noneView();
  } else {
    try {
      text = decodeText(await readStart(response));
    } catch {
      return noneView();
    }
  }
  return el('pre', { class: 'pk-text', text });
}

const failedView = () => el('p', { class: 'pk-none', text: t('peek.failed') });
const emptyView = () => el('p', { class: 'pk-empty', text: t('peek.empty_doc') });

// The web engine shows no PDF, so the shell draws its pages: the page count
// first, then each page as a picture as wide as the window, the first at once
// and the others as they scroll near. A file poppler cannot read gets the
// failure message, never a blank frame.
async function pdfView(url, name) {
  let pages = 0;
  try {
    const response = await fetch(`${url}?pdf=0`);
    if (response.status === 204) return emptyView();
    if (response.ok) pages = (await response.json()).pages;
  } catch {
    return failedView();
  }
  if (!Number.isInteger(pages) || pages < 1) return failedView();
  const width = Math.min(4096, Math.round((ui.body.clientWidth || 880) * (window.devicePixelRatio || 1)));
  const box = el('div', { class: 'pk-pdf' });
  const images = [];
  for (let page = 1; page <= pages; page++) {
    const img = el('img', { class: 'pk-pdf-page', alt: `${name} ${page}`, loading: page === 1 ? 'eager' : 'lazy' });
    img.addEventListener('load', () => img.classList.add('pk-drawn'), { once: true });
    images.push(img);
  }
  box.append(...images);
  const first = loaded(images[0], 'load');
  images.forEach((img, i) => img.setAttribute('src', `${url}?pdf=${i + 1}&width=${width}`));
  return (await first) ? box : failedView();
}

async function directView(item, kind) {
  try {
    await invokeCommand('allow_preview', { path: item.path });
  } catch {
    return noneView();
  }
  const url = protocolUrl(item.path);
  const name = item.name;
  switch (kind) {
    case 'picture': {
      const img = el('img', { class: 'pk-picture', alt: name });
      const ok = loaded(img, 'load');
      img.src = url;
      return (await ok) ? el('div', { class: 'pk-fit' }, img) : noneView();
    }
    case 'video': {
      const video = el('video', { class: 'pk-video', controls: true, playsInline: true, preload: 'auto' });
      const ok = loaded(video, 'loadedmetadata');
      video.src = url;
      return (await ok) ? el('div', { class: 'pk-fit' }, video) : noneView();
    }
    case 'sound': {
      const audio = el('audio', { class: 'pk-sound', controls: true, preload: 'auto' });
      audio.src = url;
      return el('div', { class: 'pk-fit' }, audio);
    }
    case 'pdf':
      return pdfView(url, name);
    default:
      return textView(url);
  }
}

// Shows a view built for `item` unless the user has moved on; media players
// start only once they are on screen.
function showView(item, view) {
  if (s.item !== item) {
    dropMedia(view);
    return false;
  }
  fill(ui.body, view);
  for (const media of view.querySelectorAll?.('video, audio') ?? []) media.play?.()?.catch?.(ignore);
  return true;
}

function headingLevel(value) {
  return Number.isInteger(value) && value >= 1 ? Math.min(value + 1, 6) : 0;
}

function textBlocks(box, blocks) {
  for (const block of blocks) {
    if (!block || typeof block !== 'object') continue;
    if (block.type === 'table') {
      const rows = list(block.rows).map((row) => el('tr', {}, list(row).map((cell) => el('td', { text: cellText(cell) }))));
      box.append(el('table', { class: 'pk-table' }, el('tbody', {}, rows)));
    } else {
      // A "heading" of 0, or none, is body text.
      const level = headingLevel(block.heading);
      box.append(el(level ? `h${level}` : 'p', { class: 'pk-para', text: cellText(block.text) }));
    }
  }
}

function sheetGrid(rows) {
  const entries = rows
    .filter((entry) => Array.isArray(entry))
    .map(([number, cells]) => [cellText(number), list(cells)]);
  const width = Math.max(1, ...entries.map(([, cells]) => cells.length));
  const columns = Array.from({ length: width }, (_, i) => el('th', { scope: 'col', text: columnLetters(i) }));
  const head = el('thead', {}, el('tr', {}, el('th', { class: 'pk-corner' }), columns));
  const body = entries.map(([number, cells]) =>
    el(
      'tr',
      {},
      el('th', { scope: 'row', text: number }),
      Array.from({ length: width }, (_, i) => el('td', { text: i < cells.length ? cellText(cells[i]) : '' })),
    ),
  );
  return el('table', { class: 'pk-grid' }, head, el('tbody', {}, body));
}

function sheetSections(box, sheets) {
  for (const sheet of sheets) {
    if (!sheet || typeof sheet !== 'object') continue;
    box.append(
      el(
        'section',
        { class: 'pk-sheet' },
        el('h3', { class: 'pk-sheet-name', text: cellText(sheet.name) }),
        el('div', { class: 'pk-grid-wrap' }, sheetGrid(list(sheet.rows))),
        sheet.more === true ? el('p', { class: 'pk-note', text: t('peek.more') }) : null,
      ),
    );
  }
}

function slideSections(box, slides) {
  list(slides).forEach((slide, i) => {
    const texts = list(slide).map(cellText);
    box.append(
      el(
        'section',
        { class: 'pk-slide' },
        el('h3', { class: 'pk-slide-head', text: t('peek.slide', { number: i + 1 }) }),
        texts.length > 0 ? el('p', { class: 'pk-para pk-slide-title' }, el('strong', { text: texts[0] })) : null,
        texts.slice(1).map((text) => el('p', { class: 'pk-para', text })),
      ),
    );
  });
}

export function documentView(doc) {
  const box = el('div', { class: 'pk-doc-box' });
  if (doc.kind === 'text') textBlocks(box, list(doc.blocks));
  else if (doc.kind === 'sheets') sheetSections(box, list(doc.sheets));
  else slideSections(box, doc.slides);
  if (box.textContent.trim() === '') fill(box, el('p', { class: 'pk-empty', text: t('peek.empty_doc') }));
  if (doc.more === true) box.append(el('p', { class: 'pk-note', text: t('peek.more') }));
  return el('div', { class: 'pk-doc' }, el('p', { class: 'pk-note', text: t('peek.text_only') }), box);
}

async function thumbnailView(url) {
  const img = el('img', { class: 'pk-thumb-img', alt: '' });
  const ok = loaded(img, 'load');
  img.src = url;
  if (!(await ok)) return null;
  return el(
    'div',
    { class: 'pk-thumb' },
    el('div', { class: 'pk-fit' }, img),
    el('p', { class: 'pk-note', text: t('peek.thumbnail_only') }),
  );
}

function messageView(reason, detail) {
  return el(
    'div',
    { class: 'pk-message' },
    el('p', { class: 'pk-message-text', text: t(`peek.${reason}`) }),
    detail ? el('p', { class: 'pk-detail', text: t('peek.error_detail', { detail: String(detail) }) }) : null,
    s.item ? el('button', { type: 'button', class: 'btn primary', text: t('menu.open'), on: { click: () => runAction('open') } }) : null,
  );
}

// The text the application extracts, else the thumbnail, else a message.
async function documentPath(item, reason, detail) {
  stopObserving();
  fill(ui.body, waitingView());
  const doc = await within(invokeCommand('peek_document'), WAIT_MS);
  if (s.item !== item) return;
  if (doc && typeof doc === 'object' && !Array.isArray(doc)) {
    fill(ui.body, documentView(doc));
    return;
  }
  if (reason !== 'from_internet') {
    const thumb = await within(invokeCommand('peek_thumbnail'), WAIT_MS);
    if (s.item !== item) return;
    if (typeof thumb === 'string' && thumb !== '') {
      const view = await thumbnailView(thumb);
      if (s.item !== item) return;
      if (view) {
        fill(ui.body, view);
        return;
      }
    }
  }
  fill(ui.body, messageView(reason, detail));
}

// The shell may draw a preview of its own over the page: it is told where, at
// once and whenever the area's size changes.
function nativeView() {
  const box = el('div', { class: 'pk-native' }, waitingView());
  fill(ui.body, box);
  const report = () => {
    const r = box.getBoundingClientRect();
    const area = { x: r.left, y: r.top, width: r.width, height: r.height };
    const key = JSON.stringify(area);
    if (key === s.lastArea) return;
    s.lastArea = key;
    invokeCommand('peek_native', { area }).catch(ignore);
  };
  report();
  if (typeof ResizeObserver === 'function') {
    const observer = new ResizeObserver(() => {
      if (s.observer === observer) report();
    });
    s.observer = observer;
    observer.observe(box);
  }
}

// ---- showing an item -------------------------------------------------------------

export async function showPeekItem(item) {
  if (!item || typeof item !== 'object') return;
  const seq = Number(item.seq);
  if (!Number.isFinite(seq) || seq <= s.lastSeq) return;
  s.lastSeq = seq;
  stopObserving();
  pauseMedia();
  const current = { ...item, path: String(item.path ?? ''), name: String(item.name ?? '') };
  s.item = current;
  ui.name.textContent = current.name;
  ui.name.title = current.name;
  setButtons();
  fill(ui.body, waitingView());

  const kind = directKind(current.name);
  if (kind) showView(current, await directView(current, kind));
  else if (current.native === true && current.from_internet === true) await documentPath(current, 'from_internet');
  else if (current.native === true) nativeView();
  else await documentPath(current, 'none');
}

function hidePeek() {
  stopObserving();
  pauseMedia();
  fill(ui.body);
  s.item = null;
  ui.name.textContent = '';
  ui.name.title = '';
  setButtons();
}

function setButtons() {
  ui.open.disabled = s.item === null;
  ui.reveal.disabled = s.item === null;
}

// ---- keys --------------------------------------------------------------------

function onKey(event) {
  if (event.defaultPrevented || event.isComposing || event.ctrlKey || event.metaKey || event.altKey) return;
  // A focused button or player keeps its own Enter and Space.
  const own = event.target instanceof Element && event.target.closest('button, video, audio');
  if (event.key === 'Escape' || (event.key === ' ' && !own)) {
    event.preventDefault();
    if (!event.repeat) invokeCommand('peek_close').catch(ignore);
  } else if (event.key === 'Enter' && !own && s.item) {
    event.preventDefault();
    if (!event.repeat) runAction('open');
  }
}

// ---- building the page -------------------------------------------------------

function build() {
  ui.name = el('h1', { id: 'name', class: 'pk-name' });
  ui.reveal = el('button', { id: 'reveal', type: 'button', class: 'btn', disabled: true });
  ui.open = el('button', { id: 'open', type: 'button', class: 'btn primary', disabled: true });
  ui.body = el('div', { id: 'body', class: 'pk-body' });
  fill(
    document.getElementById('root'),
    el('header', { class: 'pk-head' }, ui.name, el('div', { class: 'pk-actions' }, ui.reveal, ui.open)),
    ui.body,
  );
  ui.open.addEventListener('click', () => runAction('open'));
  ui.reveal.addEventListener('click', () => runAction('reveal'));
  document.addEventListener('keydown', onKey);
}

function labelTexts() {
  ui.open.textContent = t('menu.open');
  ui.reveal.textContent = t(platformKey('disk.reveal'));
}

async function start() {
  applyTheme();
  build();
  await adoptAppSettings();
  labelTexts();
  await Promise.all([
    listenEvent('peek-show', (event) => {
      showPeekItem(event.payload).catch(ignore);
    }),
    listenEvent('peek-hide', hidePeek),
  ]);
  let item = null;
  try {
    item = await invokeCommand('peek_current');
  } catch {
    item = null;
  }
  document.body.dataset.ready = 'true';
  if (item) await showPeekItem(item);
}

start().catch(() => {
  document.body.dataset.ready = 'failed';
});
