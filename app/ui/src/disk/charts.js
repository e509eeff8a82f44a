// The drawings the disk view places: the rings and the blocks. Until the real
// drawings are in, plain stand-ins keep the view whole: the rings show the
// centre lines only, the blocks a note.

import { el } from '../main/dom.js';

export function drawSunburst(tree, depth, centre, callbacks) {
  const disc = el('button', { type: 'button', class: 'sunburst-centre' }, centre);
  disc.addEventListener('click', () => callbacks?.centre?.());
  return el('div', { class: 'sunburst sunburst-holder' }, disc);
}

export function pointAt() {}

export class TreemapView {
  constructor() {
    this.element = el('div', { class: 'treemap-holder' });
    this.pending = null;
  }
  show(node) {
    this.node = node;
    if (this.pending !== null) this.pending = null;
  }
  locate(id) {
    this.pending = id;
  }
}
