// The notice in the corner of the screen: the app is still reachable after
// its main window closed, or the quick panel's shortcut is taken by another
// program (with a free one offered when there is one), or the desktop gives
// no global shortcuts at all and the key is left free. The notice closes
// itself after 30 seconds or on any of its buttons.

import { adoptAppSettings, commands, currentWindow, translateKey as t } from '../frame/i18n.js';

const CLOSE_AFTER_MS = 30000;

// The shell closes the window when its page asks to close.
const close = () => {
  currentWindow()
    .destroy()
    .catch(() => {});
  window.close();
};

const el = (tag, className, text) => {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
};

function button(key, action, primary = false) {
  const b = el('button', primary ? 'primary' : '', t(key));
  b.type = 'button';
  b.addEventListener('click', action);
  return b;
}

const keyName = (value) => t(`module.search.quick_key.${value}`);

// Without a tray on the desktop there is no icon to point at: the user
// reaches the app again by starting it once more.
function windowClosed(query) {
  const trayless = query.get('tray') === '0';
  return {
    title: t(trayless ? 'notice.no_tray.title' : 'notice.window_closed.title'),
    body: trayless ? t('notice.no_tray.body') : t('notice.window_closed.body', { quit: t('tray.quit') }),
    buttons: [button('notice.got_it', close, true), button('notice.quit_now', () => commands.quit().catch(() => {}))],
  };
}

function keyTaken(query) {
  const key = query.get('key') ?? '';
  const free = query.get('free') ?? '';
  const title = t('notice.key_taken.title', { key: keyName(key) });
  if (!free) {
    return { title, body: t('notice.key_taken.none_free'), buttons: [button('notice.got_it', close, true)] };
  }
  const use = async () => {
    try {
      await commands.setModuleChoice('search.files', 'quick_key', free);
    } catch {
      // The settings page still offers the choice.
    }
    try {
      await commands.quickKeyChanged();
    } catch {
      // Nothing the notice could do about it.
    }
    close();
  };
  return {
    title,
    body: t('notice.key_taken.offer', { free: keyName(free) }),
    buttons: [button('notice.key_taken.use', use, true), button('notice.not_now', close)],
  };
}

function keyUnavailable(query) {
  return {
    title: t('notice.key_unavailable.title'),
    body: t('module.search.quick_key.unavailable', { key: keyName(query.get('key') ?? '') }),
    buttons: [button('notice.got_it', close, true)],
  };
}

const NOTICES = { key_taken: keyTaken, key_unavailable: keyUnavailable };

async function start() {
  const query = new URLSearchParams(location.search);
  if (query.has('solid')) document.documentElement.classList.add('solid');
  try {
    await adoptAppSettings();
  } catch {
    // English and the default platform still make a readable notice.
  }
  const notice = (NOTICES[query.get('kind')] ?? windowClosed)(query);
  const card = el('section', 'card notice');
  const body = el('div', 'card-body');
  const row = el('div', 'buttons');
  row.append(...notice.buttons);
  body.append(el('h1', 'card-title', notice.title), el('p', 'card-message', notice.body), row);
  card.append(body);
  document.getElementById('root').append(card);
  setTimeout(close, CLOSE_AFTER_MS);
  document.body.dataset.ready = 'true';
}

start().catch(() => {
  document.body.dataset.ready = 'failed';
});
