// The rings: a folder drawn as concentric rings of hand-written SVG around a
// disc with the pet's eyes, each ring one level deeper, each segment's angle
// its share of the folder's size.
//
// How a host uses it:
//   const chart = drawSunburst(tree, depth, centreNodes, {hover, open, centre}, bloom, zoomHint);
//   panel.replaceChildren(chart);
// - tree: {size, children: [{id, name, kind, size, children}]}, as the module's
//   `sunburst` reply gives it (the host may add a top-level "other_space" node).
// - centreNodes: elements shown in the disc; give the name, size and share
//   lines the classes "sb-name", "sb-size" and "sb-share" for their type, and
//   the chart element the CSS variable --centre-scale to scale them.
// - hover(segment | null), open(segment, parentSegment | null), centre():
//   a segment handed to the callbacks is {id, name, kind, size, children,
//   level, a0, a1, mid, colour, element}, the tree node's fields plus its place.
// - bloom: play the opening burst; zoomHint: null, {kind: 'in', a0, a1, level}
//   or {kind: 'out', id}. For an "in" hint, read a0, a1 and level from the
//   clicked segment (or from its path's data-a0, data-a1 and data-level).
// - pointAt(chart, id, segmentElement) points at a segment from outside, for
//   instance while the pointer is over a list entry; pointAt(chart, null, null)
//   stops pointing. While doing so the host may add the class "focus" to the
//   chart, which dims it as pointing does.
// - Every segment path is `path.seg` with data-level, data-a0, data-a1,
//   data-mid and (when it has one) data-id; its colour is its style's fill
//   (getComputedStyle(path).fill gives it resolved).
// Texts go in as text nodes only.

import {
  BOX,
  CENTRE,
  HOLE,
  DISC_RADIUS,
  EYE_SHIFT,
  LEAVE_MS,
  OUTLINE_WIDTH,
  POP,
  ZOOM_MS,
  along,
  easeInOutCubic,
  layoutSegments,
  sectorPath,
  zoomFrame,
  zoomMapping,
} from './sunburst-geometry.js';

const SVG = 'http://www.w3.org/2000/svg';

const svg = (tag, attrs = {}) => {
  const node = document.createElementNS(SVG, tag);
  for (const [k, v] of Object.entries(attrs)) node.setAttribute(k, String(v));
  return node;
};

export const reducedMotion = () =>
  typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;

// Per chart element: its segments and pointing state.
const charts = new WeakMap();

function segmentInfo(seg, element) {
  const { id, name, kind, size } = seg.node;
  const children = Array.isArray(seg.node.children) ? seg.node.children : [];
  return { id: id ?? null, name, kind, size, children, level: seg.level, a0: seg.a0, a1: seg.a1, mid: seg.mid, colour: seg.colour, element };
}

function fade(chart) {
  chart.classList.add('sb-fade');
  chart.addEventListener('animationend', () => chart.classList.remove('sb-fade'), { once: true });
}

export function drawSunburst(tree, depth, centre, callbacks = {}, bloom = false, zoom = null) {
  const segs = layoutSegments(tree, depth);
  const chart = svg('svg', {
    class: 'sunburst',
    viewBox: `0 0 ${BOX} ${BOX}`,
    role: 'img',
  });
  const group = svg('g', { class: 'sb-segs' });
  chart.append(group);
  const state = { segs, paths: [], byId: new Map(), pop: null, eyes: null, disc: null, leave: 0, zooming: false };
  charts.set(chart, state);

  segs.forEach((seg) => {
    const path = svg('path', {
      class: `seg seg-${seg.node.kind ?? 'file'}`,
      d: sectorPath(seg.r0, seg.r1, seg.a0, seg.a1, seg.inset),
      'data-level': seg.level,
      'data-a0': seg.a0.toFixed(5),
      'data-a1': seg.a1.toFixed(5),
      'data-mid': seg.mid.toFixed(4),
    });
    const id = seg.node.id;
    if (id !== null && id !== undefined) {
      path.setAttribute('data-id', String(id));
      if (!state.byId.has(String(id))) state.byId.set(String(id), path);
    }
    path.style.fill = seg.colour;
    if (seg.outlined) {
      path.classList.add('seg-outlined');
      path.style.stroke = seg.colour;
      path.style.strokeWidth = String(OUTLINE_WIDTH);
    }
    const off = along(seg.mid, POP);
    path.style.setProperty('--pop', `translate(${off.x.toFixed(2)}px, ${off.y.toFixed(2)}px)`);
    path.style.setProperty('--delay', `${seg.delay}ms`);
    path.__segment = segmentInfo(seg, path);
    path.__parent = seg.parent;
    state.paths.push(path);
    group.append(path);
  });

  // One set of listeners for all segments (segments have no children, so
  // over and out on a segment are its enter and leave).
  const segOf = (target) => (target instanceof SVGPathElement && target.classList.contains('seg') ? target : null);
  group.addEventListener('pointerover', (event) => {
    const path = segOf(event.target);
    if (!path || state.zooming) return;
    clearTimeout(state.leave);
    state.leave = 0;
    pointAt(chart, null, path);
    callbacks.hover?.(path.__segment);
  });
  group.addEventListener('pointerout', (event) => {
    if (!segOf(event.target) || state.zooming) return;
    clearTimeout(state.leave);
    state.leave = setTimeout(() => {
      state.leave = 0;
      pointAt(chart, null, null);
      callbacks.hover?.(null);
    }, LEAVE_MS);
  });
  group.addEventListener('click', (event) => {
    const path = segOf(event.target);
    if (!path || state.zooming) return;
    const parent = path.__parent ? state.paths[segs.indexOf(path.__parent)]?.__segment ?? null : null;
    callbacks.open?.(path.__segment, parent);
  });

  const disc = svg('circle', { class: 'sb-disc', cx: CENTRE, cy: CENTRE, r: DISC_RADIUS });
  disc.addEventListener('click', () => callbacks.centre?.());
  state.disc = disc;
  chart.append(disc);

  const eyes = svg('g', { class: 'sb-eyes', 'aria-hidden': 'true' });
  const eyeY = (CENTRE - HOLE * 0.66).toFixed(2);
  eyes.append(
    svg('ellipse', { class: 'sb-eye', cx: CENTRE - 8, cy: eyeY, rx: 2.8, ry: 3.6 }),
    svg('ellipse', { class: 'sb-eye sb-eye-late', cx: CENTRE + 8, cy: eyeY, rx: 2.8, ry: 3.6 }),
  );
  state.eyes = eyes;
  chart.append(eyes);

  const boxW = HOLE * 1.62;
  const boxH = HOLE * 1.22;
  const holder = svg('foreignObject', {
    class: 'sb-centre',
    x: (CENTRE - boxW / 2).toFixed(2),
    y: (CENTRE - HOLE * 0.52).toFixed(2),
    width: boxW.toFixed(2),
    height: boxH.toFixed(2),
  });
  const inner = document.createElement('div');
  inner.className = 'sb-centre-box';
  for (const n of [centre].flat()) if (n) inner.append(n);
  holder.append(inner);
  chart.append(holder);

  const still = reducedMotion();
  if (zoom) {
    const mapping = zoomMapping(zoom, segs);
    if (!mapping) {
      if (!still) fade(chart);
    } else if (!still) {
      animateZoom(chart, state, mapping, depth);
    }
  } else if (bloom && !still) {
    chart.classList.add('sb-bloom');
    const last = Math.max(0, ...segs.map((s) => s.delay)) + 560;
    setTimeout(() => chart.classList.remove('sb-bloom'), last + 50);
  }
  return chart;
}

function animateZoom(chart, state, mapping, depth) {
  const { segs, paths } = state;
  const starts = segs.map((s) => ({ a0: mapping.angle(s.a0), a1: mapping.angle(s.a1), level: mapping.level(s.level) }));
  const finals = paths.map((p) => p.getAttribute('d'));
  // Outline widths are written only when they change: style writes cost more
  // than the path arithmetic.
  const outlined = segs.map(() => null);
  const frame = (e) => {
    segs.forEach((seg, k) => {
      const { path, large } = zoomFrame(seg, starts[k], e, depth);
      paths[k].setAttribute('d', path);
      if (seg.outlined && outlined[k] !== large) {
        outlined[k] = large;
        paths[k].style.strokeWidth = large ? String(OUTLINE_WIDTH) : '0';
      }
    });
  };
  state.zooming = true;
  chart.classList.add('sb-zooming');
  frame(0);
  let begin = null;
  const step = (now) => {
    begin ??= now;
    const p = Math.min(1, (now - begin) / ZOOM_MS);
    if (p < 1) {
      frame(easeInOutCubic(p));
      requestAnimationFrame(step);
      return;
    }
    // Exactly as first drawn, not as the last frame's arithmetic left it.
    segs.forEach((seg, k) => {
      paths[k].setAttribute('d', finals[k]);
      if (seg.outlined) paths[k].style.strokeWidth = String(OUTLINE_WIDTH);
    });
    state.zooming = false;
    chart.classList.remove('sb-zooming');
  };
  requestAnimationFrame(step);
}

// Points at a segment (given as its element, or found by id), or at nothing.
export function pointAt(chart, id, element) {
  const state = charts.get(chart);
  if (!state) return;
  state.pop?.remove();
  state.pop = null;
  let target = element ?? null;
  if (!target && id !== null && id !== undefined) target = state.byId.get(String(id)) ?? null;
  chart.classList.toggle('pointing', Boolean(target));
  if (!target) {
    state.eyes.style.transform = '';
    return;
  }
  const pop = target.cloneNode(false);
  pop.removeAttribute('data-id');
  pop.classList.remove('seg');
  pop.classList.add('seg-pop');
  pop.setAttribute('aria-hidden', 'true');
  chart.insertBefore(pop, state.disc);
  state.pop = pop;
  if (reducedMotion()) {
    state.eyes.style.transform = '';
    return;
  }
  const mid = Number(target.getAttribute('data-mid')) || 0;
  const shift = along(mid, EYE_SHIFT);
  state.eyes.style.transform = `translate(${shift.x.toFixed(2)}px, ${shift.y.toFixed(2)}px)`;
}
