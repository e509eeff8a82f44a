// Sizes, counts, percentages and dates in the page's language.

import { currentPlatform } from './i18n.js';

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];
const formatters = new Map();

function numberFormat(language, options) {
  const id = `${language}\u0000${JSON.stringify(options)}`;
  let f = formatters.get(id);
  if (!f) {
    try {
      f = new Intl.NumberFormat(language, options);
    } catch {
      f = new Intl.NumberFormat('en', options);
    }
    formatters.set(id, f);
  }
  return f;
}

export function formatSize(bytes, language) {
  const base = currentPlatform() === 'windows' ? 1024 : 1000;
  let value = Number.isFinite(bytes) ? bytes : 0;
  let unit = 0;
  while (value >= base && unit < UNITS.length - 1) {
    value /= base;
    unit += 1;
  }
  // The test uses the value before rounding: 99,950 bytes read 100.0 KB.
  const digits = unit === 0 || value >= 100 ? 0 : 1;
  const text = numberFormat(language, {
    minimumFractionDigits: digits,
    maximumFractionDigits: digits,
  }).format(value);
  return `${text} ${UNITS[unit]}`;
}

export function formatNumber(n, language) {
  return numberFormat(language, {}).format(n);
}

export function formatPercent(part, total, language) {
  if (!(total > 0)) return '—';
  return numberFormat(language, { style: 'percent', maximumFractionDigits: 1 }).format(part / total);
}

const dateFormats = new Map();

export function formatDate(seconds, language) {
  if (!seconds || !Number.isFinite(seconds)) return '';
  let f = dateFormats.get(language);
  if (!f) {
    try {
      f = new Intl.DateTimeFormat(language, { dateStyle: 'medium' });
    } catch {
      f = new Intl.DateTimeFormat('en', { dateStyle: 'medium' });
    }
    dateFormats.set(language, f);
  }
  return f.format(new Date(seconds * 1000));
}
