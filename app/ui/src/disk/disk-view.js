// The disk tab: what to scan, the start screen with the disk's fill level, the
// scan's progress, and after a scan the rings, the blocks, the largest files
// and the duplicates, with the changes since an earlier scan above the rings.
// Everything shown comes from "disk.usage"; the page keeps only the last
// replies. Replies may come in any order: only the newest request of each
// kind is applied.

import { commands, currentLanguage, onModuleEvent, platformKey, toMessage, translateError, translateKey } from '../frame/i18n.js';
import { formatDate, formatNumber, formatPercent, formatSize } from '../frame/format.js';
import { el, arrowKeys, button, fill } from '../main/dom.js';
import { fastMode } from '../main/module-list.js';
import { confirmDialog, infoButton, removeToasts, showToast } from '../main/pieces.js';
import { drawSunburst, pointAt, TreemapView } from './charts.js';
import { FileLists } from './file-lists.js';
import { countUp, fillLevel, isolate, modeSettings, MOOD_COLOURS, otherUsedSpace } from './logic.js';
import { SnapshotChanges } from './snapshot-changes.js';
import { reducedMotion, startArt } from './start-art.js';

const MODULE = 'disk.usage';
const call = (method, args) => commands.moduleCall(MODULE, method, args);
const lang = () => currentLanguage();
const size = (n) => formatSize(Number.isFinite(n) ? n : 0, lang());
const count = (n) => formatNumber(Number.isFinite(n) ? n : 0, lang());

function toast(text, error = false) {
  removeToasts();
  showToast(text, error);
}

export function entryLabel(entry, items) {
  if (entry.kind === 'small_files') return translateKey('disk.small_files', { count: count(items ?? entry.items) });
  if (entry.kind === 'others') return translateKey('disk.others');
  if (entry.kind === 'other_space') return translateKey('disk.other_space');
  return String(entry.name ?? '');
}

export const targetLabel = (t) => (t?.label ? String(t.label) : translateKey(`disk.target.${t?.id}`));

export function createDiskView(section, { mode = 'companion' } = {}) {
  const s = {
    mode,
    target: 'startup_disk',
    targets: [],
    summary: null,
    progress: null,
    scanStart: 0,
    node: 0,
    chart: null,
    children: [],
    crumbs: [],
    hovered: null,
    zoom: null,
    pick: null,
    drawnChart: null,
    colours: new Map(),
    error: null,
    snapshotsEnabled: true,
    filesEnabled: true,
    section: modeSettings(mode).section,
    chosen: false,
    version: 0,
  };
  // Request counters: a reply is applied only when no newer request of its
  // kind was made meanwhile.
  const seq = { open: 0, load: 0, targets: 0 };
  // Item counts of "small_files" segments that have no list entry, by id.
  const smallCounts = new Map();
  const askedCounts = new Set();
  let progressLine = null;
  let centre = null;
  let hint = null;
  let chartEl = null;
  let chartPanel = null;
  let listPanel = null;
  let countTimer = 0;
  let started = false;
  // Scans end with a "finished" event, which reloads the view. A scan quick
  // enough to be done when its own start reloads the view is shown then; its
  // "finished" comes after, and reloading again would start the view afresh
  // (the map back at the folder shown, its selection gone) under a user who
  // may already be at work on it. finishes counts the events; finishesShown,
  // the ones still to come for scans already shown.
  let finishes = 0;
  let finishesShown = 0;

  const settings = () => modeSettings(s.mode);
  const currentTarget = () => s.targets.find((t) => t.id === s.target);
  // The module keeps the last finished scan even when its place is no longer
  // among the targets (a chosen folder deleted since, a disk taken out): that
  // tree describes nothing there now, so the view offers a new scan instead.
  const scanShown = () => {
    const sum = s.summary;
    if (sum?.state !== 'done') return false;
    return typeof sum.target !== 'string' || s.targets.length === 0 || s.targets.some((t) => t.id === sum.target);
  };

  // ---- parts made with the view -------------------------------------------------

  const changes = new SnapshotChanges({
    open: (node) => open(node),
    rows: () => settings().changeRows,
    enabled: () => s.snapshotsEnabled,
  });

  const files = new FileLists({
    locate: (file) => {
      treemap.locate(file.id);
      s.section = 'map';
      s.chosen = true;
      render();
    },
    reveal: (file) => reveal(file.id),
    trash: (file) => trash(file),
    platformKey,
    // Only the file sections show what the lists hold; redrawing the rings
    // or the blocks for a duplicate finder's progress would only reset them.
    redraw: () => {
      if (started && (s.section === 'large' || s.section === 'duplicates')) render();
    },
  });

  const treemap = new TreemapView({
    reveal: (item) => reveal(item.id),
    trash: (item) => trash(item),
    platformKey,
    moved: (node) => {
      s.node = node;
    },
    failed: (text) => toast(text, true),
  });

  // ---- loading --------------------------------------------------------------------

  async function loadTargets() {
    const n = ++seq.targets;
    const list = await call('targets');
    if (n !== seq.targets) return;
    s.targets = Array.isArray(list) ? list.filter((t) => t && typeof t.id === 'string') : [];
    if (s.targets.length > 0 && !currentTarget()) s.target = s.targets[0].id;
  }

  async function load() {
    fastMode.refresh();
    const n = ++seq.load;
    let summary;
    try {
      summary = await call('summary');
    } catch (err) {
      if (n !== seq.load) return;
      s.error = toMessage(err);
      render();
      return;
    }
    if (n !== seq.load) return;
    s.summary = summary && typeof summary === 'object' ? summary : null;
    if (scanShown()) {
      if (typeof s.summary.target === 'string') s.target = s.summary.target;
      await Promise.all([changes.load(), files.load()]);
      if (n !== seq.load) return;
      s.version += 1;
      smallCounts.clear();
      askedCounts.clear();
      await open(s.node);
      // A scan started elsewhere may have dropped the folder shown here.
      if (s.node !== 0 && s.error?.key === 'error.disk.unknown_node') await open(0);
      return;
    }
    render();
  }

  async function open(node, pick = null) {
    const n = ++seq.open;
    const from = chartEl?.querySelector(`.seg[data-id="${CSS.escape(String(node))}"]`) ?? null;
    const { depth, rows } = settings();
    let chart;
    let children;
    let crumbs;
    try {
      [chart, children, crumbs] = await Promise.all([
        call('sunburst', { node, depth }),
        call('children', { node, limit: rows }),
        call('breadcrumb', { node }),
      ]);
    } catch (err) {
      if (n !== seq.open) return;
      s.error = toMessage(err);
      render();
      return;
    }
    if (n !== seq.open) return;
    if (node !== s.node) {
      if (s.crumbs.some((c) => c.id === node)) s.zoom = { kind: 'out', id: s.node };
      else if (from) {
        s.zoom = {
          kind: 'in',
          a0: Number(from.dataset.a0 ?? from.getAttribute('data-a0')),
          a1: Number(from.dataset.a1 ?? from.getAttribute('data-a1')),
          level: Number(from.dataset.level ?? from.getAttribute('data-level')),
        };
      } else s.zoom = null;
    }
    s.pick = pick;
    s.node = node;
    s.chart = chart && typeof chart === 'object' ? chart : null;
    s.children = Array.isArray(children) ? children : [];
    s.crumbs = Array.isArray(crumbs) ? crumbs : [];
    s.hovered = null;
    s.error = null;
    render();
  }

  async function scan() {
    const t = currentTarget();
    if (t && t.granted === false) {
      askAccess(t);
      return;
    }
    s.node = 0;
    s.progress = null;
    s.scanStart = Date.now();
    // What was asked of the old tree no longer applies.
    seq.open += 1;
    const before = finishes;
    let error = null;
    try {
      await call('start_scan', { target: s.target });
    } catch (err) {
      error = toMessage(err);
    }
    s.error = error;
    // The module no longer has that place: the page's list of them is out of date.
    if (error?.key === 'error.disk.unknown_target') await loadTargets().catch(() => {});
    await load();
    if (!error) {
      if (finishes === before && scanShown()) finishesShown += 1;
    } else if (!s.error) {
      // Opening the finished scan again clears what an earlier open failed
      // with, not why this scan did not start.
      s.error = error;
      render();
    }
  }

  async function cancel() {
    try {
      await call('cancel_scan');
    } catch (err) {
      s.error = toMessage(err);
    }
    await load();
  }

  function askAccess(t) {
    call('ask_access', { target: t.id, message: translateKey('disk.access.dialog', { name: targetLabel(t) }) }).catch((err) =>
      toast(translateError(toMessage(err)), true),
    );
  }

  function chooseFolder() {
    call('choose_folder', { title: translateKey('disk.choose_folder_title') }).catch((err) => toast(translateError(toMessage(err)), true));
  }

  async function reveal(id) {
    try {
      await call('reveal', { node: id });
    } catch (err) {
      toast(translateError(toMessage(err)), true);
    }
  }

  async function trash(item) {
    const name = String(item.name ?? '');
    const ok = await confirmDialog(
      translateKey(platformKey('disk.trash_confirm_title'), { name: isolate(name) }),
      translateKey(platformKey('disk.trash_confirm_body'), { size: size(item.size) }),
      translateKey(platformKey('disk.trash')),
    );
    if (!ok) return;
    try {
      await call('trash', { node: item.id });
    } catch (err) {
      toast(translateError(toMessage(err)), true);
      return;
    }
    toast(translateKey(platformKey('disk.trashed'), { name: isolate(name), size: size(item.size) }));
    await load();
  }

  // ---- drawing: start screen -------------------------------------------------------

  function progressText() {
    const p = s.progress ?? {};
    const seconds = s.scanStart > 0 ? Math.max(0, Math.floor((Date.now() - s.scanStart) / 1000)) : 0;
    return translateKey('disk.scanning', { files: count(p.files), size: size(p.bytes), seconds });
  }

  function targetChips() {
    const chips = s.targets.map((t) => {
      const kind = t.cloud ? 'cloud' : t.folder ? 'folder' : 'disk';
      return el(
        'button',
        {
          type: 'button',
          role: 'radio',
          class: `target-chip ${kind}`,
          'aria-checked': t.id === s.target ? 'true' : 'false',
          title: String(t.root ?? ''),
          dataset: { target: t.id, kind },
          on: {
            click: () => {
              s.target = t.id;
              render();
              section.querySelector(`.target-chip[data-target="${CSS.escape(t.id)}"]`)?.focus();
            },
          },
        },
        kind === 'disk' ? null : el('span', { class: `chip-glyph ${kind}`, 'aria-hidden': 'true' }),
        el('span', { text: targetLabel(t) }),
      );
    });
    const row = el(
      'div',
      { class: 'target-chips', role: 'radiogroup' },
      chips,
      el('button', { type: 'button', class: 'target-chip choose', text: translateKey('disk.choose_folder'), on: { click: chooseFolder } }),
    );
    arrowKeys(row, '[role="radio"]');
    return row;
  }

  function usedLine(level) {
    const line = el('p', { class: 'start-used muted' });
    const put = (used) => {
      line.textContent = translateKey('disk.used_of_total', { used: size(used), total: size(level.total) });
    };
    clearInterval(countTimer);
    if (reducedMotion()) {
      put(level.used);
      return line;
    }
    const begun = Date.now();
    put(0);
    countTimer = setInterval(() => {
      const elapsed = Date.now() - begun;
      put(countUp(level.used, elapsed));
      if (elapsed >= 900) clearInterval(countTimer);
    }, 30);
    return line;
  }

  function startScreen() {
    const scanning = s.summary?.state === 'scanning';
    const t = currentTarget();
    const level = fillLevel(t?.volume);
    const screen = el('div', { class: `start-screen mood-${level.mood}`, dataset: { mood: level.mood } });
    if (MOOD_COLOURS[level.mood]) screen.style.setProperty('--mood', MOOD_COLOURS[level.mood]);
    screen.append(startArt({ share: level.share, scanning, label: translateKey('disk.wisp') }));
    if (scanning) {
      progressLine = el('p', { class: 'progress-line muted', role: 'status', text: '' });
      screen.append(el('div', { class: 'start-actions' }, button(translateKey('disk.cancel'), { onClick: cancel })), progressLine);
      return screen;
    }
    if (t?.cloud) screen.append(el('p', { class: 'muted start-note', text: translateKey('disk.cloud_hint') }));
    if (level.known) {
      screen.append(
        el('p', { class: 'start-mood', text: translateKey(`disk.mood.${level.mood}`, { free: size(level.free) }) }),
        usedLine(level),
      );
    }
    screen.append(targetChips());
    const needsGrant = t?.granted === false;
    if (needsGrant) screen.append(el('p', { class: 'muted start-note', text: translateKey('disk.access.why') }));
    screen.append(
      button(needsGrant ? translateKey('disk.access.choose', { name: isolate(targetLabel(t)) }) : translateKey('disk.scan'), {
        kind: 'primary scan-button',
        onClick: scan,
      }),
    );
    return screen;
  }

  function updateProgress() {
    if (progressLine?.isConnected && s.summary?.state === 'scanning') progressLine.textContent = progressText();
  }

  // ---- drawing: finished scan ------------------------------------------------------

  function toolbar() {
    const list = el(
      'select',
      { class: 'target-select', 'aria-label': translateKey('disk.scan') },
      s.targets.map((t) => el('option', { value: t.id, text: targetLabel(t), title: String(t.root ?? ''), selected: t.id === s.target })),
      el('option', { value: '__choose__', text: translateKey('disk.choose_folder') }),
    );
    list.addEventListener('change', () => {
      if (list.value === '__choose__') {
        list.value = s.target;
        chooseFolder();
        return;
      }
      s.target = list.value;
    });
    const sum = s.summary;
    return el(
      'div',
      { class: 'disk-toolbar' },
      list,
      button(translateKey('disk.rescan'), { kind: 'primary', onClick: scan }),
      el('span', {
        class: 'done-summary muted',
        text: translateKey('disk.done_summary', {
          size: size(sum.total_size),
          files: count(sum.total_items),
          seconds: ((Number(sum.duration_ms) || 0) / 1000).toFixed(1),
        }),
      }),
    );
  }

  function sectionSwitch() {
    const names = [...settings().order];
    if (s.filesEnabled) names.push('large', 'duplicates');
    const row = el(
      'div',
      { class: 'segmented section-switch', role: 'tablist' },
      names.map((name) =>
        el('button', {
          type: 'button',
          role: 'tab',
          'aria-selected': name === s.section ? 'true' : 'false',
          dataset: { section: name },
          text: translateKey(`disk.section.${name}`),
          on: {
            click: () => {
              const from = s.section;
              s.section = name;
              s.chosen = true;
              if (from === 'map' && name === 'chart') open(s.node);
              else render();
              section.querySelector(`.section-switch [data-section="${name}"]`)?.focus();
            },
          },
        }),
      ),
    );
    arrowKeys(row, '[role="tab"]');
    return row;
  }

  function footnote() {
    const sum = s.summary;
    const denied = Number(sum.denied_dirs) || 0;
    if (sum.needs_full_disk_access) {
      return el(
        'p',
        { class: 'disk-footnote muted' },
        el('span', { text: translateKey('disk.fda_banner', { count: count(denied) }) }),
        ' ',
        infoButton(translateKey('permission.full_disk_access.how')),
      );
    }
    if (denied > 0) return el('p', { class: 'disk-footnote muted', text: translateKey('disk.denied_dirs', { count: denied }) });
    return null;
  }

  function breadcrumb() {
    const nav = el('nav', { class: 'crumbs muted' });
    s.crumbs.forEach((c, i) => {
      if (i > 0) nav.append(el('span', { class: 'crumb-sep', 'aria-hidden': 'true', text: ' › ' }));
      const last = i === s.crumbs.length - 1;
      nav.append(
        last
          ? el('span', { class: 'crumb current', text: String(c.name ?? '') })
          : el('button', { type: 'button', class: 'link-button crumb', text: String(c.name ?? ''), on: { click: () => open(c.id) } }),
      );
    });
    return nav;
  }

  const chartSize = () => (Number(s.chart?.size) || 0) + otherUsedSpace(s.summary, s.node);

  function shownChart() {
    const extra = otherUsedSpace(s.summary, s.node);
    if (!s.chart || extra <= 0) return s.chart;
    const kids = Array.isArray(s.chart.children) ? s.chart.children : [];
    return {
      ...s.chart,
      size: (Number(s.chart.size) || 0) + extra,
      children: [...kids, { id: null, name: '', kind: 'other_space', size: extra, children: [] }],
    };
  }

  // The count of a small-files segment: its list entry's items, else the
  // module's node reply, asked once per id.
  function smallCount(seg) {
    const entry = s.children.find((c) => c.id === seg.id && seg.id != null);
    if (entry) return entry.items;
    if (seg.id == null) return undefined;
    if (smallCounts.has(seg.id)) return smallCounts.get(seg.id);
    if (!askedCounts.has(seg.id)) {
      askedCounts.add(seg.id);
      const version = s.version;
      call('node', { node: seg.id }).then(
        (info) => {
          if (version !== s.version || !Number.isFinite(info?.items)) return;
          smallCounts.set(seg.id, info.items);
          if (s.hovered?.id === seg.id) fillCentre();
        },
        () => {},
      );
    }
    return undefined;
  }

  function segLabel(seg) {
    if (seg.kind === 'small_files') {
      const items = smallCount(seg);
      if (items === undefined) return translateKey('disk.small_files', { count: '…' });
      return entryLabel(seg, items);
    }
    return entryLabel(seg);
  }

  function fillCentre() {
    if (!centre) return;
    const total = chartSize();
    const seg = s.hovered;
    if (seg) {
      centre.name.textContent = segLabel(seg);
      centre.size.textContent = size(seg.size);
      centre.share.textContent = formatPercent(Number(seg.size) || 0, total, lang());
    } else {
      centre.name.textContent = String(s.crumbs.at(-1)?.name ?? '');
      centre.size.textContent = size(total);
      centre.share.textContent = '';
    }
  }

  function highlightEntry(id) {
    if (!listPanel) return;
    for (const row of listPanel.querySelectorAll('.entry')) row.classList.toggle('lit', id != null && row.dataset.id === String(id));
  }

  function chartBlock() {
    const chart = shownChart();
    chartEl = null;
    chartPanel = el('div', { class: 'chart-panel' });
    if (!chart) return chartPanel;
    centre = {
      name: el('div', { class: 'sb-name' }),
      size: el('div', { class: 'sb-size' }),
      share: el('div', { class: 'sb-share' }),
    };
    fillCentre();
    hint = el('p', { class: 'chart-hint muted' });
    const bloom = !s.zoom && s.chart !== s.drawnChart;
    const zoom = s.zoom;
    s.zoom = null;
    s.drawnChart = s.chart;
    chartEl = drawSunburst(
      chart,
      settings().depth,
      [centre.name, centre.size, centre.share],
      {
        hover: (seg) => {
          s.hovered = seg ?? null;
          highlightEntry(seg?.id);
          fillCentre();
          hint.textContent = seg?.kind === 'other_space' ? translateKey('disk.other_space_hint') : '';
        },
        open: (seg, parent) => {
          if (seg.kind === 'dir' && seg.id != null && ((seg.children?.length ?? 0) > 0 || seg.size > 0)) open(seg.id);
          else if (parent && parent.id != null) open(parent.id, seg.id);
          else if (seg.id != null) selectEntry(seg.id);
        },
        centre: () => {
          const up = s.crumbs.at(-2);
          if (up) open(up.id);
        },
      },
      bloom,
      zoom,
    );
    chartPanel.append(chartEl, hint);
    return chartPanel;
  }

  function readColours() {
    s.colours.clear();
    if (!chartEl) return;
    for (const seg of chartEl.querySelectorAll('.seg[data-level="0"][data-id]')) {
      const colour = seg.getAttribute('fill') || seg.style.fill;
      if (colour) s.colours.set(seg.dataset.id, colour);
    }
  }

  function entryRow(entry, total) {
    const label = entryLabel(entry);
    const isFolder = entry.kind === 'dir';
    const name =
      isFolder && entry.has_children
        ? el('button', { type: 'button', class: 'link-button entry-name', text: label, title: label, on: { click: () => open(entry.id) } })
        : el('span', { class: entry.kind === 'small_files' ? 'entry-name small' : 'entry-name', text: label, title: label });
    const share = total > 0 ? Math.max(1, ((Number(entry.size) || 0) / total) * 100) : 0;
    const bar = el('div', { class: 'entry-bar' }, el('div', { class: 'entry-fill' }));
    bar.firstChild.style.width = `${Math.min(100, share)}%`;
    const colour = s.colours.get(String(entry.id));
    if (colour) bar.firstChild.style.background = colour;
    let meta = null;
    if (entry.denied) meta = translateKey('disk.denied');
    else if (settings().details) {
      if (isFolder) meta = translateKey('disk.items', { count: Number(entry.items) || 0 });
      else if (entry.kind === 'file') meta = formatDate(entry.modified, lang());
    }
    const canAct = isFolder || entry.kind === 'file';
    const row = el(
      'li',
      { class: 'entry', tabindex: '0', dataset: { id: String(entry.id), kind: String(entry.kind) } },
      el('div', { class: 'entry-main' }, name, el('span', { class: 'entry-size', text: size(entry.size) })),
      bar,
      meta ? el('p', { class: 'entry-meta muted', text: meta }) : null,
      canAct
        ? el(
            'div',
            { class: 'row-actions' },
            button(translateKey(platformKey('disk.reveal')), { kind: 'link-action', onClick: () => reveal(entry.id) }),
            entry.protected
              ? null
              : button(translateKey(platformKey('disk.trash')), {
                  kind: 'link-action danger',
                  onClick: () => trash({ id: entry.id, name: entry.name, size: entry.size }),
                }),
          )
        : null,
    );
    row.addEventListener('pointerenter', () => {
      chartEl?.classList.add('focus');
      pointAt(chartEl, entry.id, null);
    });
    row.addEventListener('pointerleave', () => {
      chartEl?.classList.remove('focus');
      pointAt(chartEl, null, null);
    });
    return row;
  }

  function listBlock() {
    const total = chartSize();
    const rows = s.children.filter((c) => c && ((Number(c.size) || 0) > 0 || c.denied)).map((c) => entryRow(c, total));
    listPanel = el(
      'div',
      { class: 'list-panel' },
      rows.length > 0 ? el('ul', { class: 'entry-list' }, rows) : el('p', { class: 'muted empty-folder', text: translateKey('disk.empty_folder') }),
    );
    return listPanel;
  }

  function selectEntry(id) {
    if (!listPanel) return;
    let hit = null;
    for (const row of listPanel.querySelectorAll('.entry')) {
      const on = row.dataset.id === String(id);
      row.classList.toggle('picked', on);
      if (on) hit = row;
    }
    hit?.scrollIntoView({ block: 'nearest', behavior: reducedMotion() ? 'auto' : 'smooth' });
  }

  function headline() {
    const first = s.children.find((c) => c && c.kind !== 'small_files' && (Number(c.size) || 0) > 0);
    const total = chartSize();
    if (!first || !(total > 0)) return null;
    return el('p', {
      class: 'disk-headline',
      text: translateKey('disk.headline', { name: isolate(first.name), share: formatPercent(first.size, total, lang()) }),
    });
  }

  function fitChart() {
    if (!chartPanel?.isConnected || chartPanel.getClientRects().length === 0) return;
    const top = chartPanel.getBoundingClientRect().top + window.scrollY;
    const space = window.innerHeight - top - 16;
    chartPanel.style.maxWidth = `${Math.min(560, Math.max(300, space))}px`;
    const width = chartEl?.getBoundingClientRect().width ?? 0;
    if (width > 0) chartPanel.style.setProperty('--centre-scale', String(Math.min(1.2, Math.max(1, 400 / width))));
  }

  // ---- render ------------------------------------------------------------------------

  function render() {
    clearInterval(countTimer);
    progressLine = null;
    chartPanel = null;
    listPanel = null;
    centre = null;
    const sum = s.summary;
    const parts = [];
    if (!scanShown()) {
      parts.push(startScreen());
      if (s.error) parts.push(el('p', { class: 'error-text disk-error', role: 'alert', text: translateError(s.error) }));
      if (sum?.state === 'failed') {
        const error = sum.error && typeof sum.error === 'object' ? sum.error : { key: 'error.unknown', params: { detail: '' } };
        parts.push(el('p', { class: 'error-text scan-error', role: 'alert', text: translateError(error) }));
      }
      parts.push(fastHolder('centred'));
      fill(section, parts);
      section.dataset.state = sum?.state === 'done' ? 'idle' : sum?.state ?? 'none';
      updateProgress();
      return;
    }
    section.dataset.state = 'done';
    parts.push(toolbar(), fastHolder(''));
    if (s.error) parts.push(el('p', { class: 'error-text disk-error', role: 'alert', text: translateError(s.error) }));
    if (s.mode !== 'pro') parts.push(headline());
    parts.push(sectionSwitch());
    let afterDraw = null;
    if (s.section === 'map') {
      parts.push(treemap.element);
      afterDraw = () => treemap.show(s.node, s.version);
    } else if (s.section === 'large') {
      parts.push(files.renderLarge());
    } else if (s.section === 'duplicates') {
      parts.push(files.renderDuplicates());
    } else {
      const chart = chartBlock();
      parts.push(changes.render(), breadcrumb(), el('div', { class: 'disk-body' }, chart));
      afterDraw = () => {
        readColours();
        const body = section.querySelector('.disk-body');
        body?.append(listBlock());
        fitChart();
        if (s.pick != null) {
          selectEntry(s.pick);
          s.pick = null;
        }
      };
    }
    parts.push(footnote());
    fill(section, parts);
    afterDraw?.();
  }

  function fastHolder(extra) {
    const holder = el('div', { class: `fast-holder ${extra}`.trim() });
    fastMode.fill(holder, 'scan', MODULE);
    return holder;
  }

  // ---- frame operations ---------------------------------------------------------------

  async function init() {
    started = true;
    await loadTargets();
    await onModuleEvent(MODULE, (name, payload) => {
      if (name === 'folder_chosen' || name === 'access_granted') {
        loadTargets()
          .catch(() => {})
          .then(() => {
            if (typeof payload?.target === 'string') {
              s.target = payload.target;
              scan();
            } else render();
          });
      } else if (name === 'duplicates_progress') files.onProgress(payload);
      else if (name === 'duplicates_finished') files.onFinished();
      else if (name === 'progress') {
        if (payload && typeof payload === 'object') s.progress = payload;
        updateProgress();
      } else if (name === 'finished') {
        finishes += 1;
        if (finishesShown > 0) finishesShown -= 1;
        else load();
      }
    });
    fastMode.onChange(() => {
      for (const holder of section.querySelectorAll('.fast-holder')) fastMode.fill(holder, 'scan', MODULE);
    });
    fastMode.onSwitchedOn(() => {
      if (s.summary?.state === 'scanning' && currentTarget()?.fast) scan();
    });
    fastMode.init().catch(() => {});
    window.addEventListener('resize', fitChart);
    if (typeof ResizeObserver === 'function') new ResizeObserver(() => fitChart()).observe(section);
    await load();
  }

  function setMode(next) {
    s.mode = next === 'pro' ? 'pro' : 'companion';
    if (!s.chosen) s.section = settings().section;
    if (scanShown()) open(s.node);
    else render();
  }

  function setToggles(toggles) {
    const snaps = toggles?.snapshots !== false;
    const filesOn = toggles?.duplicates !== false;
    if (snaps === s.snapshotsEnabled && filesOn === s.filesEnabled) return;
    s.snapshotsEnabled = snaps;
    s.filesEnabled = filesOn;
    if (!filesOn && (s.section === 'large' || s.section === 'duplicates')) s.section = settings().section;
    if (started) render();
  }

  return {
    name: 'disk',
    ready: Promise.resolve(),
    start: init,
    init,
    render: () => {
      if (started) render();
    },
    setMode,
    setToggles,
    state: s,
  };
}
