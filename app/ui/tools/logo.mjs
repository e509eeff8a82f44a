// The Tidewell mark: a cream flame-shaped spirit with two dark eyes on a blue
// square with rounded corners. The one drawing behind the in-app logo, the
// application menu's icon (the installed SVG is assets/logo.svg) and the tray
// icon (the embedded icon-44.png). Written out as SVG and rendered to PNG
// without any outside tool (a small scanline rasteriser with 4 x 4
// supersampling, PNG written with node's zlib).
//
//   node tools/logo.mjs            rewrites assets/logo.svg
//   import { logoSvg, logoPng }    used by the page build

import { writeFileSync } from 'node:fs';
import { deflateSync } from 'node:zlib';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';

// Drawn on a 256 x 256 grid.
const GRID = 256;

const SPIRIT = [
  ['M', 146, 40],
  ['C', 176, 70, 204, 104, 204, 150],
  ['C', 204, 194, 170, 224, 128, 224],
  ['C', 86, 224, 52, 194, 52, 152],
  ['C', 52, 118, 70, 96, 88, 78],
  ['C', 92, 92, 98, 102, 110, 108],
  ['C', 108, 84, 120, 58, 146, 40],
  ['Z'],
];

const SHAPES = [
  {
    kind: 'rrect', x: 8, y: 8, w: 240, h: 240, r: 56,
    fill: { top: [0x5a, 0x8d, 0xf0], bottom: [0x2c, 0x5b, 0xc4] },
  },
  { kind: 'path', d: SPIRIT.map(([c, ...p]) => [c, ...p.map((v, i) => (i % 2 ? v + 6 : v))]), fill: [0x1d, 0x3f, 0x8f], alpha: 0.35 },
  { kind: 'path', d: SPIRIT, fill: [0xff, 0xf3, 0xdc] },
  { kind: 'ellipse', cx: 106, cy: 164, rx: 10, ry: 13, fill: [0x2a, 0x25, 0x20] },
  { kind: 'ellipse', cx: 150, cy: 164, rx: 10, ry: 13, fill: [0x2a, 0x25, 0x20] },
  { kind: 'ellipse', cx: 109, cy: 159, rx: 3.2, ry: 3.6, fill: [0xff, 0xff, 0xff] },
  { kind: 'ellipse', cx: 153, cy: 159, rx: 3.2, ry: 3.6, fill: [0xff, 0xff, 0xff] },
  { kind: 'ellipse', cx: 92, cy: 186, rx: 9, ry: 5, fill: [0xf2, 0xa0, 0x8c], alpha: 0.55 },
  { kind: 'ellipse', cx: 164, cy: 186, rx: 9, ry: 5, fill: [0xf2, 0xa0, 0x8c], alpha: 0.55 },
];

// ---- SVG ---------------------------------------------------------------------

const hex = (rgb) => `#${rgb.map((v) => v.toString(16).padStart(2, '0')).join('')}`;

function svgPath(d) {
  return d.map(([c, ...p]) => `${c}${p.join(' ')}`).join(' ');
}

export function logoSvg() {
  const out = [
    `<svg xmlns="http://www.w3.org/2000/svg" width="${GRID}" height="${GRID}" viewBox="0 0 ${GRID} ${GRID}">`,
    '<title>Tidewell</title>',
  ];
  let gradients = 0;
  for (const s of SHAPES) {
    let fill;
    if (Array.isArray(s.fill)) {
      fill = hex(s.fill);
    } else {
      const id = `g${gradients++}`;
      out.push(
        `<defs><linearGradient id="${id}" x1="0" y1="0" x2="0" y2="1">` +
          `<stop offset="0" stop-color="${hex(s.fill.top)}"/><stop offset="1" stop-color="${hex(s.fill.bottom)}"/>` +
          '</linearGradient></defs>',
      );
      fill = `url(#${id})`;
    }
    const opacity = s.alpha !== undefined ? ` fill-opacity="${s.alpha}"` : '';
    if (s.kind === 'rrect') {
      out.push(`<rect x="${s.x}" y="${s.y}" width="${s.w}" height="${s.h}" rx="${s.r}" fill="${fill}"${opacity}/>`);
    } else if (s.kind === 'ellipse') {
      out.push(`<ellipse cx="${s.cx}" cy="${s.cy}" rx="${s.rx}" ry="${s.ry}" fill="${fill}"${opacity}/>`);
    } else {
      out.push(`<path d="${svgPath(s.d)}" fill="${fill}"${opacity}/>`);
    }
  }
  out.push('</svg>');
  return `${out.join('\n')}\n`;
}

// ---- rasterising -------------------------------------------------------------

function cubic(p0, p1, p2, p3, t) {
  const u = 1 - t;
  return u * u * u * p0 + 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t * p3;
}

// Closed polygons (lists of [x, y]) for one shape, on the grid.
function polygons(s) {
  if (s.kind === 'ellipse') {
    const pts = [];
    for (let i = 0; i < 96; i++) {
      const a = (i / 96) * Math.PI * 2;
      pts.push([s.cx + s.rx * Math.cos(a), s.cy + s.ry * Math.sin(a)]);
    }
    return [pts];
  }
  if (s.kind === 'rrect') {
    const pts = [];
    const corners = [
      [s.x + s.w - s.r, s.y + s.r, -Math.PI / 2],
      [s.x + s.w - s.r, s.y + s.h - s.r, 0],
      [s.x + s.r, s.y + s.h - s.r, Math.PI / 2],
      [s.x + s.r, s.y + s.r, Math.PI],
    ];
    for (const [cx, cy, start] of corners) {
      for (let i = 0; i <= 24; i++) {
        const a = start + (i / 24) * (Math.PI / 2);
        pts.push([cx + s.r * Math.cos(a), cy + s.r * Math.sin(a)]);
      }
    }
    return [pts];
  }
  const result = [];
  let pts = [];
  let at = [0, 0];
  for (const [c, ...p] of s.d) {
    if (c === 'M') {
      if (pts.length) result.push(pts);
      pts = [[p[0], p[1]]];
      at = [p[0], p[1]];
    } else if (c === 'C') {
      for (let i = 1; i <= 32; i++) {
        const t = i / 32;
        pts.push([cubic(at[0], p[0], p[2], p[4], t), cubic(at[1], p[1], p[3], p[5], t)]);
      }
      at = [p[4], p[5]];
    } else if (c === 'Z') {
      if (pts.length) result.push(pts);
      pts = [];
    }
  }
  if (pts.length) result.push(pts);
  return result;
}

const SS = 4; // samples per pixel along each axis

// Coverage (0..1) of each pixel by the shape, non-zero winding.
function coverage(s, size) {
  const scale = size / GRID;
  const cover = new Float32Array(size * size);
  const edges = [];
  for (const poly of polygons(s)) {
    for (let i = 0; i < poly.length; i++) {
      const [x0, y0] = poly[i];
      const [x1, y1] = poly[(i + 1) % poly.length];
      if (y0 !== y1) edges.push([x0 * scale, y0 * scale, x1 * scale, y1 * scale]);
    }
  }
  const weight = 1 / (SS * SS);
  for (let row = 0; row < size * SS; row++) {
    const y = (row + 0.5) / SS;
    const crossings = [];
    for (const [x0, y0, x1, y1] of edges) {
      const up = y0 < y1;
      const lo = up ? y0 : y1;
      const hi = up ? y1 : y0;
      if (y < lo || y >= hi) continue;
      crossings.push([x0 + ((y - y0) / (y1 - y0)) * (x1 - x0), up ? 1 : -1]);
    }
    crossings.sort((a, b) => a[0] - b[0]);
    let winding = 0;
    const py = Math.floor(row / SS);
    for (let i = 0; i < crossings.length - 1; i++) {
      winding += crossings[i][1];
      if (winding === 0) continue;
      const from = Math.max(0, Math.ceil(crossings[i][0] * SS - 0.5));
      const to = Math.min(size * SS - 1, Math.floor(crossings[i + 1][0] * SS - 0.5));
      for (let col = from; col <= to; col++) cover[py * size + Math.floor(col / SS)] += weight;
    }
  }
  return cover;
}

// RGBA bytes, not premultiplied, rows top to bottom.
export function logoRgba(size) {
  const r = new Float32Array(size * size);
  const g = new Float32Array(size * size);
  const b = new Float32Array(size * size);
  const a = new Float32Array(size * size);
  for (const s of SHAPES) {
    const cover = coverage(s, size);
    const alpha = s.alpha ?? 1;
    for (let py = 0; py < size; py++) {
      let rgb = s.fill;
      if (!Array.isArray(rgb)) {
        const t = Math.min(1, Math.max(0, ((py + 0.5) / size * GRID - s.y) / s.h));
        rgb = s.fill.top.map((v, i) => v + (s.fill.bottom[i] - v) * t);
      }
      for (let px = 0; px < size; px++) {
        const i = py * size + px;
        const k = Math.min(1, cover[i]) * alpha;
        if (k <= 0) continue;
        // "over", premultiplied
        r[i] = rgb[0] * k + r[i] * (1 - k);
        g[i] = rgb[1] * k + g[i] * (1 - k);
        b[i] = rgb[2] * k + b[i] * (1 - k);
        a[i] = k + a[i] * (1 - k);
      }
    }
  }
  const out = Buffer.alloc(size * size * 4);
  for (let i = 0; i < size * size; i++) {
    const al = a[i];
    const un = (v) => (al > 0 ? Math.round(Math.min(255, v / al)) : 0);
    out[i * 4] = un(r[i]);
    out[i * 4 + 1] = un(g[i]);
    out[i * 4 + 2] = un(b[i]);
    out[i * 4 + 3] = Math.round(al * 255);
  }
  return out;
}

const CRC_TABLE = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

function crc32(buf) {
  let c = 0xffffffff;
  for (const byte of buf) c = CRC_TABLE[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([len, body, crc]);
}

export function encodePng(rgba, width, height) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8; // bits per channel
  ihdr[9] = 6; // RGBA
  const raw = Buffer.alloc((width * 4 + 1) * height);
  for (let y = 0; y < height; y++) {
    raw[y * (width * 4 + 1)] = 0; // no filter
    rgba.copy(raw, y * (width * 4 + 1) + 1, y * width * 4, (y + 1) * width * 4);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

export function logoPng(size) {
  return encodePng(logoRgba(size), size, size);
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const here = dirname(fileURLToPath(import.meta.url));
  writeFileSync(join(here, '..', 'assets', 'logo.svg'), logoSvg());
}
