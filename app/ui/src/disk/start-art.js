// The start screen's picture: a ring that shows how full the disk is, with the
// pet in front of it. All of its motion lives in the style sheet, which stops
// it when the system asks for reduced motion.

const SVG = 'http://www.w3.org/2000/svg';
const RADIUS = 86;
export const CIRCUMFERENCE = 2 * Math.PI * RADIUS;

function svg(tag, attrs = {}, ...children) {
  const node = document.createElementNS(SVG, tag);
  for (const [k, v] of Object.entries(attrs)) node.setAttribute(k, String(v));
  node.append(...children);
  return node;
}

export const reducedMotion = () => globalThis.matchMedia?.('(prefers-reduced-motion: reduce)').matches === true;

// share: the used part (0..1); scanning: spin a fixed arc; label: the pet's name.
export function startArt({ share, scanning, label }) {
  const length = (scanning ? 0.22 : Math.min(1, Math.max(0, share))) * CIRCUMFERENCE;
  const used = svg('circle', {
    class: 'art-used',
    cx: 100,
    cy: 100,
    r: RADIUS,
    'stroke-dasharray': `0 ${CIRCUMFERENCE}`,
  });
  const setLength = () => used.setAttribute('stroke-dasharray', `${length.toFixed(2)} ${CIRCUMFERENCE.toFixed(2)}`);
  if (reducedMotion()) setLength();
  else setTimeout(setLength, 40);
  const ring = svg(
    'svg',
    { class: scanning ? 'art-ring spinning' : 'art-ring', viewBox: '0 0 200 200', 'aria-hidden': 'true' },
    svg('circle', { class: 'art-free', cx: 100, cy: 100, r: RADIUS }),
    svg('g', { class: 'art-used-turn' }, used),
  );

  // The pet: the tab icon's flame shape, drawn large, with eyes and a drop.
  const body = svg('path', {
    class: 'pet-body',
    d: 'M9.2 1.6c2.4 2 4.3 4.4 4.3 7.6 0 3.1-2.5 5.3-5.5 5.3s-5.5-2.2-5.5-5.1c0-2.2 1.2-3.6 2.5-4.8.3 1 .8 1.7 1.6 2.2 0-2 .9-3.7 2.6-5.2Z',
  });
  const eyes = svg(
    'g',
    { class: 'pet-eyes' },
    svg('ellipse', { cx: 6.6, cy: 10, rx: 0.75, ry: 0.95 }),
    svg('ellipse', { cx: 9.4, cy: 10, rx: 0.75, ry: 0.95 }),
  );
  const drop = svg('path', { class: 'pet-drop', d: 'M12.3 6.2c.5.7.8 1.2.8 1.6a.8.8 0 0 1-1.6 0c0-.4.3-.9.8-1.6Z' });
  const pet = document.createElement('button');
  pet.type = 'button';
  pet.className = 'pet-button';
  pet.setAttribute('aria-label', label);
  pet.title = label;
  pet.append(
    svg('svg', { class: 'pet-figure', viewBox: '2.2 1.2 11.6 13.6', preserveAspectRatio: 'none', 'aria-hidden': 'true' }, body, eyes, drop),
  );
  pet.addEventListener('click', () => {
    // Restart the hop on every click.
    pet.classList.remove('hop');
    void pet.offsetWidth;
    pet.classList.add('hop');
  });
  pet.addEventListener('animationend', (e) => {
    if (e.animationName === 'pet-hop') pet.classList.remove('hop');
  });

  const art = document.createElement('div');
  art.className = 'start-art';
  art.append(ring, pet);
  return art;
}
