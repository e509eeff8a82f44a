// The pet tab: which forms walk on the desktop and how the pet behaves ("my"),
// the store of forms to download ("hall"), and focus sessions with the break
// reminder's settings ("breaks"). Imports and downloads report through the
// pet module's events; the page only marks what it asked for.

import { commands, currentLanguage, onModuleEvent, toMessage, translateError, translateKey } from '../frame/i18n.js';
import { formatSize } from '../frame/format.js';
import { setLabel } from '../frame/label.js';
import { el, button, fill, arrowKeys } from './dom.js';
import { confirmDialog, infoButton } from './pieces.js';
import {
  actionButton,
  applyModuleView,
  choiceControl,
  findModuleView,
  moduleViews,
  reportModuleError,
  toggleControl,
} from './module-list.js';
import { websiteUrl } from './state.js';

const PET = 'pet.desktop';
const BREAK = 'reminder.break';
export const MAX_PETS = 10;
const REMINDER_CHOICES = ['interval', 'duration', 'intensity', 'focus_length', 'focus_break'];

const running = (id) => {
  const v = findModuleView(id);
  return v && v.enabled === true && v.status?.kind === 'running' ? v : null;
};

// The pets' form list as the choice holds it: split at ",", trimmed, empty
// parts dropped, the first ten; nothing left reads as the default form.
export function readPets(value, fallback) {
  const list = String(value ?? '')
    .split(',')
    .map((s) => s.trim())
    .filter((s) => s !== '')
    .slice(0, MAX_PETS);
  return list.length > 0 ? list : [fallback];
}

// A package's or store item's name in the page language, else its primary
// subtag, else English, else its first entry, else its id.
export function displayName(item) {
  const names = item?.name && typeof item.name === 'object' ? item.name : {};
  const lang = currentLanguage();
  const primary = lang.split('-')[0];
  for (const key of [lang, primary, 'en']) {
    if (typeof names[key] === 'string' && names[key] !== '') return names[key];
  }
  const first = Object.values(names).find((v) => typeof v === 'string' && v !== '');
  return first ?? item?.id ?? '';
}

// "m:ss" of a number of seconds (rounded).
export function clockText(seconds) {
  const s = Math.round(Math.max(0, Number(seconds) || 0));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

export function petPage(section, context = {}) {
  const state = {
    pane: 'my',
    drawers: new Set(),
    status: null,
    timer: null,
    visible: false,
    imported: [],
    note: null,
    importing: false,
    store: null,
    storeError: null,
    downloading: new Set(),
    downloadErrors: new Map(),
  };
  let statusLine = null;
  let focusButton = null;
  let idleNote = null;

  const petView = () => findModuleView(PET);
  const formChoice = () => petView()?.manifest?.choices?.find((c) => c.id === 'form');
  const defaultForm = () => formChoice()?.options?.[0]?.value ?? 'tabby';
  const currentPets = () => {
    const v = petView();
    const choice = formChoice();
    return readPets(v?.choices?.form ?? choice?.default, defaultForm());
  };

  const formEntries = () => {
    const builtin = (formChoice()?.options ?? []).map((o) => ({
      id: o.value,
      label: translateKey(o.label_key),
      image: o.image,
      imported: null,
    }));
    const imported = state.imported.map((item) => ({ id: item.id, label: displayName(item), image: item.thumb, imported: item }));
    return [...builtin, ...imported];
  };

  // ---- changes to the desktop list ----

  const storePets = async (list) => {
    let pets = list.filter((id) => typeof id === 'string' && id !== '').slice(0, MAX_PETS);
    if (pets.length === 0) pets = [defaultForm()];
    try {
      applyModuleView(await commands.setModuleChoice(PET, 'form', pets.join(',')));
    } catch (err) {
      reportModuleError(err);
    }
    render();
  };
  const addPet = (id) => {
    const pets = currentPets();
    if (pets.length >= MAX_PETS) return;
    storePets([...pets, id]);
  };
  const removeAt = (index) => {
    const pets = currentPets();
    if (pets.length <= 1) return;
    storePets(pets.filter((_, i) => i !== index));
  };
  const removeOne = (id) => {
    const pets = currentPets();
    if (pets.length <= 1) return;
    const at = pets.lastIndexOf(id);
    if (at >= 0) storePets(pets.filter((_, i) => i !== at));
  };

  // ---- imports, downloads and opened packages ----

  const loadImported = async () => {
    try {
      const reply = await commands.moduleCall(PET, 'forms');
      state.imported = Array.isArray(reply?.imported) ? reply.imported : [];
    } catch {
      state.imported = [];
    }
    render();
  };

  const endImport = (note) => {
    state.importing = false;
    state.note = note;
    render();
  };

  const welcome = async (item) => {
    await loadImported();
    const pets = currentPets();
    if (pets.length >= MAX_PETS) pets[MAX_PETS - 1] = item.id;
    else pets.push(item.id);
    await storePets(pets);
    endImport({ text: translateKey('mibo.imported', { name: displayName(item) }), error: false });
  };

  const loadStore = async (refresh = false) => {
    if (!running(PET)) return;
    try {
      await commands.moduleCall(PET, 'store', { refresh });
    } catch (err) {
      state.storeError = toMessage(err);
      render();
    }
  };

  const takeOpened = async () => {
    const opened = await commands.takeOpenedMibo().catch(() => null);
    if (!opened) return;
    const list = await commands.listModules().catch(() => []);
    const pet = (Array.isArray(list) ? list : []).find((v) => v?.manifest?.id === PET);
    if (pet) applyModuleView(pet);
    await loadImported();
    state.pane = 'my';
    if (opened.mibo) endImport({ text: translateKey('mibo.imported', { name: displayName(opened.mibo) }), error: false });
    else endImport({ text: translateError(toMessage(opened.error)), error: true });
    loadStore();
  };

  const startImport = async () => {
    state.importing = true;
    state.note = null;
    render();
    try {
      await commands.moduleCall(PET, 'import', { kind: translateKey('mibo.import_kind') });
    } catch (err) {
      endImport({ text: translateError(toMessage(err)), error: true });
    }
  };

  const removePackage = async (item) => {
    const name = displayName(item);
    const label = translateKey('mibo.remove', { name });
    const ok = await confirmDialog(label, translateKey('mibo.remove_confirm', { name }), label);
    if (!ok) return;
    const left = currentPets().filter((id) => id !== item.id);
    await storePets(left);
    try {
      await commands.moduleCall(PET, 'remove', { id: item.id });
    } catch (err) {
      reportModuleError(err);
    }
    state.note = null;
    await loadImported();
    loadStore();
  };

  const download = async (id) => {
    state.downloading.add(id);
    state.downloadErrors.delete(id);
    render();
    try {
      await commands.moduleCall(PET, 'download', { id });
    } catch (err) {
      state.downloading.delete(id);
      state.downloadErrors.set(id, toMessage(err));
      render();
    }
  };

  const ready = onModuleEvent(PET, (name, payload) => {
    if (name === 'imported' && payload?.mibo) welcome(payload.mibo);
    else if (name === 'import_failed' && payload?.error) endImport({ text: translateError(toMessage(payload.error)), error: true });
    else if (name === 'import_cancelled') endImport(null);
    else if (name === 'store' && Array.isArray(payload?.mibos)) {
      state.store = payload.mibos;
      state.storeError = null;
      render();
    } else if (name === 'store_failed' && payload?.error) {
      state.storeError = toMessage(payload.error);
      render();
    } else if (name === 'downloaded' && payload?.mibo) {
      state.downloading.delete(payload.mibo.id);
      welcome(payload.mibo).then(() => loadStore());
    } else if (name === 'download_failed' && typeof payload?.id === 'string') {
      state.downloading.delete(payload.id);
      if (payload.error) state.downloadErrors.set(payload.id, toMessage(payload.error));
      render();
    }
  }).catch(() => {});

  // ---- drawing ----

  const squadBar = (view) => {
    const pets = currentPets();
    const entries = formEntries();
    const sizeChoice = view.manifest.choices?.find((c) => c.id === 'size');
    const parts = [
      el(
        'div',
        { class: 'squad-head' },
        el('h2', { text: translateKey('mibo.desktop_squad') }),
        el('span', { class: 'muted squad-count', text: translateKey('mibo.desktop_count', { count: pets.length, max: MAX_PETS }) }),
      ),
    ];
    if (sizeChoice) {
      const current = view.choices?.size ?? sizeChoice.default;
      const group = el(
        'div',
        { class: 'segmented small size-choice', role: 'radiogroup', 'aria-label': translateKey(sizeChoice.label_key) },
        (sizeChoice.options ?? []).map((o) =>
          el('button', {
            type: 'button',
            role: 'radio',
            'aria-checked': o.value === current ? 'true' : 'false',
            title: translateKey(o.label_key),
            text: { small: 'S', medium: 'M', large: 'L', xlarge: 'XL' }[o.value] ?? translateKey(o.label_key),
            dataset: { value: o.value },
            on: {
              click: async () => {
                try {
                  applyModuleView(await commands.setModuleChoice(PET, 'size', o.value));
                } catch (err) {
                  reportModuleError(err);
                }
                render();
              },
            },
          }),
        ),
      );
      parts.push(el('div', { class: 'size-row' }, el('span', { class: 'choice-label', text: translateKey(sizeChoice.label_key) }), group));
    }
    parts.push(
      el(
        'div',
        { class: 'import-row' },
        button(translateKey('mibo.import'), { class: 'btn small import-button', disabled: state.importing, onClick: startImport }),
        infoButton(translateKey('mibo.import_hint')),
      ),
    );
    parts.push(
      el(
        'div',
        { class: 'squad-chips' },
        pets.map((id, index) => {
          const entry = entries.find((e) => e.id === id);
          return el(
            'span',
            { class: 'squad-chip', dataset: { form: id } },
            entry?.image ? el('img', { src: entry.image, alt: '', width: '24', height: '17' }) : null,
            el('span', { text: entry?.label ?? id }),
            pets.length > 1
              ? el('button', {
                  type: 'button',
                  class: 'chip-remove',
                  title: translateKey('mibo.remove_from_desktop'),
                  'aria-label': translateKey('mibo.remove_from_desktop'),
                  text: '×',
                  on: { click: () => removeAt(index) },
                })
              : null,
          );
        }),
      ),
    );
    return el('div', { class: 'squad-bar' }, parts);
  };

  const formPicker = () => {
    const pets = currentPets();
    const full = pets.length >= MAX_PETS;
    const fullText = translateKey('mibo.desktop_full', { max: MAX_PETS });
    return el(
      'div',
      { class: 'form-picker' },
      formEntries().map((entry) => {
        const n = pets.filter((id) => id === entry.id).length;
        const controls =
          n === 0
            ? button(full ? fullText : translateKey('mibo.add_to_desktop'), {
                kind: 'primary',
                class: 'btn primary add-form',
                disabled: full,
                onClick: () => addPet(entry.id),
              })
            : el(
                'div',
                { class: 'stepper' },
                el('button', {
                  type: 'button',
                  class: 'btn step-minus',
                  text: '−',
                  title: translateKey('mibo.remove_from_desktop'),
                  disabled: pets.length <= 1,
                  on: { click: () => removeOne(entry.id) },
                }),
                el('span', { class: 'step-count', text: String(n) }),
                el('button', {
                  type: 'button',
                  class: 'btn step-plus',
                  text: '+',
                  title: full ? fullText : translateKey('mibo.add_to_desktop'),
                  disabled: full,
                  on: { click: () => addPet(entry.id) },
                }),
              );
        return el(
          'div',
          { class: n > 0 ? 'card form-card on-desktop' : 'card form-card', dataset: { form: entry.id } },
          n > 0 ? el('span', { class: 'form-badge', text: `×${n}` }) : null,
          entry.image ? el('img', { src: entry.image, alt: '', width: '96', height: '68' }) : null,
          el('strong', { class: 'form-label', text: entry.label }),
          controls,
          entry.imported
            ? el('button', {
                type: 'button',
                class: 'link-button danger remove-file',
                text: translateKey('mibo.remove_file'),
                on: { click: () => removePackage(entry.imported) },
              })
            : null,
        );
      }),
    );
  };

  const drawer = (id, titleKey, switches) => {
    const total = switches.length;
    if (total === 0) return null;
    const countOn = () => switches.filter((s) => s.root.querySelector('input')?.checked).length;
    const counter = el('span', { class: 'muted small drawer-count' });
    const recount = () => {
      counter.textContent = translateKey('mibo.drawer_on', { on: countOn(), total });
    };
    const details = el(
      'details',
      { class: 'drawer', dataset: { drawer: id }, open: state.drawers.has(id) },
      el('summary', {}, el('span', { class: 'drawer-title', text: translateKey(titleKey) }), counter),
      switches.map((s) => s.node),
    );
    details.addEventListener('toggle', () => {
      if (details.open) state.drawers.add(id);
      else state.drawers.delete(id);
    });
    details.addEventListener('change', recount);
    recount();
    return details;
  };

  const petSection = (view) => {
    const parts = [];
    const toggles = view.manifest.toggles ?? [];
    const switchOf = (v, t) => {
      const root = toggleControl(v, t);
      return { root, node: root };
    };
    if (context.mode?.() === 'pro') {
      const inPro = toggles.find((t) => t.id === 'in_pro');
      if (inPro) parts.push(el('div', { class: 'note-box pro-note' }, el('p', { text: translateKey('mibo.pro_note') }), toggleControl(view, inPro)));
    }
    if (formChoice()) {
      parts.push(squadBar(view));
      if (state.note) parts.push(el('p', { class: state.note.error ? 'small error-text import-note' : 'small import-note', text: state.note.text }));
      parts.push(el('p', { class: 'small muted', text: translateKey('mibo.drag_tip', { max: MAX_PETS }) }));
      parts.push(formPicker());
    }
    const behaviour = toggles.filter((t) => t.id !== 'in_pro' && !t.id.startsWith('map_')).map((t) => switchOf(view, t));
    const moods = toggles.filter((t) => t.id.startsWith('map_')).map((t) => switchOf(view, t));
    const alerts = moduleViews
      .filter((v) => v.manifest?.id !== PET && v.enabled === true && v.status?.kind !== 'unsupported')
      .flatMap((v) => (v.manifest.toggles ?? []).filter((t) => t.id === 'pet_alert').map((t) => switchOf(v, t)));
    const moodNodes = [...moods];
    if (alerts.length > 0) {
      if (moods.length > 0) moodNodes.push({ node: el('hr', { class: 'divider' }), root: el('span') });
      moodNodes.push({ node: el('p', { class: 'small muted subheading', text: translateKey('mibo.head_alerts') }), root: el('span') });
      moodNodes.push(...alerts);
    }
    const moodSwitches = [...moods, ...alerts];
    parts.push(drawer('behavior', 'mibo.drawer_behavior', behaviour));
    const moodDrawer = drawer('moods', 'mibo.drawer_moods', moodSwitches);
    if (moodDrawer) {
      // The drawer counts only its switches; the divider and heading go between.
      moodDrawer.replaceChildren(moodDrawer.firstChild, ...moodNodes.map((n) => n.node));
    }
    parts.push(moodDrawer);
    return el('div', { class: 'pet-section' }, parts);
  };

  const storeSection = () => {
    const parts = [
      el('h2', { text: translateKey('mibo.store') }),
      el('p', { class: 'muted', text: translateKey('mibo.store_text') }),
      el('button', {
        type: 'button',
        class: 'link-button store-link',
        text: translateKey('mibo.store_link'),
        on: { click: () => commands.openWebsite(websiteUrl('mibos')).catch(reportModuleError) },
      }),
    ];
    if (running(PET)) {
      const pets = currentPets();
      const full = pets.length >= MAX_PETS;
      if (!state.store && state.storeError) {
        parts.push(
          el(
            'div',
            { class: 'store-failed' },
            el('p', { class: 'error-text', text: translateKey('mibo.store_failed') }),
            el('p', { class: 'muted small', text: translateError(state.storeError) }),
            button(translateKey('mibo.store_retry'), {
              class: 'btn store-retry',
              onClick: () => {
                state.storeError = null;
                render();
                loadStore(true);
              },
            }),
          ),
        );
      } else if (!state.store) {
        parts.push(el('p', { class: 'muted store-loading', text: translateKey('mibo.store_loading') }));
      } else if (state.store.length === 0) {
        parts.push(el('p', { class: 'muted store-empty', text: translateKey('mibo.store_empty') }));
      } else {
        parts.push(
          el(
            'div',
            { class: 'store-grid' },
            state.store.map((item) => {
              let action;
              if (state.downloading.has(item.id)) {
                action = button(translateKey('mibo.store_downloading'), { disabled: true });
              } else if (item.state === 'here') {
                action = full
                  ? button(translateKey('mibo.desktop_full', { max: MAX_PETS }), { disabled: true })
                  : button(translateKey('mibo.add_to_desktop'), { onClick: () => addPet(item.id) });
              } else {
                action = button(translateKey(item.state === 'update' ? 'mibo.store_update' : 'mibo.store_download'), {
                  kind: 'primary',
                  onClick: () => download(item.id),
                });
              }
              const error = state.downloadErrors.get(item.id);
              return el(
                'div',
                { class: 'card store-card', dataset: { id: item.id, state: item.state } },
                item.preview ? el('img', { src: item.preview, alt: '', height: '72' }) : null,
                el('strong', { text: displayName(item) }),
                el('span', { class: 'muted small store-size', text: formatSize(item.bytes, currentLanguage()) }),
                action,
                error ? el('p', { class: 'small error-text download-error', text: translateError(error) }) : null,
              );
            }),
          ),
        );
      }
    }
    if (context.macStore !== true) {
      parts.push(
        el(
          'div',
          { class: 'note-box custom-box' },
          el('h3', { text: translateKey('mibo.custom_title') }),
          el('p', { class: 'muted', text: translateKey('mibo.custom_text') }),
          button(translateKey('mibo.custom_link'), {
            onClick: () => commands.openWebsite(websiteUrl('custom')).catch(reportModuleError),
          }),
        ),
      );
    }
    return el('div', { class: 'store-section' }, parts);
  };

  const paintStatus = () => {
    if (!statusLine || !focusButton) return;
    const s = state.status;
    const focusing = typeof s?.focus_left_seconds === 'number';
    setLabel(focusButton, translateKey(focusing ? 'mibo.stop_focus' : 'module.reminder.start_focus'));
    focusButton.disabled = s?.on_break === true;
    let line = '';
    if (s) {
      if (s.on_break === true) line = translateKey('mibo.on_break');
      else if (focusing) line = translateKey('mibo.focus_left', { time: clockText(s.focus_left_seconds) });
      else {
        line = translateKey('mibo.next_break', {
          sat: Math.floor((Number(s.sitting_seconds) || 0) / 60),
          next: Math.ceil((Number(s.next_break_in_seconds) || 0) / 60),
        });
      }
    }
    statusLine.textContent = line;
    // Where the desktop does not say when the user is away, the sitting time
    // above counts time away too: say so rather than let it look wrong.
    if (idleNote) idleNote.hidden = s?.idle_seen !== false;
  };

  const poll = async () => {
    if (!running(BREAK)) return;
    try {
      state.status = await commands.moduleCall(BREAK, 'status');
    } catch {
      state.status = null;
    }
    paintStatus();
  };

  const breakSection = (view) => {
    statusLine = el('p', { class: 'focus-status' });
    idleNote = el('p', { class: 'small muted idle-unseen', text: translateKey('module.reminder.idle_unseen') });
    idleNote.hidden = true;
    focusButton = button('', {
      kind: 'primary',
      class: 'btn primary focus-button',
      onClick: async () => {
        const focusing = typeof state.status?.focus_left_seconds === 'number';
        try {
          await commands.moduleCall(BREAK, focusing ? 'stop_focus' : 'start_focus');
        } catch (err) {
          reportModuleError(err);
        }
        poll();
      },
    });
    const choices = REMINDER_CHOICES.map((id) => view.manifest.choices?.find((c) => c.id === id))
      .filter(Boolean)
      .map((c) => choiceControl(view, c));
    const actionsBox = el('div', { class: 'reminder-actions' });
    for (const action of (view.manifest.actions ?? []).filter((a) => a.id !== 'start_focus')) {
      actionsBox.append(actionButton(view, action, actionsBox));
    }
    const out = el(
      'div',
      { class: 'break-section' },
      el('h2', { text: translateKey('module.reminder.name') }),
      el('div', { class: 'note-box focus-box' }, statusLine, focusButton, idleNote),
      el('div', { class: 'reminder-choices no-top-border' }, choices),
      actionsBox.childElementCount > 0 ? actionsBox : null,
    );
    paintStatus();
    return out;
  };

  const panes = () => {
    const out = [];
    if (running(PET)) out.push('my');
    out.push('hall');
    if (running(BREAK)) out.push('breaks');
    return out;
  };

  const render = () => {
    const list = panes();
    if (!list.includes(state.pane)) state.pane = list[0];
    statusLine = null;
    focusButton = null;
    idleNote = null;
    const parts = [];
    if (list.length > 1) {
      const tabs = el(
        'div',
        { class: 'segmented pet-panes', role: 'tablist' },
        list.map((p) =>
          el('button', {
            type: 'button',
            role: 'tab',
            id: `pet-pane-${p}`,
            'aria-selected': p === state.pane ? 'true' : 'false',
            text: translateKey(`mibo.tab_${p}`),
            on: {
              click: () => {
                if (state.pane === p) return;
                state.pane = p;
                render();
              },
            },
          }),
        ),
      );
      arrowKeys(tabs, '[role="tab"]', { select: true });
      parts.push(tabs);
    }
    if (state.pane === 'my') parts.push(petSection(running(PET)));
    else if (state.pane === 'breaks') parts.push(breakSection(running(BREAK)));
    else parts.push(storeSection());
    fill(section, parts);
  };

  const show = () => {
    render();
    loadImported();
    loadStore();
    takeOpened();
    poll();
    clearInterval(state.timer);
    state.timer = setInterval(poll, 1000);
  };
  const hide = () => {
    clearInterval(state.timer);
    state.timer = null;
  };

  return {
    name: 'mibo',
    ready,
    start: async () => {},
    render,
    show,
    reload: show,
    shown: () => {
      // Brought up again while current (an opened package navigates here):
      // its outcome still has to be taken.
      if (state.visible) {
        takeOpened();
        return;
      }
      state.visible = true;
      show();
    },
    hidden: () => {
      state.visible = false;
      hide();
    },
    setMode: () => render(),
    setToggles: () => {},
  };
}
