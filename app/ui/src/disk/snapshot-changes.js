// How the scanned place changed since an earlier scan: a collapsible section
// above the rings that compares the current tree with a stored snapshot.

import { commands, currentLanguage, toMessage, translateError, translateKey } from '../frame/i18n.js';
import { formatSize } from '../frame/format.js';
import { el } from '../main/dom.js';
import { pathAsCrumbs, signedSize } from './logic.js';

const call = (method, args) => commands.moduleCall('disk.usage', method, args);

const size = (n) => formatSize(n, currentLanguage());
const when = (seconds) => {
  if (!Number.isFinite(seconds)) return '';
  try {
    return new Intl.DateTimeFormat(currentLanguage(), { dateStyle: 'medium', timeStyle: 'short' }).format(new Date(seconds * 1000));
  } catch {
    return new Date(seconds * 1000).toLocaleString();
  }
};

// open: opens a node in the disk view; rows: the row limit of each list;
// enabled: whether snapshots are switched on.
export class SnapshotChanges {
  constructor({ open, rows, enabled }) {
    this.openNode = open;
    this.rows = rows;
    this.enabled = enabled;
    this.snapshots = [];
    this.selected = null;
    this.comparison = null;
    this.error = null;
    this.isOpen = false;
    this.element = null;
    // Only the newest load or compare may apply its reply.
    this.seq = 0;
  }

  async load() {
    const seq = ++this.seq;
    this.comparison = null;
    this.error = null;
    try {
      const list = await call('snapshots');
      if (seq !== this.seq) return;
      this.snapshots = Array.isArray(list) ? list.filter((s) => s && s.id != null) : [];
    } catch (err) {
      if (seq !== this.seq) return;
      this.snapshots = [];
      this.selected = null;
      this.error = toMessage(err);
      return;
    }
    this.selected = this.snapshots[0]?.id ?? null;
    if (this.selected !== null) await this.compare(this.selected, seq);
  }

  async compare(id, seq = ++this.seq) {
    try {
      const reply = await call('compare', { snapshot: id });
      if (seq !== this.seq) return;
      this.comparison = reply && typeof reply === 'object' ? reply : null;
      this.error = null;
    } catch (err) {
      if (seq !== this.seq) return;
      this.comparison = null;
      this.error = toMessage(err);
    }
  }

  // The section, or null when it draws nothing.
  render() {
    if (this.snapshots.length === 0) {
      this.element = this.enabled() ? el('p', { class: 'muted changes-first', text: translateKey('changes.first_scan') }) : null;
      return this.element;
    }
    const c = this.comparison;
    const summary = c
      ? translateKey('changes.summary', {
          date: when(c.taken_at),
          change: signedSize((Number(c.total_after) || 0) - (Number(c.total_before) || 0), size),
        })
      : translateKey('changes.title');
    const list = el(
      'select',
      { class: 'changes-select', 'aria-label': translateKey('changes.compare_with') },
      this.snapshots.map((s) => el('option', { value: String(s.id), text: when(s.taken_at), selected: s.id === this.selected })),
    );
    list.addEventListener('change', async () => {
      const picked = this.snapshots.find((s) => String(s.id) === list.value);
      if (!picked) return;
      this.selected = picked.id;
      await this.compare(picked.id);
      this.redraw();
    });
    const grew = Array.isArray(c?.grew) ? c.grew : [];
    const shrank = Array.isArray(c?.shrank) ? c.shrank : [];
    const details = el(
      'details',
      { class: 'changes card', open: this.isOpen },
      el('summary', { class: 'changes-summary', text: summary }),
      el('div', { class: 'changes-compare' }, el('span', { class: 'muted', text: translateKey('changes.compare_with') }), list),
      this.error ? el('p', { class: 'error-text', text: translateError(this.error) }) : null,
      grew.length === 0 && shrank.length === 0
        ? el('p', { class: 'muted changes-none', text: translateKey('changes.none') })
        : [this.list('changes.grew', grew), this.list('changes.shrank', shrank)],
    );
    details.addEventListener('toggle', () => {
      this.isOpen = details.open;
    });
    this.element = details;
    return details;
  }

  list(key, items) {
    if (items.length === 0) return null;
    return el(
      'div',
      { class: 'changes-list' },
      el('h3', { class: 'changes-heading', text: translateKey(key) }),
      el('ul', {}, items.slice(0, this.rows()).map((item) => this.item(item))),
    );
  }

  item(item) {
    const text = pathAsCrumbs(item.path) || String(item.path ?? '');
    const change = (Number(item.after) || 0) - (Number(item.before) || 0);
    const label =
      item.node != null
        ? el('button', { type: 'button', class: 'link-button changes-path', text, on: { click: () => this.openNode(item.node) } })
        : el('span', { class: 'muted changes-path', text, title: translateKey('changes.gone') });
    return el(
      'li',
      { class: 'changes-item' },
      label,
      el('span', { class: change > 0 ? 'changes-delta up' : 'changes-delta down', text: signedSize(change, size) }),
    );
  }

  // A new comparison is drawn where the section stands, keeping the page.
  redraw() {
    const old = this.element;
    const next = this.render();
    if (old?.isConnected && next) old.replaceWith(next);
  }
}
