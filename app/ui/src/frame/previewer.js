// The preview of one hit of a list that keeps the keyboard while the preview
// shows, so that Space can close it, the arrow keys move it to the next hit
// and Escape close it. On "macos" the search module shows the file in the
// system's previewer (here the desktop's, or the app's own preview window)
// and tells each opening's close as its event "preview_closed"; elsewhere the
// page opens the app's preview window itself. Either way peek_close closes
// the preview window, and every page hears "peek-closed".

import { commands, currentPlatform, invokeCommand, listenEvent } from './i18n.js';

const ignore = () => {};

// module: the module whose hits are previewed; caller: the window's label
// for peek_open; hold(on): keeps the caller's window up while the previewer
// may have the focus (the quick panel's; nothing elsewhere).
export function createPreviewer({ module, caller, hold = ignore }) {
  const s = {
    // The path shown, or null.
    path: null,
    // Openings the module took whose close has not been told yet. Each one
    // ends in one "preview_closed" (at once when it failed), and the module
    // looks for the close only now and then: a close told after a newer
    // opening was asked belongs to an earlier preview.
    openings: 0,
    // peek_close calls not answered yet: the "peek-closed" each causes comes
    // before its answer, after a newer opening may have been asked.
    closing: 0,
  };

  // The path is taken as previewed at once, so a key pressed before the
  // reply already moves or closes this preview.
  async function open(path) {
    s.path = path;
    if (currentPlatform() === 'macos') {
      s.openings += 1;
      hold(true);
      try {
        await commands.moduleCall(module, 'preview', { path });
      } catch {
        // Refused before it was opened: no close will be told.
        s.openings = Math.max(0, s.openings - 1);
        if (s.openings === 0) hold(false);
        if (s.path === path) s.path = null;
      }
      return;
    }
    try {
      await invokeCommand('peek_open', { path, caller });
    } catch {
      if (s.path === path) s.path = null;
    }
  }

  function close() {
    if (s.path === null) return;
    s.path = null;
    s.closing += 1;
    invokeCommand('peek_close')
      .catch(ignore)
      .finally(() => {
        s.closing -= 1;
      });
  }

  // The module's events reach the page in one place; it hands them on.
  function moduleEvent(name) {
    if (name !== 'preview_closed') return;
    s.openings = Math.max(0, s.openings - 1);
    if (s.openings > 0) return;
    s.path = null;
    hold(false);
  }

  // A close this page asked for has been forgotten already.
  const listen = () =>
    listenEvent('peek-closed', () => {
      if (s.closing === 0) s.path = null;
    });

  return {
    get path() {
      return s.path;
    },
    get showing() {
      return s.path !== null;
    },
    open,
    close,
    toggle: (path) => (s.path !== null ? close() : open(path)),
    // The selection moved: the preview, when one shows, follows it.
    follow: (path) => {
      if (s.path !== null && path !== s.path) open(path);
    },
    moduleEvent,
    listen,
  };
}
