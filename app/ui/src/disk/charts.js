// The drawings the disk view places: the rings and the blocks.

export { drawSunburst, pointAt } from './sunburst.js';
export { TreemapView } from './treemap-view.js';
