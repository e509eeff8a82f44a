// The disk tab's two file sections: the largest files of the last scan, with
// the system's own files kept apart and a filter by type, and the duplicate
// finder with its groups of identical files.

import { commands, currentLanguage, toMessage, translateError, translateKey } from '../frame/i18n.js';
import { formatDate, formatNumber, formatSize } from '../frame/format.js';
import { el, arrowKeys, button } from '../main/dom.js';
import { infoButton } from '../main/pieces.js';
import { largeFileView, splitPath } from './logic.js';

const call = (method, args) => commands.moduleCall('disk.usage', method, args);
const size = (n) => formatSize(n, currentLanguage());
const count = (n) => formatNumber(Number.isFinite(n) ? n : 0, currentLanguage());

const IDLE = { state: 'idle' };
const startProgress = () => ({ stage: 'sampling', files_done: 0, files_total: 0, bytes_done: 0, bytes_total: 0 });

export function progressText(p) {
  if (p?.stage === 'sampling') return translateKey('files.dup_sampling', { done: count(p.files_done), total: count(p.files_total) });
  return translateKey('files.dup_hashing', { done: size(p?.bytes_done), total: size(p?.bytes_total) });
}

// actions: locate, reveal, trash (each with a file), platformKey; redraw:
// draws the disk view again.
export class FileLists {
  constructor({ locate, reveal, trash, platformKey, redraw }) {
    this.actions = { locate, reveal, trash, platformKey };
    this.redraw = redraw;
    this.large = [];
    this.filter = 'all';
    this.systemOpen = false;
    this.dups = IDLE;
    this.error = null;
    this.progressLine = null;
    this.seq = 0;
    this.stops = 0;
    // After the user stopped the search, late progress events of that run are
    // not allowed to bring the "searching" state back.
    this.cancelled = false;
  }

  async load() {
    const seq = ++this.seq;
    const stops = this.stops;
    try {
      const [large, dups] = await Promise.all([call('large_files'), call('duplicates')]);
      if (seq !== this.seq) return;
      this.large = Array.isArray(large) ? large : [];
      // A stop pressed while this load was under way wins over its reply.
      if (stops === this.stops) {
        this.dups = dups && typeof dups === 'object' && dups.state ? dups : IDLE;
        if (this.dups.state === 'searching') {
          this.dups = { state: 'searching', progress: { ...startProgress(), ...(this.dups.progress ?? {}) } };
        }
        this.cancelled = false;
      }
      this.error = null;
    } catch (err) {
      if (seq !== this.seq) return;
      this.error = toMessage(err);
    }
  }

  onProgress(payload) {
    if (this.cancelled || !payload || typeof payload !== 'object') return;
    this.dups = { state: 'searching', progress: { ...startProgress(), ...payload } };
    if (this.progressLine?.isConnected) this.progressLine.textContent = progressText(this.dups.progress);
    else this.redraw();
  }

  async onFinished() {
    await this.load();
    this.redraw();
  }

  async start() {
    try {
      await call('find_duplicates');
      this.cancelled = false;
      this.dups = { state: 'searching', progress: startProgress() };
    } catch (err) {
      this.error = toMessage(err);
    }
    this.redraw();
  }

  async cancel() {
    this.stops += 1;
    try {
      await call('cancel_duplicates');
      this.cancelled = true;
    } catch {
      // the page shows "idle" anyway
    }
    this.dups = IDLE;
    this.redraw();
  }

  // ---- drawing -------------------------------------------------------------------

  errorLine() {
    return this.error ? el('p', { class: 'error-text files-error', role: 'alert', text: translateError(this.error) }) : null;
  }

  row(file) {
    const { name, folder } = splitPath(file.path);
    const { locate, reveal, trash, platformKey } = this.actions;
    const date = formatDate(file.modified, currentLanguage());
    const notes = [];
    if (file.shares_storage) notes.push(el('p', { class: 'file-note muted', text: translateKey('files.shares_storage') }));
    if (file.system) notes.push(el('p', { class: 'file-note muted', text: translateKey(`files.system.${file.system}`) }));
    return el(
      'li',
      { class: 'file-row', tabindex: '0', dataset: { id: String(file.id) } },
      el(
        'div',
        { class: 'file-main' },
        el('span', { class: 'file-name', text: name, title: String(file.path ?? '') }),
        el('span', { class: 'file-size', text: size(file.size) }),
      ),
      el('p', { class: 'file-meta muted', text: `${folder}${folder ? ' · ' : ''}${date}` }),
      el(
        'div',
        { class: 'row-actions' },
        button(translateKey('files.show_in_map'), { kind: 'link-action', onClick: () => locate(file) }),
        button(translateKey(platformKey('disk.reveal')), { kind: 'link-action', onClick: () => reveal(file) }),
        file.protected
          ? null
          : button(translateKey(platformKey('disk.trash')), {
              kind: 'link-action danger',
              onClick: () => trash({ id: file.id, name, size: file.size }),
            }),
      ),
      notes,
    );
  }

  renderLarge() {
    const view = largeFileView(this.large, this.filter);
    this.filter = view.filter;
    const parts = [this.errorLine()];
    if (view.system.length > 0) {
      const details = el(
        'details',
        { class: 'file-group system-files', open: this.systemOpen },
        el('summary', { text: translateKey('files.system_group', { count: view.system.length, size: size(view.systemSize) }) }),
        el('p', { class: 'muted file-note', text: translateKey('files.system_note') }),
        el('ul', { class: 'file-list' }, view.system.map((f) => this.row(f))),
      );
      details.addEventListener('toggle', () => {
        this.systemOpen = details.open;
      });
      parts.push(details);
    }
    if (view.types.length > 1) {
      const chip = (type, text) =>
        el('button', {
          type: 'button',
          role: 'radio',
          class: 'type-chip',
          'aria-checked': view.filter === type ? 'true' : 'false',
          dataset: { type },
          text,
          on: {
            click: () => {
              this.filter = type;
              this.redraw();
            },
          },
        });
      const row = el(
        'div',
        { class: 'type-chips', role: 'radiogroup' },
        chip('all', translateKey('files.type_all', { count: view.user.length })),
        view.types.map((t) => chip(t.type, `${translateKey(`map.type.${t.type}`)} · ${size(t.size)}`)),
      );
      arrowKeys(row, '[role="radio"]', { select: true });
      parts.push(row);
    }
    parts.push(
      el('p', { class: 'muted large-hint', text: translateKey('files.large_hint', { count: view.shown.length }) }),
      el('ul', { class: 'file-list large-files' }, view.shown.map((f) => this.row(f))),
    );
    return el('div', { class: 'file-section large-section' }, parts);
  }

  renderDuplicates() {
    const d = this.dups;
    const parts = [this.errorLine()];
    this.progressLine = null;
    const scope = () => infoButton(translateKey('files.dup_scope'));
    if (d.state === 'searching') {
      this.progressLine = el('p', { class: 'muted dup-progress', role: 'status', text: progressText(d.progress) });
      parts.push(this.progressLine, el('div', { class: 'dup-buttons' }, button(translateKey('disk.cancel'), { onClick: () => this.cancel() })));
    } else if (d.state === 'done') {
      const groups = Array.isArray(d.groups) ? d.groups : [];
      const total = Number.isFinite(d.total_groups) ? d.total_groups : groups.length;
      if (total > 0) {
        const tip = `${translateKey('files.dup_no_pick')} ${translateKey('files.dup_scope')}`;
        parts.push(
          el(
            'p',
            { class: 'dup-headline' },
            el('span', { text: translateKey('files.dup_summary', { groups: total, wasted: size(d.total_wasted) }) }),
            ' ',
            infoButton(tip),
          ),
        );
      } else {
        parts.push(el('p', { class: 'dup-headline' }, el('span', { text: translateKey('files.dup_none') }), ' ', scope()));
      }
      for (const g of groups) {
        const files = Array.isArray(g?.files) ? g.files : [];
        parts.push(
          el(
            'section',
            { class: 'file-group dup-group' },
            el('h3', {
              class: 'muted dup-group-heading',
              text: translateKey('files.dup_group', { size: size(g.length), copies: files.length, wasted: size(g.wasted) }),
            }),
            el('ul', { class: 'file-list' }, files.map((f) => this.row(f))),
          ),
        );
      }
      if (groups.length < total) parts.push(el('p', { class: 'muted dup-more', text: translateKey('files.dup_more', { count: total - groups.length }) }));
      parts.push(el('div', { class: 'dup-buttons' }, button(translateKey('files.dup_again'), { onClick: () => this.start() })));
    } else {
      parts.push(
        el('p', { class: 'dup-intro', text: translateKey('files.dup_intro') }),
        el('div', { class: 'dup-buttons' }, button(translateKey('files.dup_start'), { kind: 'primary', onClick: () => this.start() }), scope()),
      );
    }
    return el('div', { class: 'file-section dup-section' }, parts);
  }
}
