// The rings' geometry and colours, free of the page: where each segment lies,
// how its annular sector is written as an SVG path, its colour and burst delay,
// and how a zoom maps the new chart's segments onto the old chart's geometry.

export const BOX = 460;
export const CENTRE = BOX / 2;
export const OUTER = CENTRE - 10;
export const HOLE = 66; // 0.3 of the outer limit
export const CORNER_INSET = 1.3;
export const GAP_HALF_STROKE = 2.6;
export const LARGE_INSET = 3.9; // 1.5 × the gap half-stroke
export const OUTLINE_WIDTH = 5.2; // twice the gap half-stroke
export const LARGE_ARC = 9.3;
export const SMALL_ARC = 3.6;
export const POP = 6;
export const EYE_SHIFT = 2.6;
export const ZOOM_MS = 520;
export const LEAVE_MS = 80;
export const DISC_RADIUS = 62;

export const TOP_HUES = [218, 14, 152, 38, 262, 186, 340, 88, 200, 26];

const TAU = 2 * Math.PI;
const FULL = TAU - 0.000001;

const n2 = (v) => v.toFixed(2);

// A point at radius r and angle a (0 at 12 o'clock, clockwise).
export function point(r, a) {
  return `${n2(CENTRE + r * Math.sin(a))} ${n2(CENTRE - r * Math.cos(a))}`;
}

export const thickness = (depth) => (OUTER - HOLE) / depth;

// The inset a segment gets for its inner arc length, and whether it is large.
export function insetFor(innerArc) {
  if (innerArc > LARGE_ARC) return { large: true, inset: LARGE_INSET };
  return { large: false, inset: innerArc > SMALL_ARC ? CORNER_INSET : 0 };
}

// The annular sector from radius r0 to r1 and angle a0 to a1, inset by i on
// every side. The angular inset i / radius keeps the gap the same width along
// the whole edge. A full circle is two circles of opposite turn, so that the
// hole stays empty.
export function sectorPath(r0, r1, a0, a1, i = 0) {
  const R = r1 - i;
  const Q = r0 + i;
  if (a1 - a0 >= FULL) {
    return (
      `M${point(R, a0)}A${n2(R)} ${n2(R)} 0 0 1 ${point(R, a0 + Math.PI)}` +
      `A${n2(R)} ${n2(R)} 0 0 1 ${point(R, a0)}Z` +
      `M${point(Q, a0)}A${n2(Q)} ${n2(Q)} 0 0 0 ${point(Q, a0 + Math.PI)}` +
      `A${n2(Q)} ${n2(Q)} 0 0 0 ${point(Q, a0)}Z`
    );
  }
  let o0 = a0 + i / R;
  let o1 = a1 - i / R;
  let q0 = a0 + i / Q;
  let q1 = a1 - i / Q;
  // An inset wider than the segment leaves a sliver at its middle, never a
  // sector turned inside out.
  if (o1 < o0) o0 = o1 = (a0 + a1) / 2;
  if (q1 < q0) q0 = q1 = (a0 + a1) / 2;
  const bigOuter = o1 - o0 > Math.PI ? 1 : 0;
  const bigInner = q1 - q0 > Math.PI ? 1 : 0;
  return (
    `M${point(R, o0)}A${n2(R)} ${n2(R)} 0 ${bigOuter} 1 ${point(R, o1)}` +
    `L${point(Q, q1)}A${n2(Q)} ${n2(Q)} 0 ${bigInner} 0 ${point(Q, q0)}Z`
  );
}

// The fill of a segment: the special kinds take page-wide colours (CSS
// variables), the others a hue and lightness from their place in the tree.
export function segmentColour(kind, hue, level, index) {
  if (kind === 'others') return 'var(--seg-grey)';
  if (kind === 'other_space') return 'var(--seg-space)';
  const l = 56 + 7 * level + (index % 2 === 1 ? 5 : 0);
  const s = kind === 'small_files' ? 14 : 66 - 7 * level;
  return `hsl(${hue}, ${s}%, ${l}%)`;
}

export const childHue = (parentHue, index) => parentHue + ((index * 23) % 60) - 30;

export const burstDelay = (level, a0) => Math.round(level * 110 + (a0 / TAU) * 320);

// Lays the tree out as a flat list of segments, parents before children.
// Each: {node, parent (segment or null), level, index, a0, a1, mid, hue, r0,
// r1, large, inset, outlined, colour, delay}.
export function layoutSegments(root, depth) {
  const out = [];
  const size = Number(root?.size) || 0;
  // A root of no size has nothing to share out: children that claim a size
  // anyway would otherwise wrap around the circle many times.
  if (!(size > 0) || !(depth >= 1)) return out;
  const th = thickness(depth);
  const walk = (children, parent, level, start) => {
    let a = start;
    const list = Array.isArray(children) ? children : [];
    list.forEach((node, index) => {
      const span = ((Number(node?.size) || 0) / size) * TAU;
      if (!(span > 0)) return;
      const a0 = a;
      // Children larger than their share (a tree that does not add up) are
      // cut at the full circle rather than drawn over their neighbours.
      const a1 = Math.min(a0 + span, start + (parent ? parent.a1 - parent.a0 : TAU));
      if (!(a1 > a0)) return;
      const hue = level === 0 ? TOP_HUES[index % TOP_HUES.length] : childHue(parent.hue, index);
      const r0 = HOLE + level * th;
      const r1 = r0 + th;
      const { large, inset } = insetFor((a1 - a0) * r0);
      const kind = node.kind;
      const seg = {
        node,
        parent,
        level,
        index,
        a0,
        a1,
        mid: (a0 + a1) / 2,
        hue,
        r0,
        r1,
        large,
        inset,
        outlined: large && kind !== 'other_space',
        colour: segmentColour(kind, hue, level, index),
        delay: burstDelay(level, a0),
      };
      out.push(seg);
      if (level + 1 < depth) walk(node.children, seg, level + 1, a0);
      a = a1;
    });
  };
  walk(root.children, null, 0, 0);
  return out;
}

// The offset of a popped segment and of the eyes, along the middle angle.
export const along = (mid, distance) => ({ x: Math.sin(mid) * distance, y: -Math.cos(mid) * distance });

// Where a new chart's (angle, level) starts in the old chart's geometry, or
// null when there is nothing to map from.
//   hint {kind: 'in', a0, a1, level} | {kind: 'out', id}
//   segments: the new chart's layout (to find the folder the user came from)
export function zoomMapping(hint, segments) {
  if (!hint) return null;
  if (hint.kind === 'in') {
    const { a0, a1, level: old } = hint;
    return { angle: (a) => a0 + (a / TAU) * (a1 - a0), level: (l) => l + old + 1 };
  }
  if (hint.kind === 'out') {
    const from = segments.find((s) => s.node?.id !== null && s.node?.id !== undefined && s.node.id === hint.id);
    if (!from) return null;
    const { a0: b0, a1: b1, level: L } = from;
    const clamp = (v) => Math.min(1, Math.max(0, v));
    return { angle: (a) => clamp((a - b0) / (b1 - b0)) * TAU, level: (l) => l - L - 1 };
  }
  return null;
}

export const easeInOutCubic = (p) => (p < 0.5 ? 4 * p * p * p : 1 - (2 - 2 * p) ** 3 / 2);

// One segment's shape during a zoom, at eased fraction e from its start
// (angles s0, s1 and level sl in the old geometry) to its final place.
// Gives {path, large}; path is empty for a segment too thin or narrow to show.
export function zoomFrame(seg, start, e, depth) {
  const th = thickness(depth);
  const a0 = start.a0 + (seg.a0 - start.a0) * e;
  const a1 = start.a1 + (seg.a1 - start.a1) * e;
  const level = start.level + (seg.level - start.level) * e;
  const clampR = (r) => Math.min(OUTER, Math.max(HOLE, r));
  const r0 = clampR(HOLE + level * th);
  const r1 = clampR(HOLE + (level + 1) * th);
  if (r1 - r0 < 0.5 || a1 - a0 < 0.0001) return { path: '', large: false };
  const arc = (a1 - a0) * r0;
  const large = r1 - r0 > 7.8 && arc > LARGE_ARC;
  const inset = large ? LARGE_INSET : arc > SMALL_ARC ? CORNER_INSET : 0;
  return { path: sectorPath(r0, r1, a0, a1, inset), large };
}
