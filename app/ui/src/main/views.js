// The tab views, one per tab or security pane. A view without a pane of its
// own would show what its modules answer: each running module's name and
// description, and the reply of one read-only method as indented JSON (as
// text, never as markup).

import { commands, toMessage, translateError, translateKey } from '../frame/i18n.js';
import { el } from './dom.js';
import { findModuleView } from './module-list.js';
import { createSearchView } from './search-view.js';
import { createStartupPane } from './startup-pane.js';
import { createExtensionsPane } from './extensions-pane.js';
import { avmonitorPane } from './avmonitor-pane.js';
import { connectionsPane } from './connections-pane.js';
import { portsPane } from './ports-pane.js';
import { petPage } from './pet-page.js';
import { createDiskView } from '../disk/disk-view.js';

const MAX_SHOWN = 20000;

// view -> [module id, read-only method or null]
const PLAN = {
  ports: [['network.ports', 'list']],
  connections: [['network.connections', 'list']],
  avmonitor: [['privacy.camera_mic', 'status']],
  mibo: [
    ['pet.desktop', 'forms'],
    ['reminder.break', 'status'],
  ],
};

function describeReply(reply) {
  let text;
  try {
    text = JSON.stringify(reply ?? null, null, 2);
  } catch {
    text = String(reply);
  }
  return text.length > MAX_SHOWN ? `${text.slice(0, MAX_SHOWN)}\n…` : text;
}

function placeholderView(name) {
  const section = document.getElementById(`${name}-view`);
  const answers = new Map();
  let loaded = false;
  let visible = false;

  const render = () => {
    const cards = [];
    for (const [id, method] of PLAN[name]) {
      const view = findModuleView(id);
      if (!view || view.status?.kind !== 'running') continue;
      const card = el(
        'article',
        { class: 'card placeholder-card', dataset: { module: id } },
        el('h2', { class: 'card-title', text: translateKey(view.manifest.name_key) }),
        el('p', { class: 'muted', text: translateKey(view.manifest.description_key) }),
      );
      const answer = answers.get(id);
      if (method && answer) {
        card.append(
          answer.ok
            ? el('pre', { class: 'module-answer', text: describeReply(answer.value) })
            : el('p', { class: 'error-text', text: translateError(answer.error) }),
        );
      }
      cards.push(card);
    }
    section.replaceChildren(...cards);
  };

  const load = async () => {
    loaded = true;
    await Promise.all(
      PLAN[name].map(async ([id, method]) => {
        if (!method || findModuleView(id)?.status?.kind !== 'running') return;
        try {
          answers.set(id, { ok: true, value: await commands.moduleCall(id, method) });
        } catch (err) {
          answers.set(id, { ok: false, error: toMessage(err) });
        }
      }),
    );
    render();
  };

  return {
    name,
    ready: Promise.resolve(),
    start: load,
    render,
    show: () => (loaded ? render() : load()),
    reload: load,
    shown: () => {
      if (!visible) load();
      visible = true;
    },
    hidden: () => {
      visible = false;
    },
    setMode: () => {},
    setToggles: () => {},
  };
}

// Views that have their own pane; each takes its section and the frame's context.
const OWN = { ports: portsPane, connections: connectionsPane, avmonitor: avmonitorPane, mibo: petPage };

export function createViews(context = {}) {
  const views = {};
  for (const name of Object.keys(PLAN)) {
    views[name] = OWN[name] ? OWN[name](document.getElementById(`${name}-view`), context) : placeholderView(name);
  }
  const mode = typeof context.mode === 'function' ? context.mode() : context.mode;
  views.disk = createDiskView(document.getElementById('disk-view'), { mode });
  views.search = createSearchView(document.getElementById('search-view'));
  views.autostart = createStartupPane(context);
  views.extensions = createExtensionsPane(context);
  return views;
}
