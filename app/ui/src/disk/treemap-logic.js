// The treemap's logic, free of the page: colours and legend keys of tiles,
// hit testing and title strips, fitted text, the arrow-key move, the lit line
// and the tip's path and placement.

// A resize loads the map again once it has held still this long; the zoom
// into or out of a folder lasts ZOOM_MS; two clicks on one block closer
// together than DOUBLE_MS are a double click.
export const RESIZE_MS = 180;
export const ZOOM_MS = 300;
export const DOUBLE_MS = 350;

export const PLACE_COLOURS = {
  system: '#9aa5b8',
  apps: '#7d9cf2',
  app_data: '#a58fe3',
  caches: '#f0ae66',
  dev: '#5fbcb1',
  documents: '#e6c862',
  downloads: '#ef8a7a',
  media: '#e894bd',
  other: '#a6d18a',
};

export const TYPE_COLOURS = {
  video: '#ec7a7a',
  image: '#f2ab66',
  audio: '#c896e8',
  archive: '#e3c65d',
  installer: '#7ea5f0',
  document: '#82caa6',
  program: '#98a3b5',
  data: '#5ebdcc',
  other: '#c4bcaf',
  small: '#ddd6ca',
};

export const SYSTEM_COLOUR = '#b9b9b4';

const own = (table, key) => (typeof key === 'string' && Object.hasOwn(table, key) ? table[key] : undefined);

// Moves a colour towards white (t > 0) or black (t < 0) by |t|.
export function mix(hex, t) {
  const v = parseInt(String(hex).replace('#', ''), 16);
  const target = t > 0 ? 255 : 0;
  const k = Math.abs(t);
  const ch = (c) => Math.round(c + (target - c) * k);
  const r = ch((v >> 16) & 255);
  const g = ch((v >> 8) & 255);
  const b = ch(v & 255);
  return `#${((r << 16) | (g << 8) | b).toString(16).padStart(6, '0')}`;
}

// The relative luminance of an sRGB colour.
export function luminance(hex) {
  const v = parseInt(String(hex).replace('#', ''), 16);
  const lin = (c) => {
    const s = c / 255;
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * lin((v >> 16) & 255) + 0.7152 * lin((v >> 8) & 255) + 0.0722 * lin(v & 255);
}

export const isFolder = (tile) => tile.k === 'dir';
export const isFrame = (tile) => tile.o === 1 || tile.o === 2 || tile.o === 3;

export function tileColour(tile, colouring) {
  if (tile.sys) return SYSTEM_COLOUR;
  if (colouring === 'type') {
    if (isFolder(tile)) return mix(PLACE_COLOURS.other, 0.35);
    const type = tile.t ?? (tile.k === 'others' ? 'small' : 'other');
    return own(TYPE_COLOURS, type) ?? TYPE_COLOURS.other;
  }
  return own(PLACE_COLOURS, tile.g) ?? PLACE_COLOURS.other;
}

export function legendKey(tile, colouring) {
  if (colouring === 'type') return isFolder(tile) ? null : tile.t ?? 'small';
  return tile.g ?? null;
}

export const legendColour = (key, colouring) =>
  (colouring === 'type' ? own(TYPE_COLOURS, key) : own(PLACE_COLOURS, key)) ?? '#c4bcaf';

// For each tile, the indexes of its child tiles; and the total of the
// top-level tiles.
export function indexTiles(tiles) {
  const kids = tiles.map(() => []);
  let total = 0;
  tiles.forEach((t, i) => {
    if (t.p === null || t.p === undefined) total += Number(t.s) || 0;
    else if (kids[t.p]) kids[t.p].push(i);
  });
  return { kids, total };
}

const contains = (t, x, y) => x >= t.x && y >= t.y && x < t.x + t.w && y < t.y + t.h;

// The tile under a point: the last whose rectangle holds it, so children win
// over their frames. -1 for none.
export function tileAt(tiles, x, y) {
  for (let i = tiles.length - 1; i >= 0; i -= 1) if (contains(tiles[i], x, y)) return i;
  return -1;
}

export const STRIP = 14;
export const onTitleStrip = (tile, y) =>
  tile.o === 2 && tile.i !== null && tile.i !== undefined && y - tile.y < 16;

// A frame's title: its name after those of the undrawn frames straight above it.
export function frameTitle(tiles, index) {
  const names = [tiles[index].n];
  let p = tiles[index].p;
  while (p !== null && p !== undefined && tiles[p]?.o === 3) {
    names.unshift(tiles[p].n);
    p = tiles[p].p;
  }
  return names.join(' › ');
}

// The text that fits a width: the whole text, or its longest prefix with "…"
// appended, or null when nothing fits (or the width is under 12 pixels).
// Cuts between code points, so a character outside the basic plane is never
// split in half.
export function fitText(text, maxWidth, measure) {
  if (!(maxWidth >= 12)) return null;
  const s = String(text ?? '');
  if (measure(s) <= maxWidth) return s;
  const chars = Array.from(s);
  let lo = 0;
  let hi = chars.length - 1;
  while (lo < hi) {
    const m = Math.ceil((lo + hi) / 2);
    if (measure(`${chars.slice(0, m).join('')}…`) <= maxWidth) lo = m;
    else hi = m - 1;
  }
  return lo > 0 ? `${chars.slice(0, lo).join('')}…` : null;
}

// Inset and corner radius of a block.
export function blockShape(t) {
  const inset = t.w > 4 && t.h > 4 ? 1 : t.w > 2 && t.h > 2 ? 0.5 : 0;
  const w = t.w - 2 * inset;
  const h = t.h - 2 * inset;
  const radius = w > 10 && h > 10 ? Math.min(3, w / 6, h / 6) : 0;
  return { x: t.x + inset, y: t.y + inset, w, h, radius };
}

// The candidates of the arrow keys: blocks with an id, at least 1 by 1.
export const candidates = (tiles) =>
  tiles.reduce((out, t, i) => {
    if (!isFrame(t) && t.i !== null && t.i !== undefined && t.w >= 1 && t.h >= 1) out.push(i);
    return out;
  }, []);

// How far candidate c lies from the selected tile a in a direction, or null
// when it is not in that direction.
export function moveScore(a, c, direction) {
  const horizontal = direction === 'ArrowLeft' || direction === 'ArrowRight';
  let gap;
  if (direction === 'ArrowRight') gap = c.x - (a.x + a.w);
  else if (direction === 'ArrowLeft') gap = a.x - (c.x + c.w);
  else if (direction === 'ArrowDown') gap = c.y - (a.y + a.h);
  else if (direction === 'ArrowUp') gap = a.y - (c.y + c.h);
  else return null;
  if (gap < -1) return null;
  const offset = horizontal ? Math.abs(c.y + c.h / 2 - (a.y + a.h / 2)) : Math.abs(c.x + c.w / 2 - (a.x + a.w / 2));
  const overlap = horizontal
    ? Math.min(a.y + a.h, c.y + c.h) - Math.max(a.y, c.y)
    : Math.min(a.x + a.w, c.x + c.w) - Math.max(a.x, c.x);
  return Math.max(0, gap) + (overlap > 0 ? offset * 0.25 : offset * 1.5);
}

// The tile index the arrow key moves to from the selected index (-1 for none);
// the same index when nothing lies that way.
export function moveSelection(tiles, selected, direction) {
  const list = candidates(tiles);
  if (selected < 0 || !tiles[selected]) {
    let best = -1;
    for (const i of list) if (best < 0 || tiles[i].x + tiles[i].y < tiles[best].x + tiles[best].y) best = i;
    return best;
  }
  let best = selected;
  let bestScore = Infinity;
  for (const i of list) {
    if (i === selected) continue;
    const score = moveScore(tiles[selected], tiles[i], direction);
    if (score !== null && score < bestScore) {
      bestScore = score;
      best = i;
    }
  }
  return best;
}

// The lit line: {key, params} for the lit legend entry's size and the drawn
// lit blocks' count and size.
export function litLine(entrySize, count, litSize) {
  if (count === 0) return { key: 'map.lit_none', params: {} };
  if (entrySize - litSize > entrySize * 0.01) {
    return { key: 'map.lit_some', params: { count, size: litSize, rest: entrySize - litSize } };
  }
  return { key: 'map.lit', params: { count, size: litSize } };
}

// Wraps a name in first-strong isolate marks, so that a right-to-left name,
// or one holding stray direction marks, cannot reorder the text around it.
export const isolate = (name) => `\u2068${name}\u2069`;

// The tip's path: the names joined by " › ", first names dropped while more
// than one is left and it reads longer than 56 characters. Each name shown
// goes through wrap (isolate in the page).
export function tipPath(names, wrap = (n) => n) {
  const list = [...names].map(String);
  let dropped = false;
  while (list.length > 1 && list.join(' › ').length > 56) {
    list.shift();
    dropped = true;
  }
  return (dropped ? '… › ' : '') + list.map(wrap).join(' › ');
}

// Where the tip goes for a pointer at (x, y) over a map of width by height.
export function tipPlace(x, y, tipW, tipH, width, height) {
  let left = x + 16;
  if (left + tipW > width - 6) left = Math.max(6, x - 16 - tipW);
  let top = y + 18;
  if (top + tipH > height - 6) top = y - 12 - tipH;
  return { left, top };
}

// The names of a tile's ancestors in the layout, outermost first.
export function ancestorNames(tiles, index) {
  const names = [];
  let p = tiles[index]?.p;
  while (p !== null && p !== undefined && tiles[p]) {
    names.unshift(tiles[p].n);
    p = tiles[p].p;
  }
  return names;
}

export const easeOutCubic = (p) => 1 - (1 - p) ** 3;
