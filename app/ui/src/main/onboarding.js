// The first-run dialog (consent, then the mode), the Europe test that decides
// the usage ping's first value, and the mode picker the dialog shares with the
// settings view.

import { commands, currentLanguage, translateKey } from '../frame/i18n.js';
import { el, button, fill, switchControl } from './dom.js';
import { openModal } from './pieces.js';
import { SITE } from './state.js';

// ---- Europe test -------------------------------------------------------------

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
// point elsewhere; null: this cannot be told (no zone to go by, no region).
export function europeTest({ timeZone, languages }) {
  const zone = typeof timeZone === 'string' ? timeZone : '';
  if (zone.startsWith('Europe/') || EUROPE_ZONES.has(zone)) return true;
  const list = Array.isArray(languages) ? languages : [];
  const region = regionOf(list[0]);
  if (region) return EUROPE_REGIONS.has(region);
  return PLACELESS_ZONE.test(zone) ? null : false;
}

// What the system says about the place: its time zone and preferred languages.
export function readLocale() {
  let timeZone = '';
  try {
    timeZone = Intl.DateTimeFormat().resolvedOptions().timeZone ?? '';
  } catch {
    timeZone = '';
  }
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

// ---- mode picker -------------------------------------------------------------

const MODES = ['companion', 'pro'];

export function modePicker(mode, onPick) {
  let current = mode;
  const group = el('div', { class: 'mode-picker', role: 'radiogroup', 'aria-label': translateKey('mode.heading') });
  const draw = (focus) => {
    const cards = MODES.map((m) => {
      const selected = m === current;
      const name = el('span', { class: 'mode-name', text: translateKey(`mode.${m}.name`) });
      const title = el('span', { class: 'mode-title' }, name);
      if (m === 'companion') title.append(el('span', { class: 'badge running', text: translateKey('mode.recommended') }));
      return el(
        'button',
        {
          type: 'button',
          role: 'radio',
          class: selected ? 'mode-card selected' : 'mode-card',
          'aria-checked': selected ? 'true' : 'false',
          dataset: { mode: m },
          on: {
            click: () => {
              current = m;
              draw(m);
              onPick(m);
            },
          },
        },
        title,
        el('span', { class: 'mode-description', text: translateKey(`mode.${m}.description`) }),
      );
    });
    group.replaceChildren(...cards);
    if (focus) group.querySelector(`[data-mode="${focus}"]`)?.focus();
  };
  draw(null);
  return group;
}

// ---- first-run dialog --------------------------------------------------------

function openSite(path) {
  commands.openWebsite(`${SITE}/${path}`).catch(() => {});
}

// Resolves {mode, dailyPing, launchAtLogin}; dailyPing and launchAtLogin are
// undefined where the setting is to stay as it is.
export function runFirstRun({ storedMode, update, statsChosen, macStore, europe }) {
  return new Promise((resolve) => {
    let mode = storedMode === 'companion' || storedMode === 'pro' ? storedMode : 'companion';
    let launchAtLogin = !macStore;
    const dailyPing = initialDailyPing({ update, statsChosen, europe });
    const steps = update ? ['consent'] : ['consent', 'mode'];
    let step = 0;

    const body = el('div', { class: 'first-run-card' });
    const dialog = el('dialog', { class: 'first-run', 'aria-modal': 'true', 'aria-labelledby': 'first-run-title' }, body);

    const dots = () =>
      steps.length < 2
        ? null
        : el(
            'div',
            { class: 'step-dots', 'aria-hidden': 'true' },
            steps.map((_, i) => el('span', { class: i === step ? 'dot current' : 'dot' })),
          );

    const finish = () => {
      dialog.close();
      resolve({ mode, dailyPing, launchAtLogin: update ? undefined : launchAtLogin });
    };

    const consent = () => {
      const joiner = /^(zh|ja)/.test(currentLanguage()) ? '' : ' ';
      const link = (key, path) =>
        el('button', { type: 'button', class: 'link-button', text: translateKey(key), on: { click: () => openSite(path) } });
      const sentence = el(
        'p',
        { class: 'first-run-text' },
        translateKey('onboarding.consent.read'),
        joiner,
        link('onboarding.consent.terms', 'terms'),
        joiner,
        translateKey('onboarding.consent.and'),
        joiner,
        link('onboarding.consent.policy', 'privacy'),
        translateKey('onboarding.consent.end'),
      );
      const agree = button(translateKey('onboarding.consent.agree'), {
        kind: 'primary',
        onClick: () => {
          if (step + 1 < steps.length) {
            step += 1;
            render();
          } else {
            finish();
          }
        },
      });
      const disagree = button(translateKey('onboarding.consent.disagree'), {
        onClick: () => commands.quit().catch(() => {}),
      });
      fill(body,
        el('img', { class: 'first-run-logo', src: 'logo.png', alt: '', width: '88', height: '88' }),
        el('h1', { id: 'first-run-title', text: translateKey(update ? 'onboarding.consent.update_title' : 'onboarding.consent.title') }),
        sentence,
        el('div', { class: 'dialog-buttons' }, disagree, agree),
        dots(),
      );
      return agree;
    };

    const modeStep = () => {
      const launch = switchControl(translateKey('onboarding.launch'), launchAtLogin, {
        onChange: (value) => {
          launchAtLogin = value;
        },
      });
      const done = button(translateKey('onboarding.finish'), { kind: 'primary', onClick: finish });
      fill(body,
        el('h1', { id: 'first-run-title', text: translateKey('onboarding.mode.title') }),
        el('p', { class: 'first-run-text muted', text: translateKey('onboarding.mode.body') }),
        modePicker(mode, (m) => {
          mode = m;
        }),
        el('div', { class: 'first-run-launch' }, launch.root),
        dots(),
        el('div', { class: 'dialog-buttons' }, done),
      );
      return done;
    };

    const render = () => {
      const focus = steps[step] === 'consent' ? consent() : modeStep();
      focus.focus();
    };

    // Escape does not dismiss it: the page waits for an answer.
    openModal(dialog, { onCancel: () => {} });
    render();
  });
}
