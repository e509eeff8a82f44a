// The notice in the corner of the screen. For now it starts the frame: the
// platform and language from the application.

import { adoptAppSettings } from '../frame/i18n.js';

async function start() {
  const query = new URLSearchParams(location.search);
  if (query.has('solid')) document.body.classList.add('solid');
  await adoptAppSettings();
  document.body.dataset.ready = 'true';
}

start().catch(() => {
  document.body.dataset.ready = 'failed';
});
