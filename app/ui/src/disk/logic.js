// The disk tab's pure rules, kept apart from the page so they can be checked
// alone: settings by mode, the start screen's mood, the other used space,
// signed sizes, the type chips of the largest files and the path pieces.

export const MODE_SETTINGS = {
  companion: { depth: 2, rows: 20, details: false, changeRows: 5, section: 'chart', order: ['chart', 'map'] },
  pro: { depth: 3, rows: 300, details: true, changeRows: 20, section: 'map', order: ['map', 'chart'] },
};

export const modeSettings = (mode) => MODE_SETTINGS[mode === 'pro' ? 'pro' : 'companion'];

export const LARGE_SHOWN = 200;

const num = (v) => (Number.isFinite(v) ? v : 0);

// The start screen's fill level of a target's volume: {used, total, free,
// share, mood}; share 0 and mood "roomy" without a volume.
export function fillLevel(volume) {
  if (!volume || typeof volume !== 'object') return { used: 0, total: 0, free: 0, share: 0, mood: 'roomy', known: false };
  const total = num(volume.total);
  const free = num(volume.available_for_user);
  const used = Math.max(0, total - free);
  const share = used / Math.max(1, total);
  const mood = share < 0.7 ? 'roomy' : share < 0.9 ? 'snug' : 'full';
  return { used, total, free, share, mood, known: true };
}

export const MOOD_COLOURS = { snug: '#e0a23b', full: '#e2674a' };

// Space on the startup disk that the scan did not count, shown as one more
// ring segment at the root of a finished scan of that disk.
export function otherUsedSpace(summary, node) {
  if (!summary || summary.state !== 'done' || node !== 0 || summary.target !== 'startup_disk') return 0;
  const v = summary.volume;
  if (!v || typeof v !== 'object') return 0;
  return Math.max(0, num(v.total) - num(v.available) - num(summary.total_size));
}

// 0 reads as the size 0; anything else carries "+" or the minus sign.
export function signedSize(bytes, format) {
  const n = num(bytes);
  if (n === 0) return format(0);
  return `${n > 0 ? '+' : '\u2212'}${format(Math.abs(n))}`;
}

// Text from the disk that holds right-to-left letters or direction marks is
// wrapped in first-strong isolates, so it cannot reorder the words around it
// in a sentence or a joined path. Other text is left as it is.
const BIDI = /[\u0590-\u08ff\u200e\u200f\u202a-\u202e\u2066-\u2069\ufb1d-\ufdff\ufe70-\ufefc]/;
export const isolate = (text) => {
  const s = String(text ?? '');
  return BIDI.test(s) ? `\u2068${s}\u2069` : s;
};

// A path's last "/"-separated part, and the parts before it joined by " › ".
export function splitPath(path) {
  const parts = String(path ?? '').split('/').filter((p) => p !== '');
  const name = parts.pop() ?? '';
  return { name, folder: parts.map(isolate).join(' › ') };
}

export const pathAsCrumbs = (path) =>
  String(path ?? '')
    .split('/')
    .filter((p) => p !== '')
    .map(isolate)
    .join(' › ');

// The user's files split from the system's, and the type chips for them:
// [{type, count, size}] in descending order of total size.
export function largeFileView(files, filter) {
  const list = Array.isArray(files) ? files : [];
  const system = list.filter((f) => f && f.system);
  const user = list.filter((f) => f && !f.system);
  const byType = new Map();
  for (const f of user) {
    const type = f.type || 'other';
    const entry = byType.get(type) ?? { type, count: 0, size: 0 };
    entry.count += 1;
    entry.size += num(f.size);
    byType.set(type, entry);
  }
  const types = [...byType.values()].sort((a, b) => b.size - a.size);
  const active = filter !== 'all' && byType.has(filter) ? filter : 'all';
  const shown = user.filter((f) => active === 'all' || (f.type || 'other') === active).slice(0, LARGE_SHOWN);
  return { system, user, types, filter: active, shown, systemSize: system.reduce((sum, f) => sum + num(f.size), 0) };
}

// The count-up of the start screen's used size: eased out over 900 ms.
export const countUp = (target, elapsed, span = 900) => {
  const p = Math.min(1, Math.max(0, elapsed / span));
  return Math.round(target * (1 - (1 - p) ** 3));
};
