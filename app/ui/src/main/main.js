// The main window page: its start-up, the tabs and panes that follow the
// running modules, the settings view's language, theme, mode and about
// sections, the welcome banner and the footer.

import {
  adoptAppSettings,
  catalogues,
  commands,
  currentLanguage,
  currentPlatform,
  currentWindow,
  matchLanguage,
  onNavigate,
  setPageLanguage,
  translateKey,
} from '../frame/i18n.js';
import '../frame/format.js';
import { applyTheme, readTheme, setTheme, themeChoices } from '../frame/theme.js';
import { renderAbout } from './about.js';
import { el, arrowKeys, byId, button } from './dom.js';
import { findModuleView, redrawModuleList, startModuleList } from './module-list.js';
import { europeTest, readLocale } from './europe.js';
import { modePicker, runFirstRun } from './onboarding.js';
import { showErrorBanner } from './pieces.js';
import { page, storageGet, storageSet } from './state.js';
import { openUpdateDialog, refreshPillText, setupUpdate } from './update.js';
import { createViews } from './views.js';
import { fillTrayMenuText, setupTrayMenu } from './tray-menu.js';

const VIEWS = ['disk', 'search', 'autostart', 'ports', 'connections', 'extensions', 'avmonitor', 'mibo', 'settings'];
const TABS = ['disk', 'search', 'security', 'mibo', 'settings'];
const PANES = ['avmonitor', 'autostart', 'ports', 'connections', 'extensions'];
const VIEW_MODULE = {
  disk: 'disk.usage',
  search: 'search.files',
  autostart: 'autostart.items',
  ports: 'network.ports',
  connections: 'network.connections',
  extensions: 'browser.extensions',
  avmonitor: 'privacy.camera_mic',
};
const PANE_KEY = 'tidewell.securityPane';

const tabOf = (view) => (PANES.includes(view) ? 'security' : view);

let current = 'disk';
let available = new Set(['settings']);
let crashRecords = [];
let welcome = null;
let views = {};
let wired = false;

// ---- views and tabs ----------------------------------------------------------

export function selectView(view) {
  if (view !== current) {
    commands.countUsage(`page.${view}`);
    current = view;
  }
  for (const v of VIEWS) byId(`${v}-view`).hidden = v !== current;
  for (const t of TABS) {
    const selected = t === tabOf(current);
    byId(`tab-${t}`).setAttribute('aria-selected', selected ? 'true' : 'false');
  }
  const isPane = PANES.includes(current);
  byId('security-nav').hidden = !isPane;
  for (const p of PANES) byId(`pane-${p}`).setAttribute('aria-selected', p === current ? 'true' : 'false');
  if (isPane) storageSet(PANE_KEY, current);

  if (current === 'autostart') views.autostart?.show();
  if (current === 'ports') views.ports?.reload();
  if (current === 'extensions') views.extensions?.reload();
  for (const v of ['search', 'avmonitor', 'mibo', 'connections']) {
    if (v === current) views[v]?.shown();
    else views[v]?.hidden();
  }

  if (current === 'mibo') removeWelcome();
  else if (welcome) welcome.hidden = current !== 'disk';
}

function securityTarget() {
  const remembered = storageGet(PANE_KEY);
  if (PANES.includes(remembered) && available.has(remembered)) return remembered;
  return PANES.find((p) => available.has(p)) ?? 'settings';
}

export async function refreshTabs() {
  const list = await commands.listModules();
  const modules = Array.isArray(list) ? list : [];
  const running = new Set(modules.filter((m) => m.status?.kind === 'running').map((m) => m.manifest?.id));
  const next = new Set(['settings']);
  for (const [view, id] of Object.entries(VIEW_MODULE)) if (running.has(id)) next.add(view);
  if (running.has('pet.desktop') || running.has('reminder.break')) next.add('mibo');
  available = next;

  for (const t of ['disk', 'search', 'mibo']) byId(`tab-${t}`).hidden = !available.has(t);
  byId('tab-security').hidden = !PANES.some((p) => available.has(p));
  for (const p of PANES) byId(`pane-${p}`).hidden = !available.has(p);

  const disk = modules.find((m) => m.manifest?.id === 'disk.usage');
  views.disk?.setToggles(disk?.toggles ?? {});
  const connections = modules.find((m) => m.manifest?.id === 'network.connections');
  page.connectionsLive = connections?.toggles?.live === true;

  if (!available.has(current)) current = available.has('disk') ? 'disk' : 'settings';
  selectView(current);
}

function wireTabs() {
  if (wired) return;
  wired = true;
  for (const t of TABS) {
    byId(`tab-${t}`).addEventListener('click', () => selectView(t === 'security' ? securityTarget() : t));
  }
  for (const p of PANES) byId(`pane-${p}`).addEventListener('click', () => selectView(p));
  arrowKeys(byId('tab-strip'), '[role="tab"]');
  arrowKeys(byId('security-nav'), '[role="tab"]');
  byId('language-select').addEventListener('change', onLanguageChange);
}

function handleNavigate(view) {
  if (view === 'update') openUpdateDialog();
  else if (VIEWS.includes(view) && available.has(view)) selectView(view);
}

// ---- mode --------------------------------------------------------------------

function setPageMode(mode) {
  page.appInfo.mode = mode;
  document.body.dataset.mode = mode === 'pro' ? 'pro' : 'companion';
}

const pageMode = () => (page.appInfo.mode === 'pro' ? 'pro' : 'companion');

function freshModePicker() {
  byId('mode-slot').replaceChildren(modePicker(pageMode(), changeMode));
}

async function changeMode(mode) {
  const hadFocus = byId('mode-slot').contains(document.activeElement);
  try {
    await commands.setMode(mode);
    setPageMode(mode);
    // In pro mode the pet stays off the desktop, so there is nobody to meet.
    if (mode === 'pro') removeWelcome();
    views.disk?.setMode(mode);
    if (current === 'autostart') views.autostart?.render();
    if (current === 'mibo') views.mibo?.render();
    if (current === 'ports' || current === 'connections') views[current]?.render();
  } catch (err) {
    showErrorBanner(err);
  }
  freshModePicker();
  if (hadFocus) byId('mode-slot').querySelector(`[data-mode="${pageMode()}"]`)?.focus();
}

// ---- texts -------------------------------------------------------------------

function themeRow() {
  const chosen = readTheme();
  const row = el(
    'div',
    { class: 'segmented theme-row', role: 'radiogroup', 'aria-labelledby': 'theme-heading' },
    themeChoices.map((theme) =>
      el('button', {
        type: 'button',
        role: 'radio',
        'aria-checked': theme === chosen ? 'true' : 'false',
        text: translateKey(`theme.${theme}`),
        dataset: { theme },
        on: {
          click: () => {
            setTheme(theme);
            fillTexts();
            byId('theme-slot').querySelector(`[data-theme="${theme}"]`)?.focus();
          },
        },
      }),
    ),
  );
  arrowKeys(row, '[role="radio"]', { select: true });
  return row;
}

function languageOptions() {
  const info = page.appInfo;
  const picked = info.language_picked === true;
  return [
    el('option', { value: '', text: translateKey('language.system'), selected: !picked }),
    ...catalogues.map((c) => el('option', { value: c.code, text: c.label, selected: picked && c.code === currentLanguage() })),
  ];
}

function fillTexts() {
  const info = page.appInfo;
  byId('modules-heading').textContent = translateKey('modules.heading');
  byId('mode-heading').textContent = translateKey('mode.heading');
  byId('language-heading').textContent = translateKey('language.label');
  byId('theme-heading').textContent = translateKey('theme.label');
  freshModePicker();
  byId('theme-slot').replaceChildren(themeRow());

  byId('footer').textContent =
    typeof info.config_path === 'string' && info.config_path !== ''
      ? translateKey('app.footer', { version: info.version, path: info.config_path })
      : translateKey('about.version', { version: info.version });

  byId('about-heading').textContent = translateKey('about.heading');
  renderAbout(byId('about-slot'), {
    version: info.version,
    records: crashRecords,
    onCleared: () => {
      crashRecords = [];
      fillTexts();
    },
  });

  refreshPillText();
  fillTrayMenuText();

  for (const t of TABS) {
    const tab = byId(`tab-${t}`);
    const label = translateKey(`nav.${t}`);
    tab.querySelector('.tab-label').textContent = label;
    tab.title = label;
    tab.setAttribute('aria-label', label);
  }
  for (const p of PANES) byId(`pane-${p}`).textContent = translateKey(`nav.${p}`);
  wireTabs();

  selectView(current);
  byId('language-select').replaceChildren(...languageOptions());
}

async function onLanguageChange(event) {
  const value = event.target.value;
  try {
    const code = await commands.setLanguage(value === '' ? null : value);
    page.appInfo.language_picked = value !== '';
    page.appInfo.language = code;
    setPageLanguage(matchLanguage(code));
  } catch (err) {
    showErrorBanner(err);
  }
  fillTexts();
  redrawModuleList();
  views.disk?.render();
  views.search?.render();
  if (['autostart', 'ports', 'connections', 'extensions', 'avmonitor', 'mibo'].includes(current)) views[current]?.render();
  fillWelcome();
}

// ---- welcome banner ----------------------------------------------------------

function firstFormName() {
  const pet = findModuleView('pet.desktop');
  const first = String(pet?.choices?.form ?? '').split(',')[0];
  const choice = (pet?.manifest?.choices ?? []).find((c) => c.id === 'form');
  const option = (choice?.options ?? []).find((o) => o.value === first);
  return translateKey(option ? option.label_key : 'module.pet.name');
}

function fillWelcome() {
  if (!welcome) return;
  const key = page.appInfo.mac_store === true ? 'mibo.welcome_store' : 'mibo.welcome';
  welcome.replaceChildren(
    el('p', { class: 'welcome-text', text: translateKey(key, { name: firstFormName() }) }),
    el(
      'div',
      { class: 'welcome-buttons' },
      button(translateKey('mibo.welcome_close'), { onClick: removeWelcome }),
      button(translateKey('mibo.welcome_open'), { kind: 'primary', onClick: () => selectView('mibo') }),
    ),
  );
}

function showWelcome() {
  const pet = findModuleView('pet.desktop');
  if (!pet || pet.enabled !== true || pet.status?.kind !== 'running') return;
  welcome = el('div', { id: 'welcome-banner', class: 'welcome', role: 'status' });
  fillWelcome();
  byId('disk-view').before(welcome);
  welcome.hidden = current !== 'disk';
}

function removeWelcome() {
  welcome?.remove();
  welcome = null;
}

// ---- window ------------------------------------------------------------------

function wireDragRegion() {
  byId('titlebar').addEventListener('mousedown', (event) => {
    if (event.button !== 0 || event.target.closest('button')) return;
    currentWindow()
      .startDragging()
      .catch(() => {});
  });
}

// ---- start-up ----------------------------------------------------------------

async function start() {
  applyTheme();

  const info = { ...(await adoptAppSettings()) };
  page.appInfo = info;
  document.documentElement.classList.add(currentPlatform());
  wireDragRegion();

  const firstRun = info.needs_onboarding === true && info.mode == null;
  if (info.needs_onboarding === true) {
    const result = await runFirstRun({
      storedMode: info.mode ?? null,
      update: info.mode != null,
      statsChosen: info.stats_chosen === true,
      macStore: info.mac_store === true,
      europe: europeTest(readLocale()),
    });
    if (result.dailyPing !== undefined) {
      await commands.setModuleToggle('app.telemetry', 'daily_ping', result.dailyPing).catch(() => {});
    }
    if (result.launchAtLogin !== undefined) {
      await commands.setModuleToggle('app.launch', 'at_login', result.launchAtLogin).catch(() => {});
    }
    await commands.finishOnboarding(result.mode);
    commands.countUsage('onboarding.finished');
    info.mode = result.mode;
  }

  setPageMode(info.mode ?? 'companion');

  const openPetPage = () => selectView('mibo');
  await startModuleList({
    list: byId('module-list'),
    banner: byId('error-banner'),
    onChange: refreshTabs,
    pageLinks: {
      'pet.desktop': { label_key: 'nav.mibo', open: openPetPage },
      'reminder.break': { label_key: 'nav.mibo', open: openPetPage },
    },
  });

  views = createViews({
    platform: currentPlatform(),
    mode: pageMode,
    details: () => pageMode() === 'pro',
    macStore: info.mac_store === true,
    live: {
      get: () => page.connectionsLive,
      set: async (value) => {
        await commands.setModuleToggle('network.connections', 'live', value);
        page.connectionsLive = value;
      },
    },
  });
  await Promise.all([views.avmonitor.ready, views.search.ready]);

  await refreshTabs();

  crashRecords = await commands.crashRecords().then(
    (r) => (Array.isArray(r) ? r : []),
    () => [],
  );

  fillTexts();

  if (firstRun && pageMode() === 'companion') showWelcome();

  await setupUpdate();
  await setupTrayMenu();

  await onNavigate(handleNavigate);
  const pending = await commands.takePendingView().catch(() => null);
  if (typeof pending === 'string' && pending !== '') handleNavigate(pending);

  if (available.has('disk')) {
    try {
      await views.disk.start();
    } catch (err) {
      showErrorBanner(err);
    }
  }
  document.body.dataset.ready = 'true';
}

start().catch(showErrorBanner);
