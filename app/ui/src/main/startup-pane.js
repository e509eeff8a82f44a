// The start-up pane (view `autostart`): what starts by itself, grouped by
// kind, with signature verdicts, leftovers and the items the start-up watch
// found since the user last looked. On Linux the login items (the desktop's
// autostart entries) come with every list, so the pane asks no one for
// rights to read them.

import { commands, onModuleEvent, toMessage, translateError, translateKey, platformKey, currentLanguage } from '../frame/i18n.js';
import { formatNumber } from '../frame/format.js';
import { el, button, fill } from './dom.js';
import { infoButton, showErrorBanner } from './pieces.js';

const ITEMS = 'autostart.items';
const WATCH = 'autostart.watch';
const KINDS = ['login_item', 'user_agent', 'global_agent', 'daemon', 'scheduled_task'];

const isLeftover = (item) => !item.program_exists || item.program_in_trash;

export function rank(item) {
  if (item.signature?.state === 'invalid') return 0;
  if (isLeftover(item)) return 1;
  if (item.signature?.state === 'unsigned') return 2;
  return 3;
}

export const identity = (item) => `${item.location}|${item.program ?? ''}`;

// The line that says who vouches for a program, or null.
export function signatureLine(signature) {
  if (signature?.state === 'valid') {
    if (!signature.signer) return translateKey('autostart.signature.valid_anonymous');
    return translateKey(signature.catalog ? 'autostart.signature.valid_catalog' : 'autostart.signature.valid', {
      signer: signature.signer,
    });
  }
  if (signature?.state === 'invalid' && signature.signer) {
    return translateKey('autostart.signature.claimed', { signer: signature.signer });
  }
  return null;
}

function seenText(seconds) {
  try {
    return new Intl.DateTimeFormat(currentLanguage(), { dateStyle: 'medium', timeStyle: 'short' }).format(
      new Date(seconds * 1000),
    );
  } catch {
    return new Date(seconds * 1000).toISOString();
  }
}

export function createStartupPane({ details = () => false } = {}) {
  const section = document.getElementById('autostart-view');
  const state = {
    items: [],
    loaded: false,
    checking: false,
    fresh: new Map(),
    failed: null,
  };

  const checkingFor = (items) => items.some((i) => i.program_exists);

  async function loadFresh() {
    try {
      const reply = await commands.moduleCall(WATCH, 'pending');
      state.fresh = new Map((Array.isArray(reply) ? reply : []).map((n) => [identity(n), n]));
    } catch {
      state.fresh = new Map();
    }
  }

  async function refresh() {
    await loadFresh();
    try {
      const items = await commands.moduleCall(ITEMS, 'list');
      state.items = Array.isArray(items) ? items : [];
      state.loaded = true;
      state.failed = null;
      state.checking = checkingFor(state.items);
    } catch (err) {
      state.failed = toMessage(err);
    }
    render();
  }

  async function acknowledge() {
    try {
      await commands.moduleCall(WATCH, 'acknowledge');
    } catch {
      // The page clears them all the same; the next list shows what is left.
    }
    state.fresh = new Map();
    render();
  }

  onModuleEvent(WATCH, async (name) => {
    if ((name === 'new' || name === 'acknowledged') && state.loaded) {
      await loadFresh();
      render();
    }
  });
  onModuleEvent(ITEMS, (name, payload) => {
    if (name === 'signatures') {
      if (!state.checking || !Array.isArray(payload) || payload.length !== state.items.length) return;
      state.items = state.items.map((item, i) => ({ ...item, signature: payload[i] }));
      state.checking = false;
      render();
    } else if (name === 'items' && Array.isArray(payload)) {
      state.items = payload;
      state.checking = checkingFor(payload);
      render();
    }
  });

  function badge(key, tone, params) {
    return el('span', { class: `badge ${tone}`.trim(), text: translateKey(key, params) });
  }

  function newItemLine(n) {
    const signature =
      n.signature?.state === 'unsigned'
        ? translateKey('autostart.badge.unsigned')
        : n.signature?.state === 'invalid' && !n.signature.signer
          ? translateKey('autostart.badge.invalid')
          : signatureLine(n.signature);
    const meta = [signature, translateKey('autostart.new.seen', { time: seenText(n.seen) })].filter(Boolean);
    return el(
      'li',
      { class: 'startup-new-item' },
      el(
        'div',
        {},
        el('strong', { text: n.app_name ?? n.label }),
        el('span', { class: 'muted', text: ` · ${translateKey(`autostart.kind.${n.kind}`)}` }),
      ),
      el('div', { class: 'muted startup-small', text: meta.join(' · ') }),
      el('div', { class: 'muted startup-small startup-path', text: n.program ?? n.label }),
    );
  }

  function itemRow(item, index) {
    const isNew = state.fresh.has(identity(item));
    const invalid = item.signature?.state === 'invalid';
    const leftover = isLeftover(item);
    const badges = [
      isNew && badge('autostart.badge.new', 'warn'),
      invalid && badge('autostart.badge.invalid', 'danger'),
      item.program_in_trash
        ? badge(platformKeyOr('autostart.badge.in_trash'), 'danger')
        : !item.program_exists && badge('autostart.badge.missing', 'danger'),
      !item.enabled && badge('autostart.badge.disabled', 'muted'),
      item.signature?.state === 'unsigned' && badge('autostart.badge.unsigned', 'warn'),
      item.running && badge('autostart.badge.running', 'ok'),
      item.keep_alive && badge('autostart.badge.keep_alive', 'warn'),
      item.run_at_load && item.kind !== 'login_item' && badge('autostart.badge.run_at_load', ''),
      item.interval_seconds != null &&
        badge('autostart.badge.interval', '', { minutes: Math.max(1, Math.round(item.interval_seconds / 60)) }),
    ];
    const line = signatureLine(item.signature);
    const developerShown =
      item.developer &&
      !(item.signature?.state === 'valid' && item.signature.signer === item.developer);
    const detail = details()
      ? el(
          'div',
          { class: 'muted startup-small startup-detail' },
          el('div', { text: item.label }),
          el('div', { class: 'startup-path', text: item.program ?? translateKey('autostart.no_program') }),
          developerShown && el('div', { text: translateKey('autostart.developer', { developer: item.developer }) }),
          line && el('div', { text: line }),
        )
      : null;
    const explanations = [
      invalid && el('p', { class: 'startup-danger small', text: translateKey(`autostart.invalid.${item.signature.reason}`) }),
      leftover &&
        el('p', {
          class: 'startup-danger small',
          text: translateKey(item.program_in_trash ? platformKeyOr('autostart.explain.in_trash') : 'autostart.explain.missing'),
        }),
    ];
    const action =
      item.reveal &&
      el('button', {
        type: 'button',
        class: 'link-button',
        text: translateKey(platformKey('disk.reveal')),
        on: {
          click: async () => {
            try {
              await commands.moduleCall(ITEMS, 'reveal', { index });
            } catch (err) {
              showErrorBanner(err);
            }
          },
        },
      });
    return el(
      'li',
      { class: `startup-item${leftover || invalid ? ' flagged' : ''}`, dataset: { index: String(index) } },
      el('div', { class: 'startup-head' }, el('span', { class: 'startup-name', text: item.app_name ?? item.label }), badges),
      detail,
      explanations,
      action,
    );
  }

  function platformKeyOr(key) {
    const specific = platformKey(key);
    return translateKey(specific) !== specific ? specific : key;
  }

  function render() {
    if (state.failed) {
      fill(section, el('p', { class: 'error-text', text: translateError(state.failed) }));
      return;
    }
    if (!state.loaded) {
      fill(section);
      return;
    }
    const items = state.items;
    const toolbar = el(
      'div',
      { class: 'startup-toolbar' },
      button(translateKey('autostart.refresh'), { onClick: () => refresh() }),
      button(translateKey(platformKeyOr('autostart.open_settings')), {
        onClick: async () => {
          try {
            await commands.moduleCall(ITEMS, 'open_settings');
          } catch (err) {
            showErrorBanner(err);
          }
        },
      }),
      infoButton(translateKey('autostart.intro')),
    );
    const leftovers = items.filter(isLeftover).length;
    const summary = el('p', {
      class: 'startup-summary',
      text: translateKey('autostart.summary', { count: formatNumber(items.length, currentLanguage()), leftovers }),
    });
    const fresh = [...state.fresh.values()];
    const freshBox =
      fresh.length > 0 &&
      el(
        'div',
        { class: 'startup-new' },
        el('p', { text: translateKey('autostart.new.banner', { count: fresh.length }) }),
        el('ul', { class: 'startup-list' }, fresh.map(newItemLine)),
        button(translateKey('autostart.new.acknowledge'), { kind: 'primary', onClick: acknowledge }),
      );
    let signatures = null;
    if (state.checking) {
      signatures = el('p', { class: 'muted startup-small', text: translateKey('autostart.signature_checking') });
    } else if (items.some((i) => i.signature)) {
      const count = (s) => items.filter((i) => i.signature?.state === s).length;
      signatures = el(
        'p',
        { class: 'muted startup-small' },
        translateKey('autostart.signature_summary', { valid: count('valid'), unsigned: count('unsigned'), invalid: count('invalid') }),
        ' ',
        infoButton(translateKey('autostart.signature_note')),
      );
    }
    const groups = [];
    for (const kind of KINDS) {
      const entries = items.map((item, index) => ({ item, index })).filter((e) => e.item.kind === kind);
      if (entries.length === 0) continue;
      entries.sort((a, b) => {
        const na = state.fresh.has(identity(a.item)) ? 0 : 1;
        const nb = state.fresh.has(identity(b.item)) ? 0 : 1;
        return na - nb || rank(a.item) - rank(b.item) || a.index - b.index;
      });
      groups.push(
        el(
          'section',
          { class: 'startup-group', dataset: { kind } },
          el(
            'h3',
            { class: 'group-heading' },
            translateKey(`autostart.kind.${kind}`),
            ' ',
            infoButton(translateKey(platformKeyOr(`autostart.kind_hint.${kind}`))),
          ),
          el('ul', { class: 'startup-list' }, entries.map((e) => itemRow(e.item, e.index))),
        ),
      );
    }
    const empty = items.length === 0 && el('p', { class: 'startup-empty', text: translateKey('autostart.empty') });
    // The login items are read with every list here, so the card that would
    // offer to read them says only that they are included.
    const loginItems = el('p', { class: 'muted startup-small', text: translateKey('autostart.login_items.read_done') });
    fill(section, toolbar, summary, freshBox, signatures, groups, empty, loginItems);
  }

  return {
    name: 'autostart',
    ready: Promise.resolve(),
    start: () => refresh(),
    render,
    show: () => (state.loaded ? render() : refresh()),
    reload: () => refresh(),
    shown: () => {},
    hidden: () => {},
    setMode: () => render(),
    setToggles: () => {},
  };
}
