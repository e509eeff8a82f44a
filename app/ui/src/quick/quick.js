// The quick search panel. For now it starts the frame like every page: theme,
// platform and language from the application.

import { adoptAppSettings } from '../frame/i18n.js';
import '../frame/format.js';
import { applyTheme } from '../frame/theme.js';
import '../frame/devnote.js';

async function start() {
  applyTheme();
  await adoptAppSettings();
  document.body.dataset.ready = 'true';
}

start().catch(() => {
  document.body.dataset.ready = 'failed';
});
