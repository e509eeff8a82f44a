// The extensions pane (view `extensions`): the browsers' extensions with
// what each may do, those worth a look first. The module reads the browsers'
// files; nothing in a browser is changed from here.

import { commands, toMessage, translateError, translateKey, platformKey } from '../frame/i18n.js';
import { el, button, fill, switchControl } from './dom.js';
import { infoButton } from './pieces.js';

const MODULE = 'browser.extensions';

const BROWSER_NAMES = {
  chrome: 'Chrome',
  chrome_beta: 'Chrome Beta',
  chrome_dev: 'Chrome Dev',
  chrome_canary: 'Chrome Canary',
  edge: 'Edge',
  edge_beta: 'Edge Beta',
  edge_dev: 'Edge Dev',
  edge_canary: 'Edge Canary',
  firefox: 'Firefox',
  librewolf: 'LibreWolf',
  brave: 'Brave',
  arc: 'Arc',
  vivaldi: 'Vivaldi',
  opera: 'Opera',
  opera_gx: 'Opera GX',
  yandex: 'Yandex',
  thorium: 'Thorium',
  chromium: 'Chromium',
  waterfox: 'Waterfox',
  zen: 'Zen',
};

export function browserName(id) {
  const key = `browser.${id}`;
  const text = translateKey(key);
  if (text !== key) return text;
  return BROWSER_NAMES[id] ?? id;
}

export function createExtensionsPane() {
  const section = document.getElementById('extensions-view');
  const state = {
    rows: [],
    error: null,
    onlyNotable: false,
    browser: null,
    icons: {},
    loaded: false,
  };

  async function show() {
    try {
      const rows = await commands.moduleCall(MODULE, 'list');
      state.rows = Array.isArray(rows) ? rows : [];
      state.error = null;
    } catch (err) {
      state.error = toMessage(err);
    }
    state.loaded = true;
    if (state.browser && !state.rows.some((r) => r.browser === state.browser)) state.browser = null;
    render();
    let icons = {};
    try {
      const reply = await commands.moduleCall(MODULE, 'icons');
      if (reply && typeof reply === 'object' && !Array.isArray(reply)) icons = reply;
    } catch {
      icons = {};
    }
    if (Object.keys(icons).length > 0) {
      state.icons = icons;
      render();
    }
  }

  function icon(browser) {
    const src = state.icons[browser];
    // Only the module's own data addresses are shown.
    if (typeof src !== 'string' || !src.startsWith('data:image/png;base64,')) return null;
    return el('img', { class: 'ext-browser-icon', src, alt: '', width: 16, height: 16 });
  }

  function chips() {
    const counts = new Map();
    for (const r of state.rows) counts.set(r.browser, (counts.get(r.browser) ?? 0) + 1);
    if (counts.size < 2) return null;
    return el(
      'div',
      { class: 'ext-chips', role: 'group' },
      [...counts].map(([browser, count]) =>
        el(
          'button',
          {
            type: 'button',
            class: 'chip ext-chip',
            'aria-pressed': state.browser === browser ? 'true' : 'false',
            dataset: { browser },
            on: {
              click: () => {
                state.browser = state.browser === browser ? null : browser;
                render();
              },
            },
          },
          icon(browser),
          el('span', { text: browserName(browser) }),
          el('span', { class: 'muted', text: String(count) }),
        ),
      ),
    );
  }

  function findingLine(f, row) {
    const text =
      f.key === 'some_sites'
        ? translateKey('extensions.finding.some_sites', { count: row.site_count })
        : translateKey(`extensions.finding.${f.key}`);
    return el('li', { class: f.level === 'high' ? 'ext-finding high' : 'ext-finding muted', text });
  }

  function card(row) {
    const levelTag = el('span', {
      class: `badge ext-level ${row.level === 'high' ? 'warn' : ''}`.trim(),
      text: translateKey(`extensions.level.${row.level}`),
    });
    const findings =
      row.findings.length > 0
        ? el('ul', { class: 'ext-findings' }, row.findings.map((f) => findingLine(f, row)))
        : el('p', { class: 'muted ext-quiet', text: translateKey('extensions.quiet') });
    const sites =
      row.sites.length > 0 &&
      el(
        'details',
        { class: 'ext-sites' },
        el('summary', { text: translateKey('extensions.sites', { count: row.site_count }) }),
        el(
          'ul',
          {},
          row.sites.map((s) => el('li', { text: s })),
          row.site_count > row.sites.length && el('li', { class: 'muted', text: '…' }),
        ),
      );
    const reveal =
      row.can_reveal &&
      el('button', {
        type: 'button',
        class: 'link-button',
        text: translateKey(platformKey('disk.reveal')),
        on: {
          click: async () => {
            try {
              await commands.moduleCall(MODULE, 'reveal', { key: row.key });
            } catch (err) {
              state.error = toMessage(err);
              render();
            }
          },
        },
      });
    return el(
      'article',
      {
        class: `card ext-card level-${row.level}${row.enabled === false ? ' off' : ''}`,
        dataset: { key: row.key },
      },
      el(
        'div',
        { class: 'ext-head' },
        icon(row.browser),
        el(
          'div',
          { class: 'ext-title' },
          el(
            'div',
            {},
            el('span', { class: 'ext-name', text: row.name }),
            row.version && el('span', { class: 'muted', text: ` ${row.version}` }),
          ),
          el('div', { class: 'muted ext-where', text: `${browserName(row.browser)} · ${row.profile_name ?? row.profile}` }),
        ),
        el(
          'div',
          { class: 'ext-tags' },
          levelTag,
          row.enabled === false && el('span', { class: 'badge muted', text: translateKey('extensions.off') }),
        ),
      ),
      findings,
      sites,
      reveal,
    );
  }

  function render() {
    const toolbar = el(
      'div',
      { class: 'ext-toolbar' },
      switchControl(translateKey('extensions.only_notable'), state.onlyNotable, {
        onChange: (checked) => {
          state.onlyNotable = checked;
          render();
        },
      }).root,
      button(translateKey('ports.refresh'), { onClick: () => show() }),
    );
    const error = state.error && el('p', { class: 'error-text', text: translateError(state.error) });
    if (!state.loaded) {
      fill(section, toolbar, error);
      return;
    }
    const on = state.rows.filter((r) => r.enabled !== false);
    const everywhere = on.filter((r) => r.findings.some((f) => f.key === 'all_sites'));
    const headline = el(
      'p',
      { class: 'ext-summary' },
      translateKey('extensions.summary', { total: state.rows.length, on: on.length, everywhere: everywhere.length }),
      ' ',
      infoButton(translateKey('extensions.how_to_remove')),
    );
    const shown = state.rows.filter(
      (r) => !(state.onlyNotable && r.level === 'low') && !(state.browser && r.browser !== state.browser),
    );
    const list =
      shown.length > 0
        ? el('div', { class: 'ext-list' }, shown.map(card))
        : el('p', {
            class: 'ext-empty',
            text: translateKey(state.rows.length > 0 ? 'extensions.none_notable' : 'extensions.none'),
          });
    fill(section, toolbar, error, headline, chips(), list);
  }

  return {
    name: 'extensions',
    ready: Promise.resolve(),
    start: () => show(),
    render,
    show: () => show(),
    reload: () => show(),
    shown: () => {},
    hidden: () => {},
    setMode: () => {},
    setToggles: () => {},
  };
}
