// The settings view's module list: one card per module, grouped by the
// manifest's group, drawn from the ModuleView values the shell returns. It also
// keeps the page's list of module views, the error path for module changes and
// the fast-mode state the disk and search views share.

import {
  commands,
  onModuleEvent,
  onQuickKeyChanged,
  toMessage,
  translateError,
  translateKey,
} from '../frame/i18n.js';
import { el, button, switchControl } from './dom.js';
import { confirmDialog, fillErrorBanner, infoButton } from './pieces.js';

const GROUPS = ['disk', 'companion', 'security', 'other'];

let params = null;
export let moduleViews = [];

export function findModuleView(id) {
  return moduleViews.find((v) => v.manifest?.id === id);
}

function setModuleViews(list) {
  moduleViews = Array.isArray(list) ? list : [];
}

function banner() {
  return params?.banner;
}

export function reportModuleError(error) {
  const message = toMessage(error);
  if (typeof message.key === 'string' && message.key.startsWith('error.')) commands.countUsage(message.key);
  const b = banner();
  if (b) fillErrorBanner(b, translateError(message));
}

export function applyModuleView(view) {
  const id = view?.manifest?.id;
  const at = moduleViews.findIndex((v) => v.manifest?.id === id);
  if (at >= 0) moduleViews = moduleViews.map((v, i) => (i === at ? view : v));
  if (banner()) banner().hidden = true;
  redrawModuleList();
  Promise.resolve(params?.onChange?.()).catch(reportModuleError);
}

const toggleValue = (view, toggle) => view.toggles?.[toggle.id] ?? toggle.default === true;
const choiceValue = (view, choice) => view.choices?.[choice.id] ?? choice.default;

// ---- controls ----------------------------------------------------------------

export function toggleControl(view, toggle) {
  const id = view.manifest.id;
  return switchControl(translateKey(toggle.label_key), toggleValue(view, toggle), {
    onChange: (value) => {
      commands.setModuleToggle(id, toggle.id, value).then(applyModuleView, reportModuleError);
    },
  }).root;
}

export function choiceControl(view, choice, extra = []) {
  const id = view.manifest.id;
  const current = choiceValue(view, choice);
  const label = translateKey(choice.label_key);
  const options = choice.options ?? [];
  const pick = (value) => {
    commands.setModuleChoice(id, choice.id, value).then(applyModuleView, reportModuleError);
  };
  if (options.length > 0 && options.every((o) => typeof o.image === 'string' && o.image !== '')) {
    const entries = [
      ...options.map((o) => ({ value: o.value, image: o.image, label: translateKey(o.label_key) })),
      ...extra,
    ];
    return el(
      'div',
      { class: 'picture-choice', role: 'radiogroup', 'aria-label': label },
      entries.map((entry) =>
        el(
          'button',
          {
            type: 'button',
            role: 'radio',
            class: entry.value === current ? 'picture-option checked' : 'picture-option',
            'aria-checked': entry.value === current ? 'true' : 'false',
            on: { click: () => entry.value !== current && pick(entry.value) },
          },
          el('img', { src: entry.image, alt: '', width: '96', height: '68' }),
          el('span', { class: 'picture-label', text: entry.label }),
        ),
      ),
    );
  }
  const select = el(
    'select',
    { 'aria-label': label, on: { change: () => pick(select.value) } },
    options.map((o) => el('option', { value: o.value, text: translateKey(o.label_key), selected: o.value === current })),
  );
  return el('label', { class: 'choice' }, el('span', { class: 'choice-label', text: label }), select);
}

export function actionButton(view, action, container) {
  const id = view.manifest.id;
  const label = translateKey(action.label_key);
  const b = button(label, {
    onClick: async () => {
      if (action.confirm_key) {
        const ok = await confirmDialog(label, translateKey(action.confirm_key), label);
        if (!ok) return;
      }
      let reply;
      try {
        reply = await commands.moduleCall(id, action.id);
      } catch (err) {
        reportModuleError(err);
        return;
      }
      if (action.shows_result === true) {
        let box = [...container.querySelectorAll('pre.action-result')].find((p) => p.dataset.action === action.id);
        if (!box) box = el('pre', { class: 'action-result', dataset: { action: action.id } });
        box.textContent = JSON.stringify(reply ?? null, null, 2);
        container.append(box);
      }
      if (action.confirm_key) {
        b.textContent = translateKey('action.done');
        b.disabled = true;
        setTimeout(() => {
          b.textContent = label;
          b.disabled = false;
        }, 2000);
      }
    },
  });
  return b;
}

// ---- cards -------------------------------------------------------------------

const STATUS_BADGE = { needs_permission: 'status.needs_permission', failed: 'status.failed' };

function shortcutNote(view) {
  const note = el('p', { class: 'note muted', text: translateKey('module.search.quick_key.hint') });
  const choice = (view.manifest.choices ?? []).find((c) => c.id === 'quick_key');
  const value = view.choices?.quick_key ?? choice?.default;
  // A key the desktop cannot give at all is not another program's: the note
  // says so, and is no error the user could mend by picking another key. Nor
  // is one the desktop took back, answered without, or the user declined in
  // its dialog: the note says which, and how to ask again.
  const reasons = [
    ['unavailable', commands.quickKeyUnavailable],
    ['withdrawn', commands.quickKeyWithdrawn],
    ['not_given', commands.quickKeyNotGiven],
    ['declined', commands.quickKeyDeclined],
  ];
  const show = async () => {
    if ((await commands.quickKeyTaken()) !== true) return;
    let why = 'taken';
    for (const [reason, ask] of reasons) {
      if ((await ask().catch(() => false)) === true) {
        why = reason;
        break;
      }
    }
    note.className = why === 'taken' ? 'note error-text' : 'note muted';
    note.textContent = translateKey(`module.search.quick_key.${why}`, {
      key: translateKey(`module.search.quick_key.${value}`),
    });
  };
  show().catch(() => {});
  return note;
}

function card(view) {
  const m = view.manifest;
  const name = translateKey(m.name_key);
  const kind = view.status?.kind;
  const head = el('div', { class: 'card-head' }, el('h3', { class: 'card-title', text: name }), infoButton(translateKey(m.description_key)));
  if (!m.always_on) {
    const tail = el('div', { class: 'card-tail' });
    if (STATUS_BADGE[kind]) tail.append(el('span', { class: `badge ${kind}`, text: translateKey(STATUS_BADGE[kind]) }));
    const sw = switchControl(translateKey('module.enabled_for', { name }), view.enabled === true, {
      hideLabel: true,
      onChange: (value) => {
        commands.setModuleEnabled(m.id, value).then(applyModuleView, reportModuleError);
      },
    });
    tail.append(sw.root);
    head.append(tail);
  }
  const node = el('article', { class: 'card module-card', dataset: { module: m.id } }, head);

  if (kind === 'needs_permission') {
    const perm = view.status.permission;
    node.append(
      el(
        'div',
        { class: 'permission-guide' },
        el('p', { text: translateKey(`permission.${perm}.why`) }),
        el('p', { class: 'muted', text: translateKey(`permission.${perm}.how`) }),
        button(translateKey('action.recheck'), {
          onClick: () =>
            commands.retryPermissions().then((list) => {
              setModuleViews(list);
              redrawModuleList();
            }, reportModuleError),
        }),
      ),
    );
  }
  if (kind === 'failed') {
    node.append(el('p', { class: 'error-text', text: translateError(toMessage(view.status.error)) }));
  }

  const link = params?.pageLinks?.[m.id];
  if (link && view.enabled) {
    node.append(
      el('button', {
        type: 'button',
        class: 'link-button page-link',
        text: translateKey('settings.more_on_page', { page: translateKey(link.label_key) }),
        on: { click: () => link.open() },
      }),
    );
    return node;
  }

  if (view.enabled) {
    const toggles = (m.toggles ?? []).filter((t) => t.id !== 'pet_alert');
    const extraSwitch = m.id === 'search.files' && kind === 'running' ? fastMode.settingsSwitch('search.files') : null;
    if (toggles.length > 0) {
      node.append(
        el('div', { class: m.always_on ? 'toggles plain' : 'toggles' }, toggles.map((t) => toggleControl(view, t)), extraSwitch),
      );
    }
    const choices = m.choices ?? [];
    if (choices.length > 0) {
      const column = el('div', { class: 'choices' }, choices.map((c) => choiceControl(view, c)));
      if (m.id === 'search.files' && toggleValue(view, { id: 'quick', default: true })) column.append(shortcutNote(view));
      node.append(column);
    }
  }
  const actions = m.actions ?? [];
  if (kind === 'running' && actions.length > 0) {
    const row = el('div', { class: 'actions' });
    for (const a of actions) row.append(actionButton(view, a, node));
    node.append(row);
  }
  return node;
}

export function redrawModuleList() {
  if (!params) return;
  const shown = moduleViews.filter((v) => v.status?.kind !== 'unsupported');
  const items = [];
  for (const group of GROUPS) {
    const members = shown.filter((v) => (GROUPS.includes(v.manifest?.group) ? v.manifest.group : 'other') === group);
    if (members.length === 0) continue;
    items.push(el('h3', { class: 'group-heading', text: translateKey(`settings.group.${group}`) }));
    items.push(...members.map(card));
  }
  params.list.replaceChildren(...items);
}

// ---- start -------------------------------------------------------------------

// list: the list element; banner: the error banner; onChange: run after every
// change; pageLinks: module id -> {label_key, open}.
export async function startModuleList({ list, banner: bannerElement, onChange, pageLinks }) {
  params = { list, banner: bannerElement, onChange, pageLinks: pageLinks ?? {} };
  setModuleViews(await commands.listModules());
  redrawModuleList();

  fastMode
    .init()
    .then(() => {
      fastMode.onChange(redrawModuleList);
      redrawModuleList();
    })
    .catch(() => {});

  onQuickKeyChanged(() => {
    commands.listModules().then((l) => {
      setModuleViews(l);
      redrawModuleList();
    }, () => {});
  }).catch(() => {});

  // Back from granting a permission in the system's settings: start what waits.
  window.addEventListener('focus', () => {
    if (!moduleViews.some((v) => v.status?.kind === 'needs_permission')) return;
    commands.retryPermissions().then((l) => {
      setModuleViews(l);
      redrawModuleList();
    }, () => {});
  });
}

// ---- fast mode ---------------------------------------------------------------

export const fastMode = {
  status: { available: false, enabled: false },
  waiting: false,
  error: null,
  clicked: false,
  changeListeners: [],
  switchedOnListeners: [],
  started: null,

  get enabled() {
    return this.status.enabled;
  },

  emitChange() {
    for (const fn of [...this.changeListeners]) fn();
  },

  init() {
    if (!this.started) {
      const handler = (name, payload) => {
        if (name !== 'fast' || !payload || typeof payload !== 'object') return;
        this.waiting = payload.waiting === true;
        this.status = { ...this.status, enabled: payload.enabled === true };
        this.error = payload.error ?? null;
        this.emitChange();
        if (this.waiting) return;
        if (this.clicked && this.status.enabled) for (const fn of [...this.switchedOnListeners]) fn();
        this.clicked = false;
        this.refresh();
      };
      this.started = Promise.all([onModuleEvent('disk.usage', handler), onModuleEvent('search.files', handler)]).then(() =>
        this.refresh(),
      );
    }
    return this.started;
  },

  async refresh() {
    try {
      const s = await commands.moduleCall('disk.usage', 'fast_status');
      const next = { available: s?.available === true, enabled: s?.enabled === true };
      const changed = next.available !== this.status.available || next.enabled !== this.status.enabled;
      this.status = next;
      if (changed) this.emitChange();
    } catch {
      // no fast mode to offer
    }
  },

  async enable(moduleId) {
    this.waiting = true;
    this.clicked = true;
    this.error = null;
    this.emitChange();
    try {
      await commands.moduleCall(moduleId, 'enable_fast');
    } catch (err) {
      this.waiting = false;
      this.clicked = false;
      this.error = toMessage(err);
      this.emitChange();
    }
  },

  async disable(moduleId) {
    this.error = null;
    try {
      await commands.moduleCall(moduleId, 'disable_fast');
    } catch (err) {
      this.error = toMessage(err);
    }
    await this.refresh();
    this.emitChange();
  },

  onChange(fn) {
    this.changeListeners.push(fn);
  },

  onSwitchedOn(fn) {
    this.switchedOnListeners.push(fn);
  },

  // Draws the offer to switch fast mode on into the holder, or empties it.
  fill(holder, kind, moduleId, note) {
    const offer = this.status.available && !(this.status.enabled && !this.waiting);
    if (!offer) {
      holder.replaceChildren();
      return;
    }
    const chip = el('button', {
      type: 'button',
      class: 'chip',
      disabled: this.waiting,
      text: translateKey(this.waiting ? 'fast.waiting' : kind === 'scan' ? 'fast.scan.chip' : 'fast.search.chip'),
      on: { click: () => this.enable(moduleId) },
    });
    const parts = [chip];
    if (note && !this.status.enabled) parts.push(el('span', { class: 'muted note', text: note }));
    if (this.error && this.error.key !== 'error.elevated.declined') {
      parts.push(el('span', { class: 'error-text', text: translateError(this.error) }));
    }
    holder.replaceChildren(...parts);
  },

  settingsSwitch(moduleId) {
    if (!this.status.available) return null;
    return switchControl(translateKey('fast.setting'), this.status.enabled, {
      disabled: this.waiting,
      onChange: (value) => (value ? this.enable(moduleId) : this.disable(moduleId)),
    }).root;
  },
};
