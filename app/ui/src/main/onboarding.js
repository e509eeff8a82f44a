// The first-run dialog (consent, then the mode) and the mode picker it shares
// with the settings view.

import { commands, currentLanguage, translateKey } from '../frame/i18n.js';
import { el, arrowKeys, button, fill, switchControl } from './dom.js';
import { openModal } from './pieces.js';
import { SITE } from './state.js';
import { initialDailyPing } from './europe.js';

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
  arrowKeys(group, '[role="radio"]', { select: true });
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
