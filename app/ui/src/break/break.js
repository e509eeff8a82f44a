// The break screens. For now the page only takes its language from its query;
// it never asks the application, and the platform stays "macos".

import { matchLanguage, setPageLanguage } from '../frame/i18n.js';

const query = new URLSearchParams(location.search);
setPageLanguage(matchLanguage(query.get('lang') ?? ''));
if (query.has('solid')) document.body.classList.add('solid');
document.body.dataset.ready = 'true';
