// The blocks: a folder as a treemap that the disk module lays out for the
// map's pixel size, drawn on two stacked canvases (the base, repainted only
// when the data, the colouring or the lit key change, and an overlay for
// hover, selection and pulse), with a bar of crumbs and colouring, a legend
// that lights one colour, a tip, keyboard moves and the selected item's
// actions in a status area.
//
// How a host uses it:
//   const map = new TreemapView({ reveal, trash, platformKey, moved, failed });
//   section.append(map.element);      // once; the view survives section changes
//   map.show(node, version);          // each time the section is drawn
//   map.locate(id);                   // then show(): go to that file and select it
// - reveal(item) and trash(item) get {id, name, size} of the selected item;
//   platformKey(key) gives the key of the platform's variant ("disk.reveal");
//   moved(node) says the map now shows that folder; failed(text) is for a toast.
// - version is the host's scan counter: a new one clears the selection and
//   the trail of folders the user zoomed out of.
// Names, paths and errors are drawn as canvas text or DOM text, never markup.

import { commands, currentLanguage, platformKey, translateError, translateKey, toMessage } from '../frame/i18n.js';
import { formatDate, formatNumber, formatPercent, formatSize } from '../frame/format.js';
import { el, fill } from '../main/dom.js';
import { showContextMenu } from '../main/pieces.js';
import {
  DOUBLE_MS,
  RESIZE_MS,
  ZOOM_MS,
  ancestorNames,
  blockShape,
  easeOutCubic,
  fitText,
  frameTitle,
  indexTiles,
  isFolder,
  isolate,
  legendColour,
  legendKey,
  litLine,
  luminance,
  mix,
  moveSelection,
  onTitleStrip,
  tileAt,
  tileColour,
  tipPath,
  tipPlace,
} from './treemap-logic.js';

const MODULE = 'disk.usage';
const STORAGE_KEY = 'tidewell.map.colourBy';
const BUSY_MS = 160;
const PULSE_MS = 1100;
const MAP_TEXT = '#1f1f1f';

const call = (method, args) => commands.moduleCall(MODULE, method, args);
const size = (bytes) => formatSize(bytes, currentLanguage());
const still = () => typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;
const hasId = (v) => v !== null && v !== undefined;
const errorText = (err) => translateError(toMessage(err));

function readColouring() {
  try {
    return globalThis.localStorage.getItem(STORAGE_KEY) === 'type' ? 'type' : 'place';
  } catch {
    return 'place';
  }
}

// A rounded rectangle as the current path.
function roundRect(ctx, x, y, w, h, r) {
  const rr = Math.max(0, Math.min(r, w / 2, h / 2));
  ctx.beginPath();
  if (rr <= 0) {
    ctx.rect(x, y, w, h);
    return;
  }
  ctx.moveTo(x + rr, y);
  ctx.arcTo(x + w, y, x + w, y + h, rr);
  ctx.arcTo(x + w, y + h, x, y + h, rr);
  ctx.arcTo(x, y + h, x, y, rr);
  ctx.arcTo(x, y, x + w, y, rr);
  ctx.closePath();
}

// The label of a tile or of an info record.
function tileLabel(kind, name, count) {
  if (kind === 'small_files') return translateKey('disk.small_files', { count: formatNumber(Number(count) || 0, currentLanguage()) });
  if (kind === 'others') return translateKey('disk.others');
  return String(name ?? '');
}

export class TreemapView {
  constructor(host = {}) {
    this.host = host;
    this.node = 0;
    this.crumbs = [];
    this.data = null;
    this.kids = [];
    this.total = 0;
    this.version = -1;
    this.size = { w: 0, h: 0 };
    this.colouring = readColouring();
    this.focusKey = null;
    this.pinned = null;
    this.hovered = -1;
    this.selected = null;
    this.info = null;
    this.pending = null;
    this.trail = [];
    this.pulseAt = 0;
    this.loading = false;
    this.loadingTo = null;
    this.animating = false;
    this.error = null;
    this.lastClick = { at: 0, index: -1 };
    // Each load takes a number; only the newest load's replies are applied,
    // so a quick second click or a resize during a load can't leave the map
    // on the folder asked for first.
    this.loadSeq = 0;
    this.pointer = null;
    this.resizeTimer = 0;
    this.busyTimer = 0;
    this.pulseFrame = 0;

    this.bar = el('div', { class: 'map-bar' });
    this.legend = el('div', { class: 'map-legend' });
    this.lit = el('div', { class: 'map-lit' });
    this.base = el('canvas', { class: 'map-base', 'aria-hidden': 'true' });
    this.overlay = el('canvas', { class: 'map-overlay', tabindex: '0', role: 'application' });
    this.tip = el('div', { class: 'map-tip', hidden: true, 'aria-hidden': 'true' });
    this.wrap = el('div', { class: 'map-wrap' }, this.base, this.overlay, this.tip);
    this.status = el('div', { class: 'map-status', role: 'status', 'aria-live': 'polite' });
    this.element = el('div', { class: 'treemap' }, this.bar, this.legend, this.lit, this.wrap, this.status);
    this.bindPointer();
    if (typeof ResizeObserver === 'function') {
      new ResizeObserver(() => this.onResize()).observe(this.wrap);
    }
  }

  // ---- showing and loading ----------------------------------------------------

  show(node, version) {
    if (version !== this.version) {
      this.selected = null;
      this.info = null;
      this.trail = [];
    }
    if (hasId(this.pending)) {
      const id = this.pending;
      this.pending = null;
      this.version = version;
      requestAnimationFrame(() => this.goTo(id));
      return;
    }
    if (node === this.node && version === this.version && this.data) {
      // A load that ran while the map was out of the page (its section
      // switched away before the frame came) laid it out for a guessed size.
      if (!this.fits()) {
        this.refit();
        return;
      }
      this.drawBar();
      this.drawLegend();
      this.paint();
      return;
    }
    this.version = version;
    requestAnimationFrame(() => this.load(node));
  }

  locate(id) {
    this.pending = id;
  }

  // Whether the layout shown was made for the size the map has now.
  fits() {
    const m = this.measure();
    return Math.abs(m.w - this.size.w) <= 2 && Math.abs(m.h - this.size.h) <= 2;
  }

  // Lays the map out again for the size it has now. On the way to another
  // folder, that folder is the one to fit: loading the one shown would take
  // the place of the move and undo it.
  refit() {
    this.load(this.loading ? this.loadingTo : this.node);
  }

  measure() {
    const width = Math.floor(Math.max(320, this.wrap.clientWidth || this.element.clientWidth || 800));
    const top = Math.max(0, this.wrap.getBoundingClientRect().top);
    const height = Math.floor(Math.max(320, Math.min(1100, window.innerHeight - top - 96)));
    return { w: width, h: height };
  }

  async load(node, transition = null) {
    const seq = ++this.loadSeq;
    const size = this.measure();
    this.loading = true;
    this.loadingTo = node;
    clearTimeout(this.busyTimer);
    this.busyTimer = setTimeout(() => {
      if (seq === this.loadSeq) this.wrap.classList.add('busy');
    }, BUSY_MS);
    let old = null;
    if (transition && !still() && this.data) {
      old = document.createElement('canvas');
      old.width = this.base.width;
      old.height = this.base.height;
      old.getContext('2d').drawImage(this.base, 0, 0);
    }
    let ok = false;
    try {
      const [layout, crumbs] = await Promise.all([
        call('treemap', { node, width: size.w, height: size.h }),
        call('breadcrumb', { node }),
      ]);
      if (seq !== this.loadSeq) return false;
      const changed = node !== this.node;
      this.node = node;
      this.data = {
        tiles: Array.isArray(layout?.tiles) ? layout.tiles : [],
        places: Array.isArray(layout?.places) ? layout.places : [],
        types: Array.isArray(layout?.types) ? layout.types : [],
      };
      this.crumbs = Array.isArray(crumbs) ? crumbs : [];
      this.size = size;
      this.error = null;
      const { kids, total } = indexTiles(this.data.tiles);
      this.kids = kids;
      this.total = total;
      if (changed) {
        this.selected = null;
        this.info = null;
        this.hovered = -1;
        this.host.moved?.(node);
      }
      ok = true;
    } catch (err) {
      if (seq !== this.loadSeq) return false;
      this.error = errorText(err);
    }
    clearTimeout(this.busyTimer);
    this.wrap.classList.remove('busy');
    this.loading = false;
    this.hideTip();
    this.drawBar();
    this.drawLegend();
    this.paint();
    if (ok && old && transition) this.animate(old, transition);
    return ok;
  }

  async goTo(id) {
    try {
      const crumbs = await call('breadcrumb', { node: id });
      const list = Array.isArray(crumbs) ? crumbs : [];
      const folder = list.length >= 2 ? list[list.length - 2].id : list.length === 1 ? list[0].id : this.node;
      if (!(await this.load(folder))) throw new Error('not loaded');
      this.select(id);
      this.pulse();
      this.overlay.focus({ preventScroll: true });
    } catch {
      this.load(this.node);
    }
  }

  onResize() {
    clearTimeout(this.resizeTimer);
    this.resizeTimer = setTimeout(() => {
      if (this.data && this.wrap.isConnected && !this.fits()) this.refit();
    }, RESIZE_MS);
  }

  // Going to another folder: until it shows, the blocks on screen are the
  // old folder's, and a click on one must not lead on from there. A reload
  // of the folder shown (its size changed) leaves them good to act on.
  leaving() {
    return this.loading && this.loadingTo !== this.node;
  }

  openTile(index) {
    if (this.leaving()) return;
    const t = this.data?.tiles[index];
    if (!t || !hasId(t.i)) return;
    this.trail.push(this.node);
    this.load(t.i, { kind: 'from', rect: { x: t.x, y: t.y, w: t.w, h: t.h } });
  }

  goUp() {
    if (this.leaving()) return;
    const ancestors = this.crumbs.slice(0, -1).map((c) => c.id);
    let target = null;
    while (this.trail.length) {
      const id = this.trail.pop();
      if (ancestors.includes(id)) {
        target = id;
        break;
      }
    }
    if (!hasId(target)) {
      if (this.crumbs.length < 2) return;
      target = this.crumbs[this.crumbs.length - 2].id;
    }
    this.load(target, { kind: 'out', from: this.node });
  }

  // ---- the zoom transitions ------------------------------------------------------

  animate(old, transition) {
    const { w, h } = this.size;
    const tiles = this.data.tiles;
    let rect = null;
    if (transition.kind === 'from') rect = transition.rect;
    else {
      const t = tiles.find((tile) => tile.i === transition.from);
      if (!t) return;
      rect = t;
    }
    const fresh = document.createElement('canvas');
    fresh.width = this.base.width;
    fresh.height = this.base.height;
    fresh.getContext('2d').drawImage(this.base, 0, 0);
    const ctx = this.base.getContext('2d');
    const dpr = this.base.width / Math.max(1, w);
    const lerp = (a, b, e) => a + (b - a) * e;
    this.animating = true;
    this.paintOverlay();
    let begin = null;
    const step = (now) => {
      begin ??= now;
      const p = Math.min(1, (now - begin) / ZOOM_MS);
      const e = easeOutCubic(p);
      const r = { x: lerp(0, rect.x, e), y: lerp(0, rect.y, e), w: lerp(w, rect.w, e), h: lerp(h, rect.h, e) };
      ctx.save();
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.clearRect(0, 0, this.base.width, this.base.height);
      if (transition.kind === 'from') {
        ctx.drawImage(old, r.x * dpr, r.y * dpr, Math.max(1, r.w * dpr), Math.max(1, r.h * dpr), 0, 0, this.base.width, this.base.height);
        ctx.globalAlpha = p * p;
        ctx.drawImage(fresh, 0, 0);
      } else {
        ctx.globalAlpha = 0.4 + 0.6 * p;
        ctx.drawImage(fresh, 0, 0);
        ctx.globalAlpha = 1 - p;
        ctx.drawImage(old, 0, 0, old.width, old.height, r.x * dpr, r.y * dpr, r.w * dpr, r.h * dpr);
      }
      ctx.restore();
      if (p < 1) {
        requestAnimationFrame(step);
        return;
      }
      this.animating = false;
      this.paint();
    };
    requestAnimationFrame(step);
  }

  // ---- colours and lighting ----------------------------------------------------

  litKey() {
    return this.focusKey ?? this.pinned;
  }

  legendEntries() {
    if (!this.data) return [];
    return this.colouring === 'type' ? this.data.types : this.data.places;
  }

  // ---- painting -------------------------------------------------------------------

  theme() {
    const css = getComputedStyle(this.element);
    return {
      surface: css.getPropertyValue('--surface').trim() || '#fffbf4',
      text: css.getPropertyValue('--text').trim() || '#2a2520',
      accent: css.getPropertyValue('--accent').trim() || '#3a6fd8',
      font: css.fontFamily || 'sans-serif',
    };
  }

  sizeCanvas(canvas) {
    const dpr = Math.min(2, window.devicePixelRatio || 1);
    const { w, h } = this.size;
    canvas.width = Math.round(w * dpr);
    canvas.height = Math.round(h * dpr);
    canvas.style.width = `${w}px`;
    canvas.style.height = `${h}px`;
    const ctx = canvas.getContext('2d');
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    return ctx;
  }

  paint() {
    if (!this.data) {
      this.drawStatus();
      return;
    }
    const look = (this.look = this.theme());
    this.wrap.style.height = `${this.size.h}px`;
    const ctx = this.sizeCanvas(this.base);
    this.sizeCanvas(this.overlay);
    ctx.fillStyle = look.surface;
    ctx.fillRect(0, 0, this.size.w, this.size.h);
    const key = this.litKey();
    const lit = [];
    const tiles = this.data.tiles;
    // Small plain blocks are gathered by colour and filled together at the
    // end: blocks never overlap one another, and a frame lies under its own
    // blocks only, so drawing them after every frame changes nothing.
    this.batch = new Map();
    for (let i = 0; i < tiles.length; i += 1) {
      const t = tiles[i];
      if (t.o === 3) continue;
      const frame = t.o === 1 || t.o === 2;
      const tileKey = legendKey(t, this.colouring);
      const quiet = hasId(key) && tileKey !== key;
      if (hasId(key) && !quiet && !frame) {
        lit.push(i);
        continue;
      }
      if (!(t.w >= 0.4 && t.h >= 0.4)) continue;
      if (quiet) this.drawQuiet(ctx, i, look);
      else if (frame) this.drawFrame(ctx, i);
      else this.drawBlock(ctx, t);
    }
    for (const [colour, rects] of this.batch) {
      ctx.beginPath();
      for (let k = 0; k < rects.length; k += 4) ctx.rect(rects[k], rects[k + 1], rects[k + 2], rects[k + 3]);
      ctx.fillStyle = colour;
      ctx.fill();
    }
    this.batch = null;
    this.litBlocks = this.drawLit(ctx, lit);
    this.paintOverlay();
    this.drawStatus();
    this.drawLitLine();
  }

  font(weight, px) {
    return `${weight ? `${weight} ` : ''}${px}px ${this.look.font}`;
  }

  // Draws fitted text, with an optional suffix when everything fits.
  text(ctx, text, x, y, max, weight, px, colour, alpha = 1, suffix = null) {
    ctx.font = this.font(weight, px);
    const fitted = fitText(text, max, (s) => ctx.measureText(s).width);
    if (fitted === null) return;
    ctx.save();
    ctx.globalAlpha = alpha;
    ctx.fillStyle = colour;
    ctx.textBaseline = 'alphabetic';
    ctx.fillText(fitted, x, y);
    if (suffix && fitted === text) {
      const used = ctx.measureText(fitted).width;
      ctx.font = this.font(null, px);
      const extra = `  ${suffix}`;
      if (used + ctx.measureText(extra).width <= max) {
        ctx.globalAlpha = alpha * 0.6;
        ctx.fillText(extra, x + used, y);
      }
    }
    ctx.restore();
  }

  drawFrame(ctx, index) {
    const t = this.data.tiles[index];
    const colour = tileColour(t, this.colouring);
    const r = Math.min(5, t.w / 6, t.h / 6);
    roundRect(ctx, t.x + 0.5, t.y + 0.5, t.w - 1, t.h - 1, r);
    ctx.fillStyle = mix(colour, 0.74);
    ctx.fill();
    ctx.lineWidth = 1;
    ctx.strokeStyle = mix(colour, -0.1);
    ctx.stroke();
    if (t.o !== 2) return;
    this.drawStrip(ctx, t, r, mix(colour, 0.3));
    this.text(ctx, frameTitle(this.data.tiles, index), t.x + 6, t.y + 11.5, t.w - 12, 600, 10.5, MAP_TEXT, 1, size(t.s));
  }

  drawStrip(ctx, t, r, colour) {
    const x = t.x + 1;
    const y = t.y + 1;
    const w = t.w - 2;
    const h = 14;
    const rr = Math.max(0, Math.min(r - 1, w / 2, h));
    ctx.beginPath();
    ctx.moveTo(x, y + h);
    ctx.lineTo(x, y + rr);
    ctx.arcTo(x, y, x + rr, y, rr);
    ctx.lineTo(x + w - rr, y);
    ctx.arcTo(x + w, y, x + w, y + rr, rr);
    ctx.lineTo(x + w, y + h);
    ctx.closePath();
    ctx.fillStyle = colour;
    ctx.fill();
  }

  hatch(ctx, shape, colour) {
    ctx.save();
    roundRect(ctx, shape.x, shape.y, shape.w, shape.h, shape.radius);
    ctx.clip();
    ctx.beginPath();
    for (let x = shape.x - shape.h; x < shape.x + shape.w; x += 7) {
      ctx.moveTo(x, shape.y + shape.h);
      ctx.lineTo(x + shape.h, shape.y);
    }
    ctx.lineWidth = 1;
    ctx.strokeStyle = colour;
    ctx.stroke();
    ctx.restore();
  }

  drawBlock(ctx, t, plainColour = null) {
    const colour = tileColour(t, this.colouring);
    const shape = blockShape(t);
    if (!(shape.w > 0 && shape.h > 0)) return;
    const area = t.w * t.h;
    const plain = !plainColour && t.k !== 'small_files' && t.k !== 'others' && !(area > 1200 && t.w > 18 && t.h > 18);
    if (this.batch && plain && shape.radius === 0 && !(t.sys && area > 300) && !(t.w >= 64 && t.h >= 28)) {
      let rects = this.batch.get(colour);
      if (!rects) this.batch.set(colour, (rects = []));
      rects.push(shape.x, shape.y, shape.w, shape.h);
      return;
    }
    let fillColour = colour;
    roundRect(ctx, shape.x, shape.y, shape.w, shape.h, shape.radius);
    if (plainColour) {
      ctx.fillStyle = plainColour;
      ctx.fill();
    } else if (t.k === 'small_files' || t.k === 'others') {
      fillColour = mix(colour, 0.45);
      ctx.fillStyle = fillColour;
      ctx.fill();
      if (area > 600) this.hatch(ctx, shape, mix(colour, -0.08));
    } else if (area > 1200 && t.w > 18 && t.h > 18) {
      const g = ctx.createLinearGradient(t.x, t.y, t.x + 0.35 * t.w, t.y + t.h);
      g.addColorStop(0, mix(colour, 0.24));
      g.addColorStop(1, mix(colour, -0.05));
      ctx.fillStyle = g;
      ctx.fill();
    } else {
      ctx.fillStyle = colour;
      ctx.fill();
    }
    if (t.sys && area > 300) this.hatch(ctx, shape, mix('#b9b9b4', -0.2));
    if (t.w >= 64 && t.h >= 28) {
      const ink = luminance(fillColour) > 0.42 ? MAP_TEXT : '#ffffff';
      this.text(ctx, tileLabel(t.k, t.n, t.c), t.x + 7, t.y + 16, t.w - 14, 600, 11, ink);
      if (t.h >= 42) this.text(ctx, size(t.s), t.x + 7, t.y + 30, t.w - 14, null, 10.5, ink, 0.72);
    }
  }

  drawQuiet(ctx, index, look) {
    const t = this.data.tiles[index];
    ctx.save();
    if (t.o === 1 || t.o === 2) {
      ctx.globalAlpha = 0.16;
      roundRect(ctx, t.x + 0.5, t.y + 0.5, t.w - 1, t.h - 1, Math.min(5, t.w / 6, t.h / 6));
      ctx.strokeStyle = look.text;
      ctx.lineWidth = 1;
      ctx.stroke();
      ctx.restore();
      if (t.o === 2) this.text(ctx, frameTitle(this.data.tiles, index), t.x + 6, t.y + 11.5, t.w - 12, 600, 10.5, look.text, 0.5);
      return;
    }
    const inset = t.w > 4 && t.h > 4 ? 1 : 0;
    ctx.globalAlpha = 0.07;
    ctx.fillStyle = look.text;
    ctx.fillRect(t.x + inset, t.y + inset, t.w - 2 * inset, t.h - 2 * inset);
    ctx.restore();
  }

  // Lit blocks, grown to at least 9 by 9 (so even the tiniest shows), then
  // outlined together. Gives their count and size.
  drawLit(ctx, indexes) {
    const tiles = this.data.tiles;
    const drawn = [];
    let total = 0;
    for (const i of indexes) {
      const t = tiles[i];
      total += Number(t.s) || 0;
      const w = Math.max(9, t.w);
      const h = Math.max(9, t.h);
      const r = { ...t, x: t.x + (t.w - w) / 2, y: t.y + (t.h - h) / 2, w, h };
      if (w !== t.w || h !== t.h) this.drawBlock(ctx, r, tileColour(t, this.colouring));
      else this.drawBlock(ctx, t);
      drawn.push(r);
    }
    if (drawn.length) {
      ctx.beginPath();
      for (const r of drawn) ctx.rect(r.x + 0.5, r.y + 0.5, r.w - 1, r.h - 1);
      ctx.lineWidth = 2.5;
      ctx.strokeStyle = 'rgba(0, 0, 0, 0.6)';
      ctx.stroke();
      ctx.lineWidth = 1.25;
      ctx.strokeStyle = '#ffffff';
      ctx.stroke();
    }
    return { count: drawn.length, size: total };
  }

  selectedIndex() {
    if (!hasId(this.selected) || !this.data) return -1;
    const tiles = this.data.tiles;
    for (let i = tiles.length - 1; i >= 0; i -= 1) if (tiles[i].i === this.selected) return i;
    return -1;
  }

  paintOverlay() {
    const ctx = this.overlay.getContext('2d');
    const dpr = this.overlay.width / Math.max(1, this.size.w);
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, this.overlay.width, this.overlay.height);
    if (!this.data) return;
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    const tiles = this.data.tiles;
    const outline = (t, width, colour, dash = null) => {
      const half = width / 2;
      roundRect(ctx, t.x + half, t.y + half, t.w - width, t.h - width, Math.min(4, t.w / 6, t.h / 6));
      ctx.setLineDash(dash ?? []);
      ctx.lineWidth = width;
      ctx.strokeStyle = colour;
      ctx.stroke();
      ctx.setLineDash([]);
    };
    const hovered = tiles[this.hovered];
    if (hovered && !this.animating) {
      let p = hovered.p;
      while (hasId(p) && tiles[p]) {
        if (tiles[p].o === 1 || tiles[p].o === 2) outline(tiles[p], 1.5, 'rgba(0, 0, 0, 0.38)', [4, 3]);
        p = tiles[p].p;
      }
      if (!(hovered.o >= 1)) {
        const s = blockShape(hovered);
        roundRect(ctx, s.x, s.y, s.w, s.h, s.radius);
        ctx.fillStyle = 'rgba(255, 255, 255, 0.22)';
        ctx.fill();
      }
      outline(hovered, 2, '#ffffff');
      outline(hovered, 1, 'rgba(0, 0, 0, 0.55)');
    }
    const sel = tiles[this.selectedIndex()];
    if (sel) {
      const accent = this.look?.accent ?? '#3a6fd8';
      outline(sel, 3, accent);
      const inner = { x: sel.x + 3, y: sel.y + 3, w: sel.w - 6, h: sel.h - 6 };
      if (inner.w > 1 && inner.h > 1) outline(inner, 1, '#ffffff');
      const age = performance.now() - this.pulseAt;
      if (this.pulseAt && age < PULSE_MS && !still()) {
        for (const start of [0, 300]) {
          const q = (age - start) / 800;
          if (q < 0 || q > 1) continue;
          const grow = 4 + 18 * easeOutCubic(q);
          ctx.globalAlpha = 1 - q;
          outline({ x: sel.x - grow, y: sel.y - grow, w: sel.w + 2 * grow, h: sel.h + 2 * grow }, 3, accent);
          ctx.globalAlpha = 1;
        }
        cancelAnimationFrame(this.pulseFrame);
        this.pulseFrame = requestAnimationFrame(() => this.paintOverlay());
      }
    }
  }

  pulse() {
    this.pulseAt = performance.now();
    this.paintOverlay();
  }

  // ---- bar, legend, lit line and status ----------------------------------------

  drawBar() {
    const crumbs = [];
    this.crumbs.forEach((c, k) => {
      if (k > 0) crumbs.push(el('span', { class: 'crumb-sep', text: ' › ' }));
      if (k === this.crumbs.length - 1) crumbs.push(el('span', { class: 'crumb-here', text: c.name }));
      else {
        crumbs.push(
          el('button', {
            type: 'button',
            class: 'link-button',
            text: c.name,
            on: {
              click: () => {
                if (!this.leaving()) this.load(c.id, { kind: 'out', from: this.node });
              },
            },
          }),
        );
      }
    });
    const by = (value, key) =>
      el('button', {
        type: 'button',
        text: translateKey(key),
        'aria-pressed': String(this.colouring === value),
        dataset: { colouring: value },
        on: { click: () => this.setColouring(value) },
      });
    fill(
      this.bar,
      el('nav', { class: 'map-crumbs' }, crumbs),
      el(
        'div',
        { class: 'map-switch' },
        el('span', { text: translateKey('map.colour_by') }),
        el('div', { class: 'seg-buttons', role: 'group', 'aria-label': translateKey('map.colour_by') }, by('place', 'map.by_place'), by('type', 'map.by_type')),
      ),
    );
  }

  setColouring(value) {
    this.focusKey = null;
    this.pinned = null;
    this.colouring = value;
    try {
      globalThis.localStorage.setItem(STORAGE_KEY, value);
    } catch {
      // kept for the page's life
    }
    this.drawBar();
    this.drawLegend();
    this.paint();
  }

  drawLegend() {
    const entries = this.legendEntries();
    if (hasId(this.pinned) && !entries.some((e) => e.key === this.pinned)) this.pinned = null;
    const total = entries.reduce((sum, e) => sum + (Number(e.size) || 0), 0);
    const prefix = this.colouring === 'type' ? 'map.type.' : 'map.place.';
    const pills = entries.map((e) => {
      const swatch = el('span', { class: 'map-swatch' });
      swatch.style.background = legendColour(e.key, this.colouring);
      return el(
        'button',
        {
          type: 'button',
          class: 'map-pill',
          'aria-pressed': String(this.pinned === e.key),
          dataset: { key: e.key },
          on: {
            pointerenter: () => {
              this.focusKey = e.key;
              this.paint();
            },
            pointerleave: () => {
              this.focusKey = null;
              this.paint();
            },
            click: () => {
              this.pinned = this.pinned === e.key ? null : e.key;
              for (const p of this.legend.querySelectorAll('.map-pill')) p.setAttribute('aria-pressed', String(p.dataset.key === this.pinned));
              this.paint();
            },
          },
        },
        swatch,
        el('span', { text: translateKey(`${prefix}${e.key}`) }),
        el('span', { class: 'muted', text: `${size(e.size)} · ${formatPercent(e.size, total, currentLanguage())}` }),
      );
    });
    fill(this.legend, pills);
  }

  drawLitLine() {
    const key = this.litKey();
    let text;
    if (!hasId(key)) text = translateKey('map.lit_hint');
    else {
      const entry = this.legendEntries().find((e) => e.key === key);
      const { count, size: litSize } = this.litBlocks ?? { count: 0, size: 0 };
      const line = litLine(Number(entry?.size) || 0, count, litSize);
      const p = { ...line.params };
      if ('count' in p) p.count = count;
      if ('size' in p) p.size = size(p.size);
      if ('rest' in p) p.rest = size(p.rest);
      text = translateKey(line.key, p);
    }
    this.lit.textContent = text;
    this.lit.title = text;
  }

  actions() {
    const info = this.info;
    if (!info) return [];
    const pk = this.host.platformKey ?? platformKey;
    const out = [];
    const folder = info.kind === 'dir';
    const item = { id: info.id, name: info.name, size: info.size };
    if (folder) out.push({ label: translateKey('map.zoom'), hint: '↵', action: () => this.openId(info.id) });
    if (!folder && info.path) {
      out.push({ label: translateKey('menu.open'), hint: '↵', action: () => this.act('open', info.id) });
      out.push({ label: translateKey(pk('menu.preview')), hint: translateKey('menu.space'), action: () => this.act('preview', info.id) });
    }
    if ((folder || info.kind === 'file') && info.path) {
      out.push({ label: translateKey(pk('disk.reveal')), action: () => this.host.reveal?.(item) });
      out.push({ label: translateKey('menu.copy_path'), action: () => this.copyPath(info.id) });
      if (!info.protected) out.push({ label: translateKey(pk('disk.trash')), danger: true, action: () => this.host.trash?.(item) });
    }
    return out;
  }

  openId(id) {
    const index = this.data?.tiles.findIndex((t) => t.i === id) ?? -1;
    if (index >= 0) this.openTile(index);
  }

  async act(method, id) {
    try {
      await call(method, { node: id });
    } catch (err) {
      this.host.failed?.(errorText(err));
    }
  }

  async copyPath(id) {
    try {
      const reply = await call('path', { node: id });
      await navigator.clipboard.writeText(String(reply?.path ?? ''));
    } catch (err) {
      this.host.failed?.(errorText(err));
    }
  }

  drawStatus() {
    if (this.error) {
      fill(this.status, el('p', { class: 'error', text: this.error }));
      return;
    }
    const info = this.info;
    if (!info) {
      const empty = !this.data || this.data.tiles.length === 0;
      fill(this.status, el('p', { class: 'muted', text: translateKey(empty ? 'disk.empty_folder' : 'map.hint') }));
      return;
    }
    const lang = currentLanguage();
    const t = this.data?.tiles[this.selectedIndex()];
    const swatch = el('span', { class: 'map-swatch' });
    swatch.style.background = t ? tileColour(t, this.colouring) : 'transparent';
    const facts = [size(info.size)];
    if (this.total > 0) facts.push(formatPercent(info.size, this.total, lang));
    if (info.kind === 'dir') facts.push(translateKey('disk.items', { count: Number(info.items) || 0 }));
    if (info.kind === 'file' && info.modified) facts.push(formatDate(info.modified, lang));
    const links = this.actions().map((a) =>
      el('button', { type: 'button', class: a.danger ? 'link-button danger' : 'link-button', text: a.label, on: { click: a.action } }),
    );
    fill(
      this.status,
      el(
        'div',
        { class: 'status-line' },
        swatch,
        el('span', { class: 'status-name', text: tileLabel(info.kind, info.name, info.items) }),
        el('span', { class: 'muted', text: facts.join(' · ') }),
        links,
      ),
      info.path ? el('div', { class: 'status-path', text: String(info.path).split('/').filter(Boolean).map(isolate).join(' › ') }) : null,
      info.system ? el('div', { class: 'status-system', text: translateKey(`files.system.${info.system}`) }) : null,
    );
  }

  // ---- selection ------------------------------------------------------------------

  async select(id) {
    this.selected = hasId(id) ? id : null;
    this.info = null;
    this.paintOverlay();
    this.drawStatus();
    if (!hasId(id)) return null;
    try {
      const info = await call('node', { node: id });
      if (this.selected !== id) return null;
      this.info = info && typeof info === 'object' ? info : null;
      this.drawStatus();
      return this.info;
    } catch {
      return null;
    }
  }

  move(direction) {
    if (!this.data) return;
    const next = moveSelection(this.data.tiles, this.selectedIndex(), direction);
    if (next >= 0 && this.data.tiles[next].i !== this.selected) this.select(this.data.tiles[next].i);
  }

  // ---- the tip --------------------------------------------------------------------

  hideTip() {
    this.tip.hidden = true;
    this.tip.classList.remove('shown');
  }

  fillTip(index) {
    const tiles = this.data.tiles;
    const t = tiles[index];
    const lang = currentLanguage();
    const swatch = el('span', { class: 'map-swatch' });
    swatch.style.background = tileColour(t, this.colouring);
    const facts = [size(t.s), formatPercent(t.s, this.total, lang)];
    if (isFolder(t)) facts.push(translateKey('disk.items', { count: Number(t.c) || 0 }));
    const kids = isFolder(t)
      ? (this.kids[index] ?? [])
          .filter((k) => tiles[k].k !== 'others')
          .slice(0, 3)
          .map((k) => el('li', {}, el('span', { text: tileLabel(tiles[k].k, tiles[k].n, tiles[k].c) }), el('span', { text: size(tiles[k].s) })))
      : [];
    const names = [...this.crumbs.slice(1).map((c) => c.name), ...ancestorNames(tiles, index)];
    fill(
      this.tip,
      el('div', { class: 'tip-head' }, swatch, el('span', { text: tileLabel(t.k, t.n, t.c) })),
      el('div', { class: 'tip-facts', text: facts.join(' · ') }),
      kids.length ? el('ul', { class: 'tip-kids' }, kids) : null,
      t.sys ? el('div', { class: 'tip-system', text: translateKey(`files.system.${t.sys}`) }) : null,
      names.length ? el('div', { class: 'tip-path', text: tipPath(names, isolate) }) : null,
    );
  }

  placeTip(x, y) {
    this.tip.hidden = false;
    const box = this.tip.getBoundingClientRect();
    const { left, top } = tipPlace(x, y, box.width, box.height, this.size.w, this.size.h);
    this.tip.style.left = `${left}px`;
    this.tip.style.top = `${top}px`;
    this.tip.classList.add('shown');
  }

  // ---- pointer and keyboard ---------------------------------------------------------

  at(event) {
    const r = this.overlay.getBoundingClientRect();
    return { x: event.clientX - r.left, y: event.clientY - r.top };
  }

  bindPointer() {
    const o = this.overlay;
    o.addEventListener('pointermove', (event) => {
      if (!this.data) return;
      const { x, y } = this.at(event);
      const index = this.loading ? -1 : tileAt(this.data.tiles, x, y);
      const t = this.data.tiles[index];
      o.style.cursor = t ? (onTitleStrip(t, y) ? 'zoom-in' : 'pointer') : 'default';
      if (index !== this.hovered) {
        this.hovered = index;
        this.paintOverlay();
        if (t) this.fillTip(index);
      }
      if (t) this.placeTip(x, y);
      else this.hideTip();
    });
    o.addEventListener('pointerleave', () => {
      this.hideTip();
      if (this.hovered !== -1) {
        this.hovered = -1;
        this.paintOverlay();
      }
    });
    o.addEventListener('click', (event) => {
      if (!this.data) return;
      const { x, y } = this.at(event);
      const index = tileAt(this.data.tiles, x, y);
      const now = performance.now();
      const double = index >= 0 && index === this.lastClick.index && now - this.lastClick.at < DOUBLE_MS;
      this.lastClick = double ? { at: 0, index: -1 } : { at: now, index };
      if (index < 0) {
        this.select(null);
        return;
      }
      const t = this.data.tiles[index];
      if (onTitleStrip(t, y)) {
        this.openTile(index);
        return;
      }
      if (double) {
        if (isFolder(t)) this.openTile(index);
        else if (hasId(t.p) && hasId(this.data.tiles[t.p]?.i)) this.openTile(t.p);
        return;
      }
      this.select(t.i);
    });
    o.addEventListener('mouseup', (event) => {
      if (event.button === 3) {
        event.preventDefault();
        this.goUp();
      }
    });
    o.addEventListener('contextmenu', async (event) => {
      event.preventDefault();
      if (!this.data) return;
      const { x, y } = this.at(event);
      const t = this.data.tiles[tileAt(this.data.tiles, x, y)];
      if (!t || !hasId(t.i)) return;
      this.hideTip();
      const info = await this.select(t.i);
      if (!info || this.selected !== t.i) return;
      const items = this.actions();
      if (items.length) showContextMenu(event.clientX, event.clientY, items, () => o.focus({ preventScroll: true }));
    });
    o.addEventListener('keydown', (event) => this.onKey(event));
  }

  onKey(event) {
    const info = this.info;
    let acted = true;
    switch (event.key) {
      case 'ArrowLeft':
      case 'ArrowRight':
      case 'ArrowUp':
      case 'ArrowDown':
        this.hideTip();
        this.move(event.key);
        break;
      case 'Enter':
        if (info?.kind === 'dir') this.openId(info.id);
        else if (info?.path) this.act('open', info.id);
        else acted = false;
        break;
      case ' ':
        if (info && info.kind !== 'dir' && info.path) this.act('preview', info.id);
        else acted = false;
        break;
      case 'Escape':
        if (hasId(this.selected)) this.select(null);
        else if (this.crumbs.length > 1) this.goUp();
        else acted = false;
        break;
      case 'Backspace':
        if (this.crumbs.length > 1) this.goUp();
        else acted = false;
        break;
      default:
        acted = false;
    }
    if (acted) event.preventDefault();
  }
}
