// The tray's menu in the window's header, for desktops that show no tray
// icons: the same items, read from the menu the tray is built from, and a
// click on one does what the same click in the tray does. Where a tray shows
// the icon, the button stays hidden.

import { commands, listenEvent, translateKey } from '../frame/i18n.js';
import { byId } from './dom.js';
import { closeContextMenu, showContextMenu, showErrorBanner } from './pieces.js';

let model = [];
let open = false;

function activate(id) {
  commands.trayActivate(id).catch(showErrorBanner);
}

// The menu's rows for the page's menu: the window is open already, so its
// "open" item is left out, and a separator never leads, trails or repeats.
function rows(entries) {
  const out = [];
  const separate = () => {
    if (out.length > 0 && !out.at(-1).separator) out.push({ separator: true });
  };
  for (const entry of entries) {
    if (entry?.kind === 'separator') {
      separate();
    } else if (entry?.kind === 'submenu') {
      out.push({ heading: String(entry.text ?? '') });
      for (const child of Array.isArray(entry.children) ? entry.children : []) {
        if (child?.kind === 'item') out.push(...item(child, true));
      }
    } else if (entry?.kind === 'item' && entry.id !== 'open') {
      out.push(...item(entry, false));
    }
  }
  while (out.at(-1)?.separator) out.pop();
  return out;
}

function item(entry, inner) {
  const label = String(entry.text ?? '');
  if (entry.enabled === false) return [{ status: label }];
  return [{ id: entry.id, label, inner, action: () => activate(entry.id) }];
}

function show() {
  const button = byId('tray-menu-button');
  const box = button.getBoundingClientRect();
  open = true;
  button.setAttribute('aria-expanded', 'true');
  // The button's tooltip shows below it, over the menu's first line, and
  // takes the clicks meant for that line: the button has none while the menu
  // is open.
  button.removeAttribute('title');
  const menu = showContextMenu(box.left, box.bottom + 4, rows(model), () => {
    open = false;
    button.setAttribute('aria-expanded', 'false');
    fillTrayMenuText();
  });
  menu.id = 'tray-menu';
}

export function fillTrayMenuText() {
  const button = byId('tray-menu-button');
  const label = translateKey('window.tray_menu');
  if (!open) button.title = label;
  button.setAttribute('aria-label', label);
}

export async function setupTrayMenu() {
  const answer = await commands.trayMenu().catch(() => null);
  if (!answer || answer.host !== false) return;
  model = Array.isArray(answer.items) ? answer.items : [];
  const button = byId('tray-menu-button');
  fillTrayMenuText();
  button.hidden = false;
  // A press on the button while the menu is open closes it (the menu closes
  // on any press outside it), so the click that follows must not reopen it.
  // Listened to before any menu opens, this runs before the menu's own.
  let wasOpen = false;
  window.addEventListener(
    'pointerdown',
    (event) => {
      if (button.contains(event.target)) wasOpen = open;
    },
    true,
  );
  button.addEventListener('click', () => {
    if (!wasOpen) show();
    wasOpen = false;
  });
  await listenEvent('tray-menu', (event) => {
    if (!Array.isArray(event.payload)) return;
    model = event.payload;
    if (open) {
      closeContextMenu();
      show();
    }
  }).catch(() => {});
}
