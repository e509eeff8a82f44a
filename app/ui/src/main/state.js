// What the main page keeps for one page load and shares among its parts.

import { currentLanguage } from '../frame/i18n.js';

/* global __TIDEWELL_SITE__ */
export const SITE = typeof __TIDEWELL_SITE__ === 'string' ? __TIDEWELL_SITE__ : 'https://tidewell.app';

export const page = {
  // the app_info reply; the page keeps its own mode, language and language_picked
  appInfo: null,
  // the page's copy of the "network.connections" toggle "live"
  connectionsLive: false,
};

const PREFIX = { 'zh-CN': '/zh', ja: '/ja', ko: '/ko' };

// The address of a page of the product website, in the page language where the
// site has one.
export function websiteUrl(name) {
  const lang = currentLanguage();
  const localised = name === 'privacy' || name === 'terms' ? lang === 'zh-CN' : true;
  const prefix = localised ? PREFIX[lang] ?? '' : '';
  return `${SITE}${prefix}/${name}`;
}

export function storageGet(key) {
  try {
    return globalThis.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function storageSet(key, value) {
  try {
    globalThis.localStorage.setItem(key, value);
  } catch {
    // the default applies next time
  }
}
