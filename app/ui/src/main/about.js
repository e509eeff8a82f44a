// The settings view's about section: the version, the website links and the
// block of crash records.

import { commands, currentLanguage, translateKey } from '../frame/i18n.js';
import { el } from './dom.js';
import { showErrorBanner } from './pieces.js';
import { websiteUrl } from './state.js';

const LINKS = [
  ['about.faq', 'faq'],
  ['about.support', 'support'],
  ['about.privacy', 'privacy'],
  ['about.terms', 'terms'],
];

// "2025-01-05 14:03 UTC"; a time that is not a number shows as "?".
function utcMinute(seconds) {
  const date = new Date(Number(seconds) * 1000);
  if (!Number.isFinite(date.getTime())) return '?';
  return `${date.toISOString().slice(0, 16).replace('T', ' ')} UTC`;
}

const field = (value) => (value === undefined || value === null ? '' : String(value));

// One line per record, oldest first.
export function crashText(records) {
  return records
    .map((r) => [utcMinute(r.time), field(r.version), field(r.channel), field(r.os), field(r.thread), field(r.at)].join(' · '))
    .join('\n');
}

function mediumDateTime(seconds) {
  const date = new Date(Number(seconds) * 1000);
  if (!Number.isFinite(date.getTime())) return '?';
  try {
    return new Intl.DateTimeFormat(currentLanguage(), { dateStyle: 'medium', timeStyle: 'short' }).format(date);
  } catch {
    return date.toISOString();
  }
}

function linkButton(text, onClick) {
  return el('button', { type: 'button', class: 'link-button', text, on: { click: onClick } });
}

function crashBlock(records, onCleared) {
  const copy = linkButton(translateKey('about.crash.copy'), async () => {
    try {
      if (!navigator.clipboard?.writeText) throw new Error('the clipboard is not available');
      await navigator.clipboard.writeText(crashText(records));
      copy.textContent = translateKey('about.crash.copied');
      setTimeout(() => {
        copy.textContent = translateKey('about.crash.copy');
      }, 2000);
    } catch (err) {
      showErrorBanner(err);
    }
  });
  const clear = linkButton(translateKey('about.crash.clear'), async () => {
    try {
      await commands.clearCrashRecords();
      onCleared();
    } catch (err) {
      showErrorBanner(err);
    }
  });
  return el(
    'div',
    { class: 'crash-block' },
    el('p', {
      text: translateKey('about.crash.summary', {
        count: records.length,
        when: mediumDateTime(records[records.length - 1].time),
      }),
    }),
    el('p', { class: 'muted', text: translateKey('about.crash.note') }),
    el('div', { class: 'link-row' }, copy, clear),
  );
}

// Fills the about slot. records: the crash records, oldest first.
export function renderAbout(slot, { version, records, onCleared }) {
  const links = LINKS.map(([key, name]) =>
    linkButton(translateKey(key), () => commands.openWebsite(websiteUrl(name)).catch(showErrorBanner)),
  );
  const parts = [
    el('p', { class: 'about-version', text: translateKey('about.version', { version }) }),
    el('div', { class: 'link-row' }, links),
  ];
  if (records.length > 0) parts.push(crashBlock(records, onCleared));
  slot.replaceChildren(...parts);
}
