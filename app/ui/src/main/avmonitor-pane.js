// The camera and microphone pane: whether each is in use and by which apps,
// the devices, and the history of their use. It reloads on each showing and
// on each "state" event while visible.

import { commands, currentLanguage, onModuleEvent, toMessage, translateError, translateKey } from '../frame/i18n.js';
import { el, fill } from './dom.js';
import { infoButton } from './pieces.js';

const MODULE = 'privacy.camera_mic';
const EMOJI = { camera: '📷', microphone: '🎙️' };

export function appsText(apps) {
  return (apps ?? [])
    .map((a) => (a.system ? translateKey('avmonitor.system_app', { name: a.name }) : a.name))
    .join(', ');
}

// The length of a session, from started to ended (0 when it has not ended).
export function durationText(started, ended) {
  const s = (ended ?? 0) - started;
  if (s < 60) return translateKey('avmonitor.seconds', { count: Math.max(1, Math.round(s)) });
  const m = Math.round(s / 60);
  if (m < 60) return translateKey('avmonitor.minutes', { count: m });
  return translateKey('avmonitor.hours', { hours: Math.floor(m / 60), minutes: m % 60 });
}

// Why a probe could not look, in words; a reason this page does not know
// still says that nothing could be seen.
const REASONS = ['no_sound_server', 'no_permission'];
// The system lists no video devices at all: the probe looked, and there is no
// camera to watch.
const NO_CAMERA = 'no_video_devices';
function reasonText(reason) {
  return REASONS.includes(reason) ? translateKey(`avmonitor.reason.${reason}`) : reason;
}

const stampFormats = new Map();
function stampText(seconds) {
  const language = currentLanguage();
  let f = stampFormats.get(language);
  if (!f) {
    try {
      f = new Intl.DateTimeFormat(language, { dateStyle: 'medium', timeStyle: 'short' });
    } catch {
      f = new Intl.DateTimeFormat('en', { dateStyle: 'medium', timeStyle: 'short' });
    }
    stampFormats.set(language, f);
  }
  return f.format(new Date(seconds * 1000));
}

export function avmonitorPane(section) {
  const state = { status: null, error: null, visible: false };

  const card = (kind) => {
    const session = state.status.now?.[kind] ?? null;
    const reason = state.status.cannot_see?.[kind] ?? null;
    const absent = kind === 'camera' && reason === NO_CAMERA;
    const unseen = absent ? null : reason;
    let line;
    // "Not in use" only where the probe could look.
    if (!session && absent) line = translateKey('avmonitor.no_camera');
    else if (!session && typeof unseen === 'string') line = translateKey('avmonitor.cannot_see', { reason: reasonText(unseen) });
    else if (!session) line = translateKey('avmonitor.idle');
    else if ((session.apps ?? []).length > 0) line = translateKey('avmonitor.in_use_by', { apps: appsText(session.apps) });
    else if (kind === 'camera') line = `${translateKey('avmonitor.in_use')} · ${translateKey('avmonitor.camera_unknown_app')}`;
    else line = translateKey('avmonitor.in_use');
    return el(
      'div',
      { class: session ? 'card av-card in-use' : unseen ? 'card av-card unseen' : 'card av-card', dataset: { kind } },
      el('div', { class: 'av-emoji', 'aria-hidden': 'true', text: EMOJI[kind] }),
      el('div', { class: 'card-title', text: translateKey(`avmonitor.${kind}`) }),
      el('div', { class: 'av-state', text: line }),
    );
  };

  const historyLine = (session) => {
    const apps = (session.apps ?? []).length > 0 ? ` · ${appsText(session.apps)}` : '';
    return el(
      'li',
      { class: 'av-session' },
      el('span', { text: `${EMOJI[session.kind] ?? ''} ${translateKey(`avmonitor.${session.kind}`)}${apps}` }),
      el('span', {
        class: 'muted',
        text: `${stampText(session.started)} · ${durationText(session.started, session.ended)}`,
      }),
    );
  };

  const render = () => {
    const parts = [state.error ? el('p', { class: 'error-text', text: translateError(state.error) }) : null];
    if (state.status) {
      const names = (state.status.devices ?? []).map((d) => d.name).filter((n) => typeof n === 'string' && n !== '');
      const history = state.status.history ?? [];
      parts.push(
        el('div', { class: 'av-cards' }, card('camera'), card('microphone')),
        names.length > 0 ? el('p', { class: 'muted av-devices', text: translateKey('avmonitor.devices', { list: names.join(', ') }) }) : null,
        el(
          'div',
          { class: 'group-heading av-history-heading' },
          el('h2', { text: translateKey('avmonitor.history') }),
          infoButton(translateKey('avmonitor.intro')),
        ),
        history.length === 0
          ? el('p', { class: 'muted av-empty', text: translateKey('avmonitor.no_history') })
          : el('ul', { class: 'av-history' }, history.map(historyLine)),
      );
    }
    fill(section, parts);
  };

  const load = async () => {
    try {
      state.status = await commands.moduleCall(MODULE, 'status');
      state.error = null;
    } catch (err) {
      // The last status stays under the error.
      state.error = toMessage(err);
    }
    render();
  };

  const ready = onModuleEvent(MODULE, (name) => {
    if (name === 'state' && state.visible) load();
  }).catch(() => {});

  return {
    name: 'avmonitor',
    ready,
    start: load,
    render,
    show: load,
    reload: load,
    shown: () => {
      if (state.visible) return;
      state.visible = true;
      load();
    },
    hidden: () => {
      state.visible = false;
    },
    setMode: () => {},
    setToggles: () => {},
  };
}
