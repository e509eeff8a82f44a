// The notice in the corner of the screen. For now it starts the frame: the
// platform and language from the application.

import { commands, matchLanguage, setPageLanguage, setPlatform } from '../frame/i18n.js';

async function start() {
  const query = new URLSearchParams(location.search);
  if (query.has('solid')) document.body.classList.add('solid');
  const info = await commands.appInfo();
  setPlatform(info?.platform);
  setPageLanguage(matchLanguage(info?.language));
  document.body.dataset.ready = 'true';
}

start().catch(() => {
  document.body.dataset.ready = 'failed';
});
