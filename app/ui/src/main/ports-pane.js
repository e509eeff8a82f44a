// The ports pane: who listens on which port, who can reach it, and ending a
// process of one's own. The list reloads every time the pane is selected.

import { commands, toMessage, translateError, translateKey } from '../frame/i18n.js';
import { el, fill, button, switchControl } from './dom.js';
import { confirmDialog, infoButton, showToast } from './pieces.js';

const MODULE = 'network.ports';
// How long a process gets to go before the list is read again.
const END_WAIT_MS = 1500;
const FORCE_WAIT_MS = 800;

const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The rows of a "table" reply (ports and connections), each with its
// process's record as `info` again: the reply sends each record once, beside
// the rows, and the rows name it by pid.
export function tableRows(reply) {
  const rows = Array.isArray(reply?.rows) ? reply.rows : [];
  const records = new Map();
  for (const record of Array.isArray(reply?.processes) ? reply.processes : []) records.set(record?.pid, record);
  for (const row of rows) row.info = (row.pid != null && records.get(row.pid)) || null;
  return rows;
}

// The name shown for a row's process (ports and connections).
export function processName(row) {
  return row.info?.name || row.process || translateKey('ports.unknown_process');
}

export function portsPane(section, { details }) {
  const state = { rows: [], error: null, query: '', showUdp: false, loading: false };
  let list = null;
  let search = null;

  const canEnd = (row) => row.mine === true && row.info && row.info.started > 0;

  const shownRows = () => {
    const q = state.query.trim().toLowerCase();
    return state.rows.filter((row) => {
      if (row.protocol === 'udp' && !state.showUdp) return false;
      if (!q) return true;
      return (
        String(row.port).includes(q) ||
        processName(row).toLowerCase().includes(q) ||
        (row.pid != null && String(row.pid).includes(q))
      );
    });
  };

  const rowView = (row) => {
    const name = processName(row);
    const where = row.address === '*' ? translateKey('ports.all_interfaces') : row.address;
    const path = details() && row.info?.path ? ` · ${row.info.path}` : '';
    return el(
      'li',
      { class: 'port-row', dataset: { port: String(row.port), pid: row.pid == null ? '' : String(row.pid) } },
      el('span', { class: 'port-number', text: String(row.port) }),
      el(
        'div',
        { class: 'port-main' },
        el(
          'div',
          { class: 'port-head' },
          el('span', { class: 'port-name', text: name }),
          row.pid != null ? el('span', { class: 'muted', text: ` · PID ${row.pid}` }) : null,
          el('span', { class: 'tag', text: String(row.protocol).toUpperCase() }),
          row.exposed
            ? el('span', { class: 'tag warn', text: translateKey('ports.exposed') })
            : el('span', { class: 'tag', text: translateKey('ports.local') }),
        ),
        el('div', { class: 'port-where muted', text: `${where}${path}` }),
      ),
      canEnd(row)
        ? el('button', {
            type: 'button',
            class: 'link-button danger end-link',
            text: translateKey('ports.end'),
            on: { click: () => endProcess(row) },
          })
        : el('span', { class: 'muted not-yours', text: translateKey('ports.not_yours') }),
    );
  };

  const drawList = () => {
    if (!list) return;
    const rows = shownRows();
    if (rows.length === 0) {
      fill(list, el('p', { class: 'empty', text: translateKey(state.loading ? 'ports.loading' : 'ports.none') }));
      return;
    }
    fill(list, el('ul', { class: 'port-list' }, rows.map(rowView)));
  };

  const render = () => {
    const hadFocus = search && document.activeElement === search;
    search = el('input', {
      type: 'search',
      class: 'pane-search',
      placeholder: translateKey('ports.search'),
      'aria-label': translateKey('ports.search'),
      value: state.query,
    });
    search.addEventListener('input', () => {
      state.query = search.value;
      drawList();
    });
    const udp = switchControl(translateKey('ports.show_udp'), state.showUdp, {
      onChange: (on) => {
        state.showUdp = on;
        drawList();
      },
    });
    list = el('div', { class: 'pane-list' });
    fill(
      section,
      el(
        'div',
        { class: 'pane-toolbar' },
        search,
        udp.root,
        button(translateKey('ports.refresh'), { onClick: () => load(), disabled: state.loading, class: 'btn refresh' }),
        infoButton(translateKey('ports.intro')),
      ),
      state.error ? el('p', { class: 'error-text', text: translateError(state.error) }) : null,
      list,
    );
    drawList();
    // Typing goes on across a reload.
    if (hadFocus || state.query !== '') {
      search.focus();
      search.setSelectionRange(search.value.length, search.value.length);
    }
  };

  // Reads the list; true when it was read.
  const load = async () => {
    state.loading = true;
    render();
    let ok = true;
    try {
      state.rows = tableRows(await commands.moduleCall(MODULE, 'table'));
      state.error = null;
    } catch (err) {
      state.error = toMessage(err);
      ok = false;
    }
    state.loading = false;
    render();
    return ok;
  };

  const stillThere = (pid, started) => state.rows.some((r) => r.pid === pid && r.info?.started === started);

  async function endProcess(row) {
    const name = processName(row);
    const { pid } = row;
    const started = row.info.started;
    const ports = [...new Set(state.rows.filter((r) => r.pid === pid).map((r) => r.port))].join(', ');
    const agreed = await confirmDialog(
      translateKey('ports.end_title', { name, pid }),
      translateKey('ports.end_body', { ports }),
      translateKey('ports.end'),
    );
    if (!agreed) return;
    // Ended only when the list no longer shows it; a list that could not be
    // read says nothing either way, so it offers no force.
    const settle = async () => {
      if (!(await load())) {
        showToast(translateError(state.error), true);
        return 'unknown';
      }
      return stillThere(pid, started) ? 'running' : 'gone';
    };
    try {
      await commands.moduleCall(MODULE, 'end', { pid, started });
      await wait(END_WAIT_MS);
      const first = await settle();
      if (first === 'gone') showToast(translateKey('ports.ended', { name }));
      if (first !== 'running') return;
      const force = await confirmDialog(
        translateKey('ports.force_title', { name }),
        translateKey('ports.force_body'),
        translateKey('ports.force'),
      );
      if (!force) return;
      await commands.moduleCall(MODULE, 'end', { pid, started, force: true });
      await wait(FORCE_WAIT_MS);
      const second = await settle();
      if (second === 'gone') showToast(translateKey('ports.ended', { name }));
      if (second === 'running') {
        showToast(
          translateKey('error.ports.end_failed', { name, detail: translateKey('ports.still_running') }),
          true,
        );
      }
    } catch (err) {
      showToast(translateError(toMessage(err)), true);
      await load();
    }
  }

  return {
    name: 'ports',
    ready: Promise.resolve(),
    start: load,
    render,
    show: load,
    reload: load,
    shown: () => {},
    hidden: () => {},
    setMode: () => render(),
    setToggles: () => {},
  };
}
