// The pet tab: the desktop squad, imports, the store and the breaks pane.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, shutdown, openPage, ready, en } from './harness.mjs';
import { moduleViews } from './fixtures/modules.mjs';

before(launch);
after(shutdown);

const FORMS = 'module_call pet.desktop forms';
const STORE = 'module_call pet.desktop store';
const STATUS = 'module_call reminder.break status';

const item = (id, name) => ({ id, name: { en: name }, thumb: 'data:image/webp;base64,AA==' });

const withForms = (form) => {
  const views = moduleViews();
  const pet = views.find((v) => v.manifest.id === 'pet.desktop');
  pet.choices.form = form;
  return views;
};

async function openPet(options = {}) {
  const ctx = await openPage('index.html', options);
  await ready(ctx.page);
  await ctx.page.click('#tab-mibo');
  await ctx.page.waitForSelector('#mibo-view .pet-panes');
  return ctx;
}

const emit = (page, name, payload) =>
  page.evaluate(([n, p]) => window.__fake.emitModule('pet.desktop', n, p), [name, payload]);
const lastChoice = async (ctx) => {
  const calls = (await ctx.calls('set_module_choice')).filter((c) => c.args.choice === 'form');
  return calls.at(-1)?.args.value;
};
const texts = (page, selector) => page.$$eval(selector, (nodes) => nodes.map((n) => n.textContent));

test('ten forms on the desktop: every add is disabled, an eleventh is welcomed in place of the tenth', async () => {
  const ten = 'tabby,, tabby,fox,fox,fox,fox,fox,fox,fox,fox';
  const ctx = await openPet({ modules: withForms(ten), replies: { [FORMS]: { imported: [item('fox', 'Fox')] } } });
  const { page } = ctx;
  await page.waitForSelector('.form-card[data-form="fox"]');
  assert.equal(await page.textContent('.squad-count'), en('mibo.desktop_count', { count: 10, max: 10 }));
  assert.equal((await texts(page, '.squad-chip')).length, 10);
  assert.equal(await page.textContent('.form-card[data-form="tabby"] .form-badge'), '×2');
  assert.equal(await page.isDisabled('.form-card[data-form="fox"] .step-plus'), true);
  assert.equal(
    await page.getAttribute('.form-card[data-form="fox"] .step-plus', 'title'),
    en('mibo.desktop_full', { max: 10 }),
  );

  await page.evaluate(() => window.__fake.reply('module_call pet.desktop forms', {
    imported: [
      { id: 'fox', name: { en: 'Fox' }, thumb: 'data:image/webp;base64,AA==' },
      { id: 'owl', name: { de: 'Eule', en: 'Owl' }, thumb: 'data:image/webp;base64,AA==' },
    ],
  }));
  await emit(page, 'imported', { mibo: { id: 'owl', name: { de: 'Eule', en: 'Owl' }, thumb: 'data:image/webp;base64,AA==' } });
  await page.waitForSelector('.import-note');
  assert.equal(await page.textContent('.import-note'), en('mibo.imported', { name: 'Owl' }));
  assert.equal(await lastChoice(ctx), 'tabby,tabby,fox,fox,fox,fox,fox,fox,fox,owl');
  // The fixture's built-in picture is not among the served files.
  assert.deepEqual(ctx.errors.filter((e) => !e.startsWith('Failed to load resource')), []);
  await ctx.close();
});

test('importing: the button waits for the outcome; failures and cancels end it', async () => {
  const ctx = await openPet({ replies: { [FORMS]: { imported: [] } } });
  const { page } = ctx;
  await page.click('.import-button');
  assert.equal(await page.isDisabled('.import-button'), true);
  const imports = (await ctx.calls('module_call')).filter((c) => c.args.method === 'import');
  assert.deepEqual(imports.at(-1).args.args, { kind: en('mibo.import_kind') });
  await emit(page, 'import_failed', { error: { key: 'error.mibo.newer_format' } });
  await page.waitForSelector('.import-note.error-text');
  assert.equal(await page.isDisabled('.import-button'), false);
  await page.click('.import-button');
  await emit(page, 'import_cancelled', {});
  await page.waitForSelector('.import-note', { state: 'detached' });
  assert.equal(await page.isDisabled('.import-button'), false);
  await ctx.close();
});

test('removing an imported form asks first and puts the default form back when none is left', async () => {
  const ctx = await openPet({ modules: withForms('fox'), replies: { [FORMS]: { imported: [item('fox', 'Fox')] } } });
  const { page } = ctx;
  await page.waitForSelector('.form-card[data-form="fox"] .remove-file');
  assert.equal(await page.$('.chip-remove'), null);
  assert.equal(await page.isDisabled('.form-card[data-form="fox"] .step-minus'), true);

  await page.click('.form-card[data-form="fox"] .remove-file');
  await page.waitForSelector('dialog.confirm-dialog');
  assert.equal(await page.textContent('dialog .dialog-body'), en('mibo.remove_confirm', { name: 'Fox' }));
  await page.click('dialog .btn:not(.danger)');
  await page.waitForSelector('dialog.confirm-dialog', { state: 'detached' });
  let removes = (await ctx.calls('module_call')).filter((c) => c.args.method === 'remove');
  assert.equal(removes.length, 0);

  await page.click('.form-card[data-form="fox"] .remove-file');
  await page.click('dialog .btn.danger');
  await page.waitForFunction(() => window.__fake.calls('module_call').some((c) => c.args.method === 'remove'));
  removes = (await ctx.calls('module_call')).filter((c) => c.args.method === 'remove');
  assert.deepEqual(removes[0].args.args, { id: 'fox' });
  assert.equal(await lastChoice(ctx), 'tabby');
  await ctx.close();
});

test('a failed store fetch says what went wrong in words, without curl’s text', async () => {
  const cases = [
    { language: 'en', detail: 'curl: (6) Could not resolve host: updates.tidewell.app', key: 'error.network.not_resolved' },
    { language: 'zh-CN', detail: 'curl: (28) Connection timed out after 15001 milliseconds', text: '服务器响应超时。请稍后重试。' },
    { language: 'ko', detail: 'curl: (60) SSL certificate problem: unable to get local issuer certificate', text: '서버의 보안 인증서를 확인할 수 없어 아무것도 내려받지 않았습니다. 이 컴퓨터의 날짜와 시간 또는 사용 중인 네트워크를 확인하세요.' },
  ];
  for (const c of cases) {
    const ctx = await openPet({ appInfo: { language: c.language }, replies: { [FORMS]: { imported: [] } } });
    const { page } = ctx;
    await page.click('#pet-pane-hall');
    await emit(page, 'store_failed', { error: { key: 'error.network.failed', params: { detail: c.detail } } });
    await page.waitForSelector('.store-failed');
    const shown = await page.textContent('.store-failed .muted');
    assert.equal(shown, c.text ?? en(c.key), c.language);
    assert.doesNotMatch(await page.textContent('.store-failed'), /curl|\(\d+\)/);
    await ctx.close();
  }
});

test('store: loading, failure with retry, states and a download that fails', async () => {
  const ctx = await openPet({ replies: { [FORMS]: { imported: [] } } });
  const { page } = ctx;
  await page.click('#pet-pane-hall');
  assert.equal(await page.textContent('.store-loading'), en('mibo.store_loading'));
  await emit(page, 'store_failed', { error: { key: 'error.network.failed', params: { detail: 'timed out' } } });
  await page.waitForSelector('.store-retry');
  await page.click('.store-retry');
  const stores = (await ctx.calls('module_call')).filter((c) => c.args.method === 'store');
  assert.deepEqual(stores.at(-1).args.args, { refresh: true });

  await emit(page, 'store', {
    mibos: [
      { id: 'owl', name: { en: 'Owl' }, bytes: 2000, preview: '', state: 'new' },
      { id: 'bee', name: { en: 'Bee' }, bytes: 3000, preview: '', state: 'update' },
      { id: 'fox', name: { en: 'Fox' }, bytes: 4000, preview: '', state: 'here' },
    ],
  });
  await page.waitForSelector('.store-card');
  assert.deepEqual(await texts(page, '.store-card button'), [
    en('mibo.store_download'),
    en('mibo.store_update'),
    en('mibo.add_to_desktop'),
  ]);
  await page.click('.store-card[data-id="owl"] button');
  assert.equal(await page.textContent('.store-card[data-id="owl"] button'), en('mibo.store_downloading'));
  await emit(page, 'download_failed', { id: 'owl', error: { key: 'error.mibo.download_broken' } });
  await page.waitForSelector('.store-card[data-id="owl"] .download-error');
  assert.equal(await page.textContent('.store-card[data-id="owl"] button'), en('mibo.store_download'));
  assert.ok(await page.$('.custom-box'));
  await ctx.close();
});

test('breaks pane: status line, focus button and the panes without the pet', async () => {
  const views = moduleViews({ 'pet.desktop': { status: { kind: 'stopped' }, enabled: false } });
  const ctx = await openPet({
    modules: views,
    appInfo: { mac_store: true },
    replies: { [STATUS]: { on_break: false, focus_left_seconds: 125, sitting_seconds: 0, next_break_in_seconds: 0 } },
  });
  const { page } = ctx;
  assert.deepEqual(await texts(page, '.pet-panes [role="tab"]'), [en('mibo.tab_hall'), en('mibo.tab_breaks')]);
  assert.equal(await page.$('.custom-box'), null);
  await page.click('#pet-pane-breaks');
  await page.waitForFunction(() => document.querySelector('.focus-status')?.textContent !== '');
  assert.equal(await page.textContent('.focus-status'), en('mibo.focus_left', { time: '2:05' }));
  assert.equal(await page.textContent('.focus-button'), en('mibo.stop_focus'));

  await page.evaluate(() => window.__fake.reply('module_call reminder.break status', {
    on_break: false, sitting_seconds: 125, next_break_in_seconds: 61,
  }));
  await page.waitForFunction(() => !document.querySelector('.focus-status')?.textContent.includes('2:05'));
  assert.equal(await page.textContent('.focus-status'), 'Sitting for 2 minutes · next break in 2 minutes');
  assert.equal(await page.isVisible('.idle-unseen'), false, 'a desktop that shows time away needs no note');
  // A desktop that does not say when the user is away: the sitting time
  // counts time away, and the pane says so.
  await page.evaluate(() => window.__fake.reply('module_call reminder.break status', {
    on_break: false, sitting_seconds: 185, next_break_in_seconds: 61, idle_seen: false,
  }));
  await page.waitForSelector('.idle-unseen', { state: 'visible' });
  assert.equal(await page.textContent('.idle-unseen'), en('module.reminder.idle_unseen'));
  await page.evaluate(() => window.__fake.reply('module_call reminder.break status', { on_break: true }));
  await page.waitForFunction(() => document.querySelector('.focus-button')?.disabled === true);
  assert.equal(await page.textContent('.focus-status'), en('mibo.on_break'));
  await ctx.close();
});

test('an opened package is taken on showing and welcomed on the my pane', async () => {
  const ctx = await openPet({
    modules: withForms('tabby'),
    replies: {
      [FORMS]: { imported: [] },
      take_opened_mibo: { __sequence: [null, { mibo: item('owl', 'Owl') }, null] },
    },
  });
  const { page } = ctx;
  await page.click('#pet-pane-hall');
  await page.click('#tab-disk');
  await page.click('#tab-mibo');
  await page.waitForSelector('.import-note');
  assert.equal(await page.textContent('.import-note'), en('mibo.imported', { name: 'Owl' }));
  assert.equal(await page.getAttribute('#pet-pane-my', 'aria-selected'), 'true');
  await ctx.close();
});
