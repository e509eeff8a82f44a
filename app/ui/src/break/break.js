// The break screens: the full form dims every display and, on the primary
// one, counts the break down with snooze and skip; the light card sits in a
// corner with OK and snooze. The page tells "reminder.break" how the break
// ended and closes its own window; the shell closes the others.

import {
  commands,
  currentWindow,
  matchLanguage,
  setPageLanguage,
  toMessage,
  translateError,
  translateKey as t,
} from '../frame/i18n.js';
import { setLabel } from '../frame/label.js';
import { breakPet } from './break-pet.js';

const query = new URLSearchParams(location.search);
const intensity = query.get('intensity') ?? 'medium';
const number = (name, fallback) => {
  const raw = query.get(name);
  if (raw === null || raw.trim() === '') return fallback;
  const v = Number(raw);
  return Number.isFinite(v) ? v : fallback;
};
const seconds = number('seconds', 180);
const skip = number('skip', 0);
const sat = number('sat', 45);
const reason = query.get('reason') === 'focus' ? 'focus' : 'sitting';
const mibo = query.get('mibo');
const primary = query.get('primary') !== '0';

setPageLanguage(matchLanguage(query.get('lang') ?? 'en'));
const root = document.documentElement;
if (query.has('solid')) root.classList.add('solid');
if (intensity === 'light') root.classList.add('light');

const el = (tag, className, text) => {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
};

const message = () =>
  reason === 'focus' ? t('break.focused', { minutes: sat }) : t('break.sat', { minutes: sat });

const buttons = [];
let note = null;
let finishing = false;
let finished = false;

function setButtons(disabled) {
  for (const b of buttons) b.disabled = disabled;
}

// Ends the break once: the buttons stay disabled while the call is under way
// and after it succeeded; a failure gives them back with the error shown.
async function finishBreak(outcome, quiet = false) {
  if (finishing || finished) return;
  finishing = true;
  setButtons(true);
  if (!quiet) {
    note.textContent = t('break.ending');
    note.hidden = false;
  }
  try {
    await commands.moduleCall('reminder.break', 'finish', { outcome });
    finished = true;
    setTimeout(() => currentWindow().destroy().catch(() => {}), 4000);
  } catch (err) {
    finishing = false;
    setButtons(false);
    refresh?.();
    note.textContent = translateError(toMessage(err));
    note.hidden = false;
  }
}

let refresh = null;

function button(key, outcome, primaryStyle = false) {
  const b = el('button', primaryStyle ? 'primary' : '', t(key));
  b.type = 'button';
  b.addEventListener('click', () => finishBreak(outcome));
  buttons.push(b);
  return b;
}

const clock = (remaining) => {
  const r = Math.max(remaining, 0);
  return `${Math.floor(r / 60)}:${String(r % 60).padStart(2, '0')}`;
};

function fullForm(main) {
  const backdrop = el('div', 'backdrop');
  main.append(backdrop);
  if (!primary) return;

  const end = Date.now() + seconds * 1000;
  const skipAt = Date.now() + skip * 1000;
  const column = el('section', 'break-panel');
  const title = el('h1', 'break-title', t('break.title'));
  const text = el('p', 'break-message', message());
  const countdown = el('div', 'countdown', clock(Math.ceil(seconds)));
  const row = el('div', 'buttons');
  const snooze = button('break.snooze', 'snoozed');
  const skipButton = button('break.skip', 'skipped');
  row.append(snooze, skipButton);
  note = el('p', 'note secondary');
  note.hidden = true;
  column.append(title, text, countdown, row, note);
  main.append(column);

  let over = false;
  let timer = null;
  refresh = () => {
    if (over) {
      setButtons(true);
      return;
    }
    const now = Date.now();
    const untilSkip = Math.ceil((skipAt - now) / 1000);
    skipButton.disabled = finishing || finished || untilSkip > 0;
    setLabel(skipButton, untilSkip > 0 ? t('break.skip_in', { seconds: untilSkip }) : t('break.skip'));
    snooze.disabled = finishing || finished;
  };
  const tick = () => {
    const remaining = Math.ceil((end - Date.now()) / 1000);
    countdown.textContent = clock(remaining);
    if (remaining <= 0) {
      over = true;
      clearInterval(timer);
      title.textContent = t('break.done');
      row.hidden = true;
      countdown.hidden = true;
      // Hidden is not enough: a key press in the last seconds must not
      // report a finished break as skipped.
      setButtons(true);
      setTimeout(() => finishBreak('done', true), 2000);
      return;
    }
    refresh();
  };
  tick();
  if (!over) timer = setInterval(tick, 250);

  addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && !skipButton.disabled) finishBreak('skipped');
  });

  if (validPet()) {
    const height = Math.round(Math.min(innerHeight * 0.22, 240));
    breakPet(mibo, height, true).then((canvas) => {
      if (canvas) main.append(canvas);
    });
  }
}

function cardForm(main) {
  const card = el('section', 'card');
  const body = el('div', 'card-body');
  const row = el('div', 'buttons');
  row.append(button('break.ok', 'done', true), button('break.snooze', 'snoozed'));
  note = el('p', 'note secondary');
  note.hidden = true;
  body.append(el('h1', 'card-title', t('break.title')), el('p', 'card-message', message()), row, note);
  card.append(body);
  main.append(card);
  setTimeout(() => finishBreak('done', true), 20000);
  if (validPet()) {
    breakPet(mibo, 64, false).then((canvas) => {
      if (canvas) card.prepend(canvas);
    });
  }
}

const validPet = () => mibo !== null && /^[a-z0-9_]+$/.test(mibo);

const main = document.getElementById('root');
if (intensity === 'light') cardForm(main);
else fullForm(main);
document.body.dataset.ready = 'true';
