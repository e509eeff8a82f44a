// The update pill in the title bar and the dialog that tells of a new version.
// The dialog opens by itself once per version; the pill stays.

import { commands, currentLanguage, onModuleEvent, toMessage, translateError, translateKey } from '../frame/i18n.js';
import { el, byId, button } from './dom.js';
import { openModal, showToast } from './pieces.js';
import { pickNotes, splitNotes } from './release-notes.js';
import { storageGet, storageSet } from './state.js';

const SEEN_KEY = 'tidewell.update.seen';
const SHOWN_CHANGES = 5;

let latest = null;
let dialogOpen = false;

function asRelease(value) {
  if (!value || typeof value !== 'object' || typeof value.version !== 'string' || value.version === '') return null;
  return {
    version: value.version,
    url: typeof value.url === 'string' ? value.url : '',
    notes: value.notes && typeof value.notes === 'object' ? value.notes : {},
  };
}

export function refreshPillText() {
  const pill = byId('update-pill');
  if (!pill || !latest) return;
  pill.querySelector('.pill-text').textContent = translateKey('update.pill', { version: latest.version });
}

function treatAvailable(release) {
  latest = release;
  refreshPillText();
  byId('update-pill').hidden = false;
  if (storageGet(SEEN_KEY) !== release.version) openUpdateDialog();
}

export function openUpdateDialog() {
  if (!latest || dialogOpen) return;
  const release = latest;
  dialogOpen = true;
  storageSet(SEEN_KEY, release.version);
  const { summary, changes } = splitNotes(pickNotes(release.notes, currentLanguage()));
  const list = (items) => el('ul', { class: 'change-list' }, items.map((c) => el('li', { text: c })));
  const close = () => dialog.close();
  const later = button(translateKey('update.later'), { onClick: close });
  const download = button(translateKey('update.download'), {
    kind: 'primary',
    onClick: () => {
      commands.openWebsite(release.url).catch(() => {});
      close();
    },
  });
  const heading = translateKey('update.available', { version: release.version });
  const dialog = el(
    'dialog',
    { class: 'modal update-dialog', 'aria-label': heading },
    el('h2', { class: 'dialog-title', text: heading }),
    summary ? el('p', { class: 'update-summary', text: summary }) : null,
    changes.length > 0 ? list(changes.slice(0, SHOWN_CHANGES)) : null,
    changes.length > SHOWN_CHANGES
      ? el(
          'details',
          { class: 'more-changes' },
          el('summary', { text: translateKey('update.more', { count: changes.length - SHOWN_CHANGES }) }),
          list(changes.slice(SHOWN_CHANGES)),
        )
      : null,
    el('div', { class: 'dialog-buttons' }, later, download),
  );
  dialog.addEventListener('close', () => {
    dialogOpen = false;
  });
  openModal(dialog, { onCancel: close });
  download.focus();
}

export async function setupUpdate() {
  byId('update-pill').addEventListener('click', () => openUpdateDialog());
  await onModuleEvent('app.update', (name, payload) => {
    if (name === 'available') {
      const release = asRelease(payload);
      if (release) treatAvailable(release);
    } else if (name === 'result' && payload && typeof payload === 'object') {
      if (payload.state === 'available') {
        const release = asRelease(payload.release);
        if (release && !latest) {
          latest = release;
          refreshPillText();
          byId('update-pill').hidden = false;
        }
        openUpdateDialog();
      } else if (payload.state === 'up_to_date') {
        showToast(translateKey('update.up_to_date', { version: String(payload.version ?? '') }));
      } else if (payload.state === 'failed') {
        showToast(translateError(toMessage(payload.error)));
      }
    }
  }).catch(() => {});
  try {
    const status = await commands.moduleCall('app.update', 'status');
    const release = asRelease(status?.latest);
    if (release) treatAvailable(release);
  } catch {
    // no update to show
  }
}
