// Page pieces every tab uses: the info button with its tip bubble, the confirm
// dialog, the toast, the context menu and the error banner.

import { toMessage, translateError, translateKey } from '../frame/i18n.js';
import { el, byId, button } from './dom.js';

// ---- info button and its bubble --------------------------------------------

let bubble = null;
let bubbleOwner = null;
let bubbleWatch = 0;

function hideBubble() {
  if (bubble) bubble.hidden = true;
  bubbleOwner = null;
  clearInterval(bubbleWatch);
  bubbleWatch = 0;
}

function visible(node) {
  return node.isConnected && node.getClientRects().length > 0;
}

function showBubble(owner, text) {
  if (!bubble) {
    bubble = el('div', { class: 'bubble', role: 'tooltip', hidden: true });
    document.body.append(bubble);
    window.addEventListener('scroll', hideBubble, { capture: true, passive: true });
  }
  bubble.textContent = text;
  bubble.hidden = false;
  bubbleOwner = owner;
  const at = owner.getBoundingClientRect();
  const box = bubble.getBoundingClientRect();
  const left = Math.min(Math.max(8, at.left + at.width / 2 - box.width / 2), window.innerWidth - box.width - 8);
  const below = at.bottom + 6;
  const top = below + box.height <= window.innerHeight - 8 ? below : at.top - 6 - box.height;
  bubble.style.left = `${Math.max(8, left)}px`;
  bubble.style.top = `${Math.max(0, top)}px`;
  clearInterval(bubbleWatch);
  bubbleWatch = setInterval(() => {
    if (!bubbleOwner || !visible(bubbleOwner)) hideBubble();
  }, 250);
}

export function infoButton(text) {
  const b = el('button', { type: 'button', class: 'info-button', 'aria-label': text }, el('span', { 'aria-hidden': 'true', text: 'i' }));
  const show = () => showBubble(b, text);
  b.addEventListener('pointerenter', show);
  b.addEventListener('focus', show);
  b.addEventListener('pointerleave', hideBubble);
  b.addEventListener('blur', hideBubble);
  b.addEventListener('click', () => (bubbleOwner === b && !bubble.hidden ? hideBubble() : show()));
  return b;
}

// ---- modal dialogs -----------------------------------------------------------

// Shows a <dialog> modally; closing it (any way) removes it.
export function openModal(dialog, { onCancel } = {}) {
  document.body.append(dialog);
  dialog.addEventListener('cancel', (event) => {
    event.preventDefault();
    onCancel?.();
  });
  dialog.addEventListener('close', () => dialog.remove());
  dialog.showModal();
  return dialog;
}

export function confirmDialog(title, body, confirmLabel) {
  return new Promise((resolve) => {
    let done = false;
    const finish = (answer) => {
      if (done) return;
      done = true;
      dialog.close();
      resolve(answer);
    };
    const cancel = button(translateKey('action.cancel'), { onClick: () => finish(false) });
    const ok = button(confirmLabel, { kind: 'danger', onClick: () => finish(true) });
    const heading = el('h2', { class: 'dialog-title', text: title });
    const dialog = el(
      'dialog',
      { class: 'modal confirm-dialog', 'aria-label': title },
      heading,
      el('p', { class: 'dialog-body muted', text: body }),
      el('div', { class: 'dialog-buttons' }, cancel, ok),
    );
    openModal(dialog, { onCancel: () => finish(false) });
    cancel.focus();
  });
}

// ---- toast -------------------------------------------------------------------

export function showToast(text, error = false) {
  const toast = el('div', { class: error ? 'toast error' : 'toast', role: 'status', text });
  document.body.append(toast);
  setTimeout(() => toast.remove(), 5000);
  return toast;
}

export function removeToasts() {
  for (const t of document.querySelectorAll('.toast')) t.remove();
}

// ---- context menu ------------------------------------------------------------

let openMenu = null;

export function closeContextMenu() {
  if (!openMenu) return;
  const { menu, onClose, detach } = openMenu;
  openMenu = null;
  detach();
  menu.remove();
  onClose?.();
}

// Items: {label, action, danger?, hint?, inner?} (inner: under a heading),
// {separator: true}, {heading: text} over a group, {status: text} for a line
// that only tells.
export function showContextMenu(x, y, items, onClose) {
  closeContextMenu();
  const entries = [];
  const rows = items.map((item) => {
    if (item.separator) return el('div', { class: 'menu-separator', role: 'separator' });
    if (item.heading !== undefined) return el('div', { class: 'menu-heading', role: 'presentation', text: item.heading });
    if (item.status !== undefined) return el('div', { class: 'menu-status', role: 'presentation', text: item.status });
    const entry = el(
      'button',
      {
        type: 'button',
        role: 'menuitem',
        class: ['menu-item', item.danger ? 'danger' : '', item.inner ? 'inner' : ''].filter(Boolean).join(' '),
        dataset: item.id ? { id: item.id } : undefined,
        on: {
          click: () => {
            closeContextMenu();
            item.action();
          },
        },
      },
      el('span', { class: 'menu-label', text: item.label }),
      item.hint ? el('kbd', { class: 'key-cap', text: item.hint }) : null,
    );
    entries.push(entry);
    return entry;
  });
  const menu = el('div', { class: 'context-menu', role: 'menu' }, rows);
  document.body.append(menu);
  const box = menu.getBoundingClientRect();
  menu.style.left = `${Math.max(4, Math.min(x, window.innerWidth - box.width - 4))}px`;
  menu.style.top = `${y + box.height + 4 <= window.innerHeight ? y : Math.max(4, y - box.height)}px`;

  const onKey = (event) => {
    if (event.key === 'Escape') {
      closeContextMenu();
    } else if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      const at = entries.indexOf(document.activeElement);
      const step = event.key === 'ArrowDown' ? 1 : -1;
      entries[(at + step + entries.length) % entries.length]?.focus();
    } else {
      return;
    }
    event.preventDefault();
    event.stopImmediatePropagation();
  };
  const onPointer = (event) => {
    if (!menu.contains(event.target)) closeContextMenu();
  };
  const onBlur = () => closeContextMenu();
  window.addEventListener('keydown', onKey, true);
  window.addEventListener('pointerdown', onPointer, true);
  window.addEventListener('blur', onBlur);
  openMenu = {
    menu,
    onClose,
    detach: () => {
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('pointerdown', onPointer, true);
      window.removeEventListener('blur', onBlur);
    },
  };
  entries[0]?.focus();
  return menu;
}

// ---- error banner ------------------------------------------------------------

// Shows `text` in the banner, with a button that closes it. The button has no
// text of its own (its mark is drawn by the style), so the banner's text is
// the message alone.
export function fillErrorBanner(banner, text) {
  const close = el('button', {
    type: 'button',
    class: 'banner-close',
    'aria-label': translateKey('action.close'),
    on: { click: () => (banner.hidden = true) },
  });
  banner.replaceChildren(el('span', { class: 'banner-text', text }), close);
  banner.hidden = false;
}

export function showErrorBanner(error) {
  fillErrorBanner(byId('error-banner'), translateError(toMessage(error)));
}

export function hideErrorBanner() {
  byId('error-banner').hidden = true;
}
