// Whether the computer is in Europe (the EU, the EEA, the United Kingdom and
// Switzerland), told from the system's time zone and the first preferred
// language's region. It decides the usage ping's first value: on only where
// the place is known to be elsewhere. Pure logic, no page access.

// Time zones of the EU, the EEA, the United Kingdom and Switzerland that do not
// begin with "Europe/" (those all count), with the old alias names tzdata keeps.
export const EUROPE_ZONES = new Set([
  'Africa/Ceuta', // Ceuta and Melilla (Spain)
  'America/Cayenne', // French Guiana
  'America/Guadeloupe',
  'America/Marigot', // Saint-Martin (France)
  'America/Martinique',
  'Arctic/Longyearbyen', // Svalbard (Norway)
  'Asia/Famagusta', // Cyprus
  'Asia/Nicosia', // Cyprus
  'Atlantic/Azores',
  'Atlantic/Canary',
  'Atlantic/Faeroe',
  'Atlantic/Faroe',
  'Atlantic/Jan_Mayen', // Norway
  'Atlantic/Madeira',
  'Atlantic/Reykjavik', // Iceland
  'Indian/Mayotte',
  'Indian/Reunion',
  'CET',
  'EET',
  'Eire',
  'GB',
  'GB-Eire',
  'Iceland',
  'MET',
  'Poland',
  'Portugal',
  'WET',
]);

// Regions of a language tag: the EU, the EEA, the United Kingdom and
// Switzerland, plus the codes of their outlying parts that have their own.
export const EUROPE_REGIONS = new Set([
  ...'AT BE BG HR CY CZ DK EE FI FR DE GR HU IE IT LV LT LU MT NL PL PT RO SK SI ES SE IS LI NO GB CH'.split(' '),
  ...'AX EA GF GP IC MF MQ RE YT SJ GG JE IM GI'.split(' '),
]);

// Zone names that say nothing of where the computer is.
const PLACELESS_ZONE = /^(|UTC|UCT|GMT|GMT0|GMT[+-]0|Greenwich|Universal|Zulu|Factory|Etc\/.*)$/;

// The region subtag: the first part after the first that is exactly two letters.
export function regionOf(tag) {
  if (typeof tag !== 'string') return null;
  const parts = tag.split(/[-_]/);
  const region = parts.slice(1).find((p) => /^[A-Za-z]{2}$/.test(p));
  return region ? region.toUpperCase() : null;
}

// true: the time zone or the language's region points to Europe; false: they
// point elsewhere; null: this cannot be told (no locale at all, or no zone to
// go by and no region).
export function europeTest({ timeZone, languages }) {
  const zone = typeof timeZone === 'string' ? timeZone : '';
  if (zone.startsWith('Europe/') || EUROPE_ZONES.has(zone)) return true;
  const list = Array.isArray(languages) ? languages : [];
  // Without a locale the system has not said where its user is.
  if (list.length === 0) return null;
  const region = regionOf(list[0]);
  if (region) return EUROPE_REGIONS.has(region);
  return PLACELESS_ZONE.test(zone) ? null : false;
}

// What the system says about the place: its time zone and preferred
// languages. The languages are the shell's (the same list it chose the
// language by); the engine's own list is only for a page opened without it,
// since under the C locale the engine still reports "en-US".
export function readLocale() {
  let timeZone = '';
  try {
    timeZone = Intl.DateTimeFormat().resolvedOptions().timeZone ?? '';
  } catch {
    timeZone = '';
  }
  const shell = globalThis.__tidewell?.languages;
  if (Array.isArray(shell)) return { timeZone, languages: [...shell] };
  const nav = globalThis.navigator ?? {};
  const languages = Array.isArray(nav.languages) && nav.languages.length > 0 ? [...nav.languages] : nav.language ? [nav.language] : [];
  return { timeZone, languages };
}

// The usage ping's first value: left alone (undefined) on a renewed consent
// when a choice is stored; on only where the place is known to be outside Europe.
export function initialDailyPing({ update, statsChosen, europe }) {
  if (update && statsChosen) return undefined;
  return europe === false;
}
