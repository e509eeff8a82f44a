// The connections pane: open connections grouped by program, largest groups
// first; with "live" on it reads them again every 3 seconds while visible.

import { commands, toMessage, translateError, translateKey } from '../frame/i18n.js';
import { el, fill, button, switchControl } from './dom.js';
import { showErrorBanner } from './pieces.js';
import { processName, tableRows } from './ports-pane.js';

const MODULE = 'network.connections';
const LIVE_MS = 3000;

const hasText = (key) => translateKey(key) !== key;

function remoteText(remote) {
  const address = String(remote?.address ?? '');
  return address.includes(':') ? `[${address}]:${remote.port}` : `${address}:${remote?.port}`;
}

// Groups by pid and name, in first-seen order, then largest first (a stable
// sort keeps equal sizes in that order).
export function groupConnections(rows) {
  const groups = new Map();
  for (const row of rows) {
    const name = processName(row);
    const id = `${row.pid ?? '?'}\u0000${name}`;
    let group = groups.get(id);
    if (!group) {
      group = { pid: row.pid ?? null, name, path: row.info?.path ?? null, rows: [] };
      groups.set(id, group);
    }
    group.rows.push(row);
  }
  return [...groups.values()].sort((a, b) => b.rows.length - a.rows.length);
}

export function connectionsPane(section, { details, live }) {
  const state = { rows: [], error: null, query: '', hideLocal: true, visible: false };
  let timer = null;
  let list = null;
  let errorSlot = null;
  let search = null;

  const shownRows = () => {
    const q = state.query.trim().toLowerCase();
    return state.rows.filter((row) => {
      if (state.hideLocal && row.scope === 'local') return false;
      if (!q) return true;
      return (
        processName(row).toLowerCase().includes(q) ||
        String(row.remote?.address ?? '').toLowerCase().includes(q) ||
        String(row.remote?.port) === q ||
        (row.pid != null && String(row.pid) === q)
      );
    });
  };

  // The socket table names a half-open connection as netstat does
  // ("SYN_RCVD"); its text lives under the longer name.
  const STATE_KEYS = { SYN_RCVD: 'SYN_RECEIVED' };

  const lineView = (row) => {
    const stateKey = row.state ? `connections.state.${STATE_KEYS[row.state] ?? row.state}` : null;
    return el(
      'li',
      { class: 'connection-line' },
      el('span', { class: 'connection-remote', text: remoteText(row.remote) }),
      el('span', { class: 'tag', text: String(row.protocol).toUpperCase() }),
      el('span', {
        class: row.scope === 'internet' ? 'tag accent' : 'tag',
        text: translateKey(`connections.scope.${row.scope}`),
      }),
      row.state ? el('span', { class: 'tag', text: hasText(stateKey) ? translateKey(stateKey) : row.state }) : null,
      details() ? el('span', { class: 'muted', text: translateKey('connections.local_port', { port: row.local?.port }) }) : null,
    );
  };

  const groupView = (group) =>
    el(
      'section',
      { class: 'connection-group' },
      el(
        'div',
        { class: 'connection-head' },
        el('span', { class: 'port-name', text: group.name }),
        group.pid != null ? el('span', { class: 'muted', text: ` · PID ${group.pid}` }) : null,
        el('span', { class: 'muted', text: ` · ${translateKey('connections.count', { count: group.rows.length })}` }),
      ),
      details() && group.path ? el('div', { class: 'muted small', text: group.path }) : null,
      el('ul', { class: 'connection-lines' }, group.rows.map(lineView)),
    );

  const drawList = () => {
    if (!list) return;
    fill(errorSlot, state.error ? el('p', { class: 'error-text', text: translateError(state.error) }) : null);
    const rows = shownRows();
    if (rows.length === 0) {
      fill(list, el('p', { class: 'empty', text: translateKey('connections.none') }));
      return;
    }
    fill(list, groupConnections(rows).map(groupView));
  };

  const schedule = () => {
    clearTimeout(timer);
    timer = null;
    if (!state.visible || live.get() !== true) return;
    timer = setTimeout(async () => {
      await load(true);
      schedule();
    }, LIVE_MS);
  };

  const render = () => {
    const hadFocus = search && document.activeElement === search;
    search = el('input', {
      type: 'search',
      class: 'pane-search',
      placeholder: translateKey('connections.search'),
      'aria-label': translateKey('connections.search'),
      value: state.query,
    });
    search.addEventListener('input', () => {
      state.query = search.value;
      drawList();
    });
    const hide = switchControl(translateKey('connections.hide_local'), state.hideLocal, {
      onChange: (on) => {
        state.hideLocal = on;
        drawList();
      },
    });
    const liveSwitch = switchControl(translateKey('connections.live'), live.get() === true, {
      onChange: async (on, input) => {
        try {
          await live.set(on);
        } catch (err) {
          input.checked = live.get() === true;
          showErrorBanner(err);
        }
        schedule();
      },
    });
    liveSwitch.input.classList.add('live-switch');
    errorSlot = el('div');
    list = el('div', { class: 'pane-list' });
    fill(
      section,
      el(
        'div',
        { class: 'pane-toolbar' },
        search,
        hide.root,
        liveSwitch.root,
        button(translateKey('ports.refresh'), { onClick: () => load(false), class: 'btn refresh' }),
      ),
      errorSlot,
      list,
    );
    drawList();
    if (hadFocus) search.focus();
  };

  // A quiet load redraws only the list. Loads may overlap; the later reply wins.
  async function load(quiet = false) {
    let rows = null;
    let error = null;
    try {
      rows = tableRows(await commands.moduleCall(MODULE, 'table'));
    } catch (err) {
      error = toMessage(err);
    }
    if (rows) {
      state.rows = rows;
      state.error = null;
    } else {
      state.error = error;
    }
    if (quiet && list && section.contains(list)) drawList();
    else render();
  }

  return {
    name: 'connections',
    ready: Promise.resolve(),
    start: () => load(false),
    render,
    show: () => load(false),
    reload: () => load(false),
    shown: () => {
      if (state.visible) return;
      state.visible = true;
      load(false);
      schedule();
    },
    hidden: () => {
      state.visible = false;
      clearTimeout(timer);
      timer = null;
    },
    setMode: () => render(),
    setToggles: () => {},
  };
}
