// The light, dark or system appearance, shared by every page of the origin
// through local storage.

import { currentWindow } from './i18n.js';

export const themeChoices = ['system', 'light', 'dark'];

const STORAGE_KEY = 'tidewell.theme';

export function readTheme() {
  try {
    const stored = globalThis.localStorage.getItem(STORAGE_KEY);
    return stored === 'light' || stored === 'dark' ? stored : 'system';
  } catch {
    return 'system';
  }
}

export function applyTheme(theme = readTheme()) {
  const root = document.documentElement;
  if (theme === 'light' || theme === 'dark') root.dataset.theme = theme;
  else root.removeAttribute('data-theme');
  const wanted = theme === 'light' || theme === 'dark' ? theme : null;
  // The web engine sets the window's own background back to its default
  // whenever the page's colour scheme changes. The new scheme is applied here
  // (reading a size brings styles and layout up to date), so that the
  // background the shell then gives the engine comes after it, not before.
  void root.offsetHeight;
  try {
    currentWindow()
      .setTheme(wanted)
      .catch(() => {});
  } catch {
    // a window that refuses the theme keeps its appearance
  }
}

export function setTheme(theme) {
  try {
    if (theme === 'light' || theme === 'dark') globalThis.localStorage.setItem(STORAGE_KEY, theme);
    else globalThis.localStorage.removeItem(STORAGE_KEY);
  } catch {
    // unsaved; the page still shows the choice until it reloads
  }
  applyTheme(theme);
}

// Another page of the origin changed the theme: follow it.
if (typeof window !== 'undefined') {
  window.addEventListener('storage', (event) => {
    if (event.key === STORAGE_KEY || event.key === null) applyTheme();
  });
}
