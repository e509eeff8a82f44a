// The pet on the break screen: it walks in from the left, stops near the
// middle, sits, lies down and sleeps; on the light card it lies and then
// sleeps in place. Frames come through the "mibo" scheme.

import { protocolUrl } from '../frame/i18n.js';
import { count, petPlan } from './pet-plan.js';

// Only plain form ids reach the scheme: no case games, no slashes, no dots.
export const validFormId = (id) => typeof id === 'string' && /^[a-z0-9_]+$/.test(id);

function loadFrame(url) {
  const img = new Image();
  img.src = url;
  return img.decode().then(() => img);
}

async function loadClip(id, clip, frames) {
  const list = [];
  for (let i = 0; i < frames; i++) list.push(loadFrame(protocolUrl(`${id}/${clip}/${i}`, 'mibo')));
  return Promise.all(list);
}

const positive = (v) => typeof v === 'number' && Number.isFinite(v) && v > 0;

// Starts the pet; resolves to its canvas, or null when the form cannot be
// shown (then the break goes on without it).
export async function breakPet(id, height, walking) {
  if (!validFormId(id)) return null;
  try {
    const response = await fetch(protocolUrl(`${id}/form.json`, 'mibo'));
    if (!response.ok) return null;
    const form = await response.json();
    if (!form || !positive(form.fps) || !count(form.walk)) return null;
    const has = (name) => count(form[name]) > 0;
    const fullRest = has('sit') && has('lie') && has('sleep');
    const wanted = {
      walk: walking || !has('sit') ? count(form.walk) : 0,
      stop: walking ? count(form.stop) : 0,
      sit: count(form.sit),
      lie: fullRest ? count(form.lie) : 0,
      sleep: fullRest ? count(form.sleep) : 0,
    };
    const names = Object.keys(wanted);
    const loaded = await Promise.all(names.map((n) => loadClip(id, n, wanted[n])));
    const frames = Object.fromEntries(names.map((n, i) => [n, loaded[i]]));
    // An installed form need not state its size: the first frame's own size
    // stands in.
    const first = names.map((n) => frames[n][0]).find(Boolean);
    const frameWidth = positive(form.width) ? form.width : first?.naturalWidth;
    const frameHeight = positive(form.height) ? form.height : first?.naturalHeight;
    if (!positive(frameWidth) || !positive(frameHeight)) return null;
    return startCanvas(form, frames, { frameWidth, frameHeight, height, walking });
  } catch {
    return null;
  }
}

function startCanvas(form, frames, { frameWidth, frameHeight, height, walking }) {
  const scale = height / frameHeight;
  const width = frameWidth * scale;
  const canvas = document.createElement('canvas');
  canvas.className = 'mibo';
  const ctx = canvas.getContext('2d');
  const reducedMotion = matchMedia('(prefers-reduced-motion: reduce)').matches;
  const plan = petPlan(form, { walking, scale, width, windowWidth: innerWidth, reducedMotion });
  canvas.plan = plan;

  const size = () => {
    const ratio = devicePixelRatio || 1;
    const cssWidth = walking ? innerWidth : width;
    canvas.style.width = `${cssWidth}px`;
    canvas.style.height = `${height}px`;
    canvas.width = Math.round(cssWidth * ratio);
    canvas.height = Math.round(height * ratio);
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    ctx.imageSmoothingEnabled = true;
    ctx.imageSmoothingQuality = 'high';
  };
  size();
  addEventListener('resize', size);

  let last = null;
  const draw = (now) => {
    if (last !== null) plan.advance((now - last) / 1000);
    last = now;
    const [clip, index] = plan.frame();
    const img = frames[clip]?.[index];
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    if (img) ctx.drawImage(img, walking ? plan.x : 0, 0, width, height);
    requestAnimationFrame(draw);
  };
  requestAnimationFrame(draw);
  return canvas;
}
