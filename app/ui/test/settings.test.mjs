// The settings view's module cards: what each card shows for each module
// state, and what its controls send.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, shutdown, openPage, ready, en } from './harness.mjs';
import { moduleViews } from './fixtures/modules.mjs';

before(launch);
after(shutdown);

async function settings(options = {}) {
  const ctx = await openPage('index.html', options);
  await ready(ctx.page);
  await ctx.page.click('#tab-settings');
  return ctx;
}

const cardOf = (id) => `#module-list [data-module="${id}"]`;

// What a card shows, as plain data.
function describeCard(page, id) {
  return page.$eval(cardOf(id), (card) => ({
    switch: card.querySelector('.card-head input[role="switch"]') !== null,
    badge: card.querySelector('.card-head .badge')?.textContent ?? null,
    toggles: [...card.querySelectorAll('.toggles .switch-label')].map((s) => s.textContent),
    plainToggles: card.querySelector('.toggles')?.classList.contains('plain') ?? null,
    choices: [...card.querySelectorAll('.choices .choice-label')].map((s) => s.textContent),
    actions: [...card.querySelectorAll('.actions button')].map((b) => b.textContent),
    guide: card.querySelector('.permission-guide') !== null,
    failure: card.querySelector(':scope > .error-text')?.textContent ?? null,
    link: card.querySelector('.page-link')?.textContent ?? null,
  }));
}

test('cards for each module state', async () => {
  const ctx = await settings({
    modules: moduleViews({
      // all of the security group unsupported: no heading either
      'autostart.items': { status: { kind: 'unsupported' } },
      'autostart.watch': { status: { kind: 'unsupported' } },
      'network.ports': { status: { kind: 'unsupported' } },
      'network.connections': { status: { kind: 'unsupported' } },
      'browser.extensions': { status: { kind: 'unsupported' } },
      'privacy.camera_mic': { status: { kind: 'unsupported' } },
      'power.awake': { enabled: false, status: { kind: 'stopped' } },
      'disk.usage': {
        status: { kind: 'failed', error: { key: 'error.config.write', params: { path: '/x', detail: 'no space' } } },
      },
      'search.files': { status: { kind: 'needs_permission', permission: 'full_disk_access' } },
    }),
  });
  const page = ctx.page;
  const headings = await page.$$eval('#module-list .group-heading', (hs) => hs.map((h) => h.textContent));
  assert.deepEqual(headings, ['disk', 'companion', 'other'].map((g) => en(`settings.group.${g}`)));
  assert.equal(await page.$(cardOf('network.ports')), null);

  // failed but enabled: toggles and choices, no actions, the error in words
  assert.deepEqual(await describeCard(page, 'disk.usage'), {
    switch: true,
    badge: en('status.failed'),
    toggles: [en('module.disk_usage.duplicates'), en('module.disk_usage.snapshots')],
    plainToggles: false,
    choices: [en('module.disk_usage.snapshots_keep')],
    actions: [],
    guide: false,
    failure: 'Could not save settings: no space',
    link: null,
  });

  // needs permission: the guide with its texts
  const search = await describeCard(page, 'search.files');
  assert.equal(search.badge, en('status.needs_permission'));
  assert.equal(search.guide, true);
  assert.ok((await page.textContent(`${cardOf('search.files')} .permission-guide`)).includes(en('permission.full_disk_access.why')));

  // disabled: only the head
  assert.deepEqual(await describeCard(page, 'power.awake'), {
    switch: true,
    badge: null,
    toggles: [],
    plainToggles: null,
    choices: [],
    actions: [],
    guide: false,
    failure: null,
    link: null,
  });

  // always on: no switch, no badge, toggles without the indent
  assert.deepEqual(await describeCard(page, 'app.telemetry'), {
    switch: false,
    badge: null,
    toggles: [en('module.telemetry.daily_ping')],
    plainToggles: true,
    choices: [],
    actions: [en('module.telemetry.preview')],
    guide: false,
    failure: null,
    link: null,
  });

  // the pet modules: head and the link to the pet page only
  for (const id of ['pet.desktop', 'reminder.break']) {
    const card = await describeCard(page, id);
    assert.equal(card.link, 'Set up on the Mibo page →');
    assert.deepEqual([card.toggles, card.choices, card.actions], [[], [], []]);
  }
  await page.click(`${cardOf('pet.desktop')} .page-link`);
  assert.equal(await page.isVisible('#mibo-view'), true);
  await ctx.close();
});

test('camera card shows history but not the pet alert; shortcut note when the key is taken', async () => {
  const ctx = await settings({ replies: { quick_key_taken: true } });
  const cam = await describeCard(ctx.page, 'privacy.camera_mic');
  assert.deepEqual(cam.toggles, [en('module.avmonitor.history')]);
  assert.deepEqual(cam.actions, [en('module.avmonitor.clear_history')]);
  await ctx.page.waitForSelector(`${cardOf('search.files')} .note.error-text`);
  assert.equal(
    await ctx.page.textContent(`${cardOf('search.files')} .note`),
    en('module.search.quick_key.taken', { key: en('module.search.quick_key.alt_space') }),
  );
  await ctx.close();
});

test('a desktop without global shortcuts is named in the note, not another program', async () => {
  const ctx = await settings({ replies: { quick_key_taken: true, quick_key_unavailable: true } });
  const note = `${cardOf('search.files')} .note`;
  const text = en('module.search.quick_key.unavailable', { key: en('module.search.quick_key.alt_space') });
  await ctx.page.waitForFunction(([sel, want]) => document.querySelector(sel)?.textContent === want, [note, text]);
  assert.equal(await ctx.page.getAttribute(note, 'class'), 'note muted');
  await ctx.close();
});

test('a shortcut the desktop took back is named in the note, not another program', async () => {
  const ctx = await settings({ replies: { quick_key_taken: true, quick_key_withdrawn: true } });
  const note = `${cardOf('search.files')} .note`;
  const text = en('module.search.quick_key.withdrawn', { key: en('module.search.quick_key.alt_space') });
  await ctx.page.waitForFunction(([sel, want]) => document.querySelector(sel)?.textContent === want, [note, text]);
  assert.equal(await ctx.page.getAttribute(note, 'class'), 'note muted');
  await ctx.close();
});

test('a shortcut the desktop did not give, or the user declined, is named in the note, not another program', async () => {
  for (const why of ['not_given', 'declined']) {
    const ctx = await settings({ replies: { quick_key_taken: true, [`quick_key_${why}`]: true } });
    const note = `${cardOf('search.files')} .note`;
    const text = en(`module.search.quick_key.${why}`, { key: en('module.search.quick_key.alt_space') });
    await ctx.page.waitForFunction(([sel, want]) => document.querySelector(sel)?.textContent === want, [note, text]);
    assert.equal(await ctx.page.getAttribute(note, 'class'), 'note muted');
    await ctx.close();
  }
});

test('controls send their changes and apply the reply', async () => {
  const ctx = await settings({});
  const page = ctx.page;
  await page.click(`${cardOf('disk.usage')} .toggles .switch >> nth=0`);
  await page.selectOption(`${cardOf('disk.usage')} select`, '20');
  await page.click(`${cardOf('power.awake')} .card-head .switch`);
  await page.waitForFunction(() => window.__fake.calls('set_module_enabled').length === 1);
  await page.waitForSelector(`${cardOf('power.awake')} .toggles`, { state: 'detached' });
  assert.deepEqual((await ctx.calls('set_module_toggle')).map((c) => c.args), [
    { id: 'disk.usage', toggle: 'duplicates', value: false },
  ]);
  assert.deepEqual((await ctx.calls('set_module_choice')).map((c) => c.args), [
    { id: 'disk.usage', choice: 'snapshots_keep', value: '20' },
  ]);
  assert.deepEqual((await ctx.calls('set_module_enabled')).map((c) => c.args), [{ id: 'power.awake', enabled: false }]);
  // the redrawn card shows the reply's values
  assert.equal(await page.$eval(`${cardOf('disk.usage')} select`, (s) => s.value), '20');
  assert.equal(await page.isChecked(`${cardOf('disk.usage')} .toggles input >> nth=0`), false);
  await ctx.close();
});

test('a failed change shows its error, counts its key, and the next success hides it', async () => {
  const ctx = await settings({
    errors: { set_module_toggle: { key: 'error.module.unknown_toggle', params: { id: 'disk.usage', toggle: 'duplicates' } } },
  });
  const page = ctx.page;
  await page.click(`${cardOf('disk.usage')} .toggles .switch >> nth=0`);
  await page.waitForSelector('#error-banner:not([hidden])');
  assert.equal(await page.textContent('#error-banner'), 'Module disk.usage has no switch called duplicates.');
  const counted = (await ctx.calls('count_usage')).map((c) => c.args.key);
  assert.ok(counted.includes('error.module.unknown_toggle'));
  // the control keeps what the user set until the next redraw
  assert.equal(await page.isChecked(`${cardOf('disk.usage')} .toggles input >> nth=0`), false);
  await page.selectOption(`${cardOf('disk.usage')} select`, '5');
  await page.waitForSelector('#error-banner', { state: 'hidden' });
  await ctx.close();
});

test('action buttons: confirmation, "Done" for two seconds, one result box', async () => {
  const preview = { endpoint: 'https://ping.example/v2/ping', body: { id: '<script>alert(1)</script>' } };
  const ctx = await settings({ clock: true, replies: { 'module_call app.telemetry preview': preview } });
  const page = ctx.page;

  // refused confirmation: nothing is called
  await page.click(`${cardOf('disk.usage')} .actions button`);
  await page.waitForSelector('dialog.confirm-dialog');
  await page.click('dialog.confirm-dialog .btn:not(.danger)');
  await page.waitForSelector('dialog.confirm-dialog', { state: 'detached' });
  // Escape refuses too
  await page.click(`${cardOf('disk.usage')} .actions button`);
  await page.waitForSelector('dialog.confirm-dialog');
  await page.keyboard.press('Escape');
  await page.waitForSelector('dialog.confirm-dialog', { state: 'detached' });
  assert.equal((await ctx.calls('module_call')).some((c) => c.args.method === 'clear_snapshots'), false);

  // confirmed: called without arguments, then "Done" and disabled
  await page.click(`${cardOf('disk.usage')} .actions button`);
  await page.click('dialog.confirm-dialog .btn.danger');
  const button = `${cardOf('disk.usage')} .actions button`;
  await page.waitForFunction((sel) => document.querySelector(sel).textContent === 'Done', button);
  assert.equal(await page.isDisabled(button), true);
  const call = (await ctx.calls('module_call')).find((c) => c.args.method === 'clear_snapshots');
  assert.deepEqual(call.args, { id: 'disk.usage', method: 'clear_snapshots' });
  await page.clock.runFor(1_999);
  assert.equal(await page.textContent(button), 'Done');
  await page.clock.runFor(1);
  assert.equal(await page.textContent(button), en('module.disk_usage.clear_snapshots'));
  assert.equal(await page.isDisabled(button), false);

  // a result box is replaced, not added again; its JSON is text
  const show = `${cardOf('app.telemetry')} .actions button`;
  await page.click(show);
  await page.waitForSelector(`${cardOf('app.telemetry')} pre.action-result`);
  await page.click(show);
  await page.waitForFunction(() => window.__fake.calls('module_call').filter((c) => c.args.method === 'preview').length === 2);
  const boxes = await page.$$eval(`${cardOf('app.telemetry')} pre.action-result`, (ps) => ps.map((p) => p.textContent));
  assert.deepEqual(boxes, [JSON.stringify(preview, null, 2)]);
  assert.equal(await page.$(`${cardOf('app.telemetry')} pre script`), null);
  await ctx.close();
});

test('a failed action shows its error and keeps its label', async () => {
  const ctx = await settings({
    errors: { 'module_call app.update check_now': { key: 'error.module.not_running', params: { id: 'app.update' } } },
  });
  await ctx.page.click(`${cardOf('app.update')} .actions button`);
  await ctx.page.waitForSelector('#error-banner:not([hidden])');
  assert.equal(await ctx.page.textContent('#error-banner'), 'The app.update module is switched off. Turn it on in Settings.');
  assert.equal(await ctx.page.textContent(`${cardOf('app.update')} .actions button`), en('module.update.check_now'));
  await ctx.close();
});

test('coming back to the window retries modules that wait for a permission', async () => {
  const waiting = moduleViews({ 'disk.usage': { status: { kind: 'needs_permission', permission: 'full_disk_access' } } });
  const ctx = await settings({ modules: waiting, replies: { retry_permissions: moduleViews() } });
  const page = ctx.page;
  assert.equal(await page.isVisible(`${cardOf('disk.usage')} .permission-guide`), true);
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await page.waitForSelector(`${cardOf('disk.usage')} .permission-guide`, { state: 'detached' });
  assert.equal((await ctx.calls('retry_permissions')).length, 1);
  // nothing waits any more: focus asks nothing (the page asks, when it
  // does, within the focus event itself)
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  assert.equal((await ctx.calls('retry_permissions')).length, 1);
  await ctx.close();
});

test('quick-key-changed reloads the list', async () => {
  const ctx = await settings({});
  const before = (await ctx.calls('list_modules')).length;
  await ctx.page.evaluate(() => window.__fake.emit('quick-key-changed', null));
  await ctx.page.waitForFunction((n) => window.__fake.calls('list_modules').length > n, before);
  await ctx.close();
});
