// The quick search panel. For now it starts the frame like every page: theme,
// platform and language from the application.

import { commands, matchLanguage, setPageLanguage, setPlatform } from '../frame/i18n.js';
import '../frame/format.js';
import { applyTheme } from '../frame/theme.js';
import '../frame/devnote.js';

async function start() {
  applyTheme();
  const info = await commands.appInfo();
  setPlatform(info?.platform);
  setPageLanguage(matchLanguage(info?.language));
  document.body.dataset.ready = 'true';
}

start().catch(() => {
  document.body.dataset.ready = 'failed';
});
