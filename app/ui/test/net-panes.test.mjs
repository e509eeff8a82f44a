// The ports, connections, and camera and microphone panes of the security tab.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, shutdown, openPage, ready, en } from './harness.mjs';
import { moduleViews } from './fixtures/modules.mjs';

before(launch);
after(shutdown);

const LIST_PORTS = 'module_call network.ports table';
const END = 'module_call network.ports end';
const LIST_CONNECTIONS = 'module_call network.connections table';
const STATUS = 'module_call privacy.camera_mic status';

// The modules' "table" reply for rows that carry their process's record:
// each record once, beside the rows without it.
const table = (rows) => {
  const processes = new Map();
  for (const { info } of rows) if (info && !processes.has(info.pid)) processes.set(info.pid, info);
  return { processes: [...processes.values()], rows: rows.map(({ info, ...row }) => row) };
};

const info = (name, pid, started = 1700000000000000) => ({ name, path: `/usr/bin/${name}`, started, pid, mine: true, system: false });
const port = (p, protocol, address, pid, extra = {}) => ({
  port: p,
  protocol,
  address,
  exposed: !address.startsWith('127.'),
  pid,
  process: pid == null ? null : `proc${pid}`,
  mine: pid != null,
  info: pid == null ? null : info(`app${pid}`, pid),
  ...extra,
});

const PORTS = [
  port(22, 'tcp', '*', 400, { mine: false, info: { ...info('sshd', 400), mine: false, system: true } }),
  port(80, 'tcp', '*', 500),
  port(5353, 'udp', '*', 600),
  port(8080, 'tcp', '127.0.0.1', 700),
  port(8080, 'tcp', '::1', 700),
  port(18080, 'tcp', '*', 900),
  port(9000, 'tcp', '*', 1801),
];

async function openPane(pane, options = {}) {
  const ctx = await openPage('index.html', options);
  await ready(ctx.page);
  await ctx.page.click('#tab-security');
  await ctx.page.click(`#pane-${pane}`);
  return ctx;
}

const texts = (page, selector) => page.$$eval(selector, (nodes) => nodes.map((n) => n.textContent));
const count = async (ctx, key) =>
  (await ctx.calls('module_call')).filter((c) => `module_call ${c.args.id} ${c.args.method}` === key).length;

test('ports pane: rows, tags, UDP switch and search', async () => {
  const ctx = await openPane('ports', { replies: { [LIST_PORTS]: table(PORTS) } });
  const page = ctx.page;
  await page.waitForSelector('.port-row');
  assert.deepEqual(await texts(page, '.port-number'), ['22', '80', '8080', '8080', '18080', '9000']);
  const sshd = page.locator('.port-row[data-pid="400"]');
  assert.equal(await sshd.locator('.not-yours').textContent(), en('ports.not_yours'));
  assert.equal(await sshd.locator('.end-link').count(), 0);
  assert.equal(await sshd.locator('.port-where').textContent(), en('ports.all_interfaces'));
  assert.deepEqual(await sshd.locator('.tag').allTextContents(), ['TCP', en('ports.exposed')]);
  const loopback = page.locator('.port-row').nth(2);
  assert.deepEqual(await loopback.locator('.tag').allTextContents(), ['TCP', en('ports.local')]);
  assert.equal(await loopback.locator('.port-where').textContent(), '127.0.0.1');  // companion mode: no path

  await page.click('.pane-toolbar .switch');
  assert.ok((await texts(page, '.port-number')).includes('5353'));

  await page.fill('.pane-search', ' 80 ');
  // 80, 8080 twice, 18080, and pid 1801 of port 9000.
  assert.deepEqual(await texts(page, '.port-number'), ['80', '8080', '8080', '18080', '9000']);
  await page.fill('.pane-search', 'SSHD');
  assert.deepEqual(await texts(page, '.port-number'), ['22']);
  // A reload keeps the query and the focus.
  await page.click('.pane-toolbar .refresh');
  await page.waitForFunction((n) => window.__fake.calls('module_call').length >= n, 2);
  assert.equal(await page.inputValue('.pane-search'), 'SSHD');
  assert.equal(await page.evaluate(() => document.activeElement?.classList.contains('pane-search')), true);
  await page.fill('.pane-search', 'nothing');
  assert.equal(await page.textContent('#ports-view .empty'), en('ports.none'));
  assert.deepEqual(ctx.errors, []);
  await ctx.close();
});

test('ports pane: a failed list keeps the rows and shows the error', async () => {
  const ctx = await openPane('ports', { replies: { [LIST_PORTS]: table(PORTS) } });
  await ctx.page.waitForSelector('.port-row');
  await ctx.page.evaluate((key) => window.__fake.fail(key, { key: 'error.ports.list_failed', params: { detail: 'boom' } }), LIST_PORTS);
  await ctx.page.click('.pane-toolbar .refresh');
  await ctx.page.waitForSelector('#ports-view .error-text');
  assert.equal(await ctx.page.textContent('#ports-view .error-text'), en('error.ports.list_failed', { detail: 'boom' }));
  assert.equal(await ctx.page.locator('.port-row').count(), 6);
  await ctx.close();
});

async function startEnd(ctx, pid) {
  await ctx.page.waitForSelector(`.port-row[data-pid="${pid}"] .end-link`);
  await ctx.page.locator(`.port-row[data-pid="${pid}"] .end-link`).first().click();
  await ctx.page.waitForSelector('.confirm-dialog');
}
const confirm = (page) => page.click('.confirm-dialog .btn.danger');
const gone = (pid) => PORTS.filter((r) => r.pid !== pid);
const setList = (page, rows) => page.evaluate(([key, v]) => window.__fake.reply(key, v), [LIST_PORTS, table(rows)]);
// The ending tests run on a paused clock: a toast goes after five seconds,
// which a busy machine can spend before the test reads it. The pane waits
// (1.5 s, then 0.8 s) before it reads the list again, so the clock is moved
// on in short steps until what the test waits for shows; it then stands, and
// what shows stays.
async function until(page, selector) {
  for (let moved = 0; moved <= 10_000; moved += 100) {
    if ((await page.locator(selector).count()) > 0) return;
    await page.clock.runFor(100);
  }
  assert.fail(`${selector} did not show within 10 s of the page's clock`);
}
const openEnding = (options = {}) => openPane('ports', { clock: true, replies: { [LIST_PORTS]: table(PORTS) }, ...options });

test('ending a process that quits at once takes one confirmation', async () => {
  const ctx = await openEnding();
  const page = ctx.page;
  await startEnd(ctx, 700);
  assert.equal(await page.textContent('.confirm-dialog .dialog-title'), en('ports.end_title', { name: 'app700', pid: 700 }));
  assert.equal(await page.textContent('.confirm-dialog .dialog-body'), en('ports.end_body', { ports: '8080' }));
  await setList(page, gone(700));
  await confirm(page);
  await until(page, '.toast');
  assert.equal(await page.textContent('.toast'), en('ports.ended', { name: 'app700' }));
  const ends = (await ctx.calls('module_call')).filter((c) => c.args.method === 'end');
  assert.deepEqual(ends.map((c) => c.args.args), [{ pid: 700, started: 1700000000000000 }]);
  assert.equal(await page.locator('.port-row[data-pid="700"]').count(), 0);
  await ctx.close();
});

test('a process that ignores the request is offered a forced end', async (t) => {
  await t.test('and ends when forced', async () => {
    const ctx = await openEnding();
    const page = ctx.page;
    await startEnd(ctx, 500);
    await confirm(page);
    await until(page, '.confirm-dialog .dialog-title >> text=' + en('ports.force_title', { name: 'app500' }));
    assert.equal(await count(ctx, LIST_PORTS), 2);
    assert.equal(await page.locator('.toast').count(), 0);
    await setList(page, gone(500));
    await confirm(page);
    await until(page, '.toast');
    assert.equal(await page.textContent('.toast'), en('ports.ended', { name: 'app500' }));
    const ends = (await ctx.calls('module_call')).filter((c) => c.args.method === 'end');
    assert.deepEqual(ends.map((c) => c.args.args.force), [undefined, true]);
    await ctx.close();
  });

  await t.test('and says so when even that did not end it', async () => {
    const ctx = await openEnding();
    const page = ctx.page;
    await startEnd(ctx, 500);
    await confirm(page);
    await until(page, '.confirm-dialog .dialog-title >> text=' + en('ports.force_title', { name: 'app500' }));
    await confirm(page);
    await until(page, '.toast.error');
    assert.equal(
      await page.textContent('.toast.error'),
      en('error.ports.end_failed', { name: 'app500', detail: en('ports.still_running') }),
    );
    assert.equal(await page.locator('.toast:not(.error)').count(), 0);
    await ctx.close();
  });
});

test('ending: a refusal is an error toast and a reload; a failed reload offers no force', async () => {
  const ctx = await openEnding({ errors: { [END]: { key: 'error.ports.not_yours', params: { name: 'app500' } } } });
  const page = ctx.page;
  await startEnd(ctx, 500);
  await confirm(page);
  await until(page, '.toast.error');
  assert.equal(await page.textContent('.toast.error'), en('error.ports.not_yours', { name: 'app500' }));
  await page.waitForFunction((key) => window.__fake.calls('module_call').filter((c) => `module_call ${c.args.id} ${c.args.method}` === key).length === 2, LIST_PORTS);
  await page.evaluate(() => document.querySelectorAll('.toast').forEach((t) => t.remove()));

  await page.evaluate((key) => window.__fake.state.errors && delete window.__fake.state.errors[key], END);
  await startEnd(ctx, 500);
  await page.evaluate((key) => window.__fake.fail(key, { key: 'error.ports.list_failed', params: { detail: 'gone' } }), LIST_PORTS);
  await confirm(page);
  await until(page, '.toast.error');
  assert.equal(await page.textContent('.toast.error'), en('error.ports.list_failed', { detail: 'gone' }));
  assert.equal(await page.locator('.confirm-dialog').count(), 0);
  await ctx.close();
});

const conn = (pid, name, address, p, scope, state = 'ESTABLISHED', protocol = 'tcp') => ({
  protocol,
  local: { address: '192.168.1.4', port: 50000 + p },
  remote: { address, port: p },
  state,
  scope,
  pid,
  process: name,
  info: pid == null ? null : { ...info(name, pid), path: `/opt/${name}` },
});

const CONNECTIONS = [
  conn(null, null, '10.0.0.9', 445, 'lan', 'TIME_WAIT'),
  conn(20, 'mail', '2001:db8::1', 993, 'internet', 'SYN_RCVD'),
  conn(30, 'browser', '8.8.8.8', 443, 'internet'),
  conn(30, 'browser', '1.1.1.1', 4430, 'internet', 'LISTEN'),
  conn(30, 'browser', '127.0.0.1', 9222, 'local'),
  conn(40, 'dns', 'fe80::1%eth0', 53, 'lan', null, 'udp'),
];

test('connections pane: groups, addresses, states, filters', async () => {
  const ctx = await openPane('connections', { replies: { [LIST_CONNECTIONS]: table(CONNECTIONS) } });
  const page = ctx.page;
  await page.waitForSelector('.connection-group');
  // Local connections hidden at first; the browser's two others make it first.
  const heads = await texts(page, '.connection-head');
  assert.equal(heads[0], 'browser · PID 30 · 2 connections');
  assert.deepEqual(heads.slice(1).map((h) => h.split(' · ')[0]), [en('ports.unknown_process'), 'mail', 'dns']);
  const remotes = await texts(page, '.connection-remote');
  assert.deepEqual(remotes, ['8.8.8.8:443', '1.1.1.1:4430', '10.0.0.9:445', '[2001:db8::1]:993', '[fe80::1%eth0]:53']);
  const tags = await page.locator('.connection-line').nth(1).locator('.tag').allTextContents();
  assert.deepEqual(tags, ['TCP', en('connections.scope.internet'), 'LISTEN']);
  const first = await page.locator('.connection-line').first().locator('.tag').allTextContents();
  assert.deepEqual(first, ['TCP', en('connections.scope.internet'), en('connections.state.ESTABLISHED')]);
  // netstat's half-open name reads from the catalogue's longer key.
  const mail = await page.locator('.connection-line').nth(3).locator('.tag').allTextContents();
  assert.deepEqual(mail, ['TCP', en('connections.scope.internet'), en('connections.state.SYN_RECEIVED')]);

  await page.click('#connections-view .pane-toolbar .switch >> nth=0');
  assert.ok((await texts(page, '.connection-remote')).includes('127.0.0.1:9222'));
  await page.fill('#connections-view .pane-search', '44');
  assert.deepEqual(await texts(page, '.connection-remote'), []);
  await page.fill('#connections-view .pane-search', '443');
  assert.deepEqual(await texts(page, '.connection-remote'), ['8.8.8.8:443']);
  await page.fill('#connections-view .pane-search', '30');
  assert.equal((await texts(page, '.connection-remote')).length, 3);
  await page.fill('#connections-view .pane-search', 'FE80');
  assert.deepEqual(await texts(page, '.connection-remote'), ['[fe80::1%eth0]:53']);
  assert.deepEqual(ctx.errors, []);
  await ctx.close();
});

test('connections pane: live reloads every 3 seconds only while shown', async () => {
  const ctx = await openPane('connections', { clock: true, replies: { [LIST_CONNECTIONS]: table(CONNECTIONS) } });
  const page = ctx.page;
  await page.waitForSelector('.connection-group');
  const first = await count(ctx, LIST_CONNECTIONS);
  await page.click('#connections-view .pane-toolbar .switch >> nth=1');
  await page.waitForFunction(() => window.__fake.calls('set_module_toggle').length === 1);
  const [toggle] = await ctx.calls('set_module_toggle');
  assert.deepEqual(toggle.args, { id: 'network.connections', toggle: 'live', value: true });
  await page.clock.runFor(2_999);
  assert.equal(await count(ctx, LIST_CONNECTIONS), first);
  await page.clock.runFor(1);
  await page.waitForFunction(([key, n]) => window.__fake.calls('module_call').filter((c) => `module_call ${c.args.id} ${c.args.method}` === key).length === n + 1, [LIST_CONNECTIONS, first]);
  await page.click('#pane-ports');
  const after = await count(ctx, LIST_CONNECTIONS);
  await page.clock.runFor(10_000);
  assert.equal(await count(ctx, LIST_CONNECTIONS), after);
  await ctx.close();
});

const STATUS_REPLY = {
  devices: [
    { in_use: true, kind: 'microphone', name: 'Built-in Mic' },
    { in_use: false, kind: 'camera', name: '' },
    { in_use: true, kind: 'camera', name: 'USB Cam' },
  ],
  history: [
    { kind: 'microphone', started: 1700000000, ended: 1700003700, apps: [{ name: 'rec', system: false }, { name: 'pulse', system: true }] },
    { kind: 'camera', started: 1700000000, ended: 1700000059.4, apps: [] },
  ],
  now: {
    camera: { apps: [], ended: null, kind: 'camera', started: 1700000100 },
    microphone: { apps: [{ name: 'rec', system: false }, { name: 'pulse', system: true }], ended: null, kind: 'microphone', started: 1700000100 },
    pet_alert: true,
  },
};

test('camera and microphone pane: cards, devices and history', async () => {
  const ctx = await openPane('avmonitor', { replies: { [STATUS]: STATUS_REPLY } });
  const page = ctx.page;
  await page.waitForSelector('.av-card');
  const apps = `rec, ${en('avmonitor.system_app', { name: 'pulse' })}`;
  assert.equal(
    await page.textContent('.av-card[data-kind="camera"] .av-state'),
    `${en('avmonitor.in_use')} · ${en('avmonitor.camera_unknown_app')}`,
  );
  assert.equal(await page.textContent('.av-card[data-kind="microphone"] .av-state'), en('avmonitor.in_use_by', { apps }));
  assert.equal(await page.locator('.av-card.in-use').count(), 2);
  assert.equal(await page.textContent('.av-devices'), en('avmonitor.devices', { list: 'Built-in Mic, USB Cam' }));
  const lines = await texts(page, '.av-session');
  assert.equal(lines.length, 2);
  assert.ok(lines[0].startsWith(`🎙️ ${en('avmonitor.microphone')} · ${apps}`), lines[0]);
  assert.ok(lines[0].endsWith(' · 1 h 2 min'), lines[0]);
  assert.ok(lines[1].startsWith(`📷 ${en('avmonitor.camera')}`), lines[1]);
  assert.ok(lines[1].endsWith(' · 59 s'), lines[1]);
  assert.deepEqual(ctx.errors, []);
  await ctx.close();
});

// Where a probe could not look, the card says so with the reason instead of
// "Not in use"; a session still shows as in use. A computer whose system
// lists no video devices simply has no camera: the probe did look.
test('camera and microphone pane: what cannot be seen says why', async () => {
  const blind = {
    cannot_see: { camera: 'no_video_devices', microphone: 'no_sound_server' },
    devices: [],
    history: [],
    now: { camera: null, microphone: null, pet_alert: true },
  };
  const ctx = await openPane('avmonitor', { replies: { [STATUS]: blind } });
  const page = ctx.page;
  await page.waitForSelector('.av-card');
  assert.deepEqual(await texts(page, '.av-state'), [
    en('avmonitor.no_camera'),
    en('avmonitor.cannot_see', { reason: en('avmonitor.reason.no_sound_server') }),
  ]);
  assert.equal(await page.locator('.av-card.unseen').count(), 1);
  assert.equal(await page.locator('.av-card.unseen[data-kind="microphone"]').count(), 1);
  const partly = { ...STATUS_REPLY, cannot_see: { camera: 'no_permission', microphone: null } };
  await page.evaluate(([key, v]) => window.__fake.reply(key, v), [STATUS, { ...partly, now: { ...partly.now, camera: null } }]);
  await page.evaluate(() => window.__fake.emitModule('privacy.camera_mic', 'state', {}));
  await page.waitForSelector('.av-card.in-use');
  assert.deepEqual(await texts(page, '.av-state'), [
    en('avmonitor.cannot_see', { reason: en('avmonitor.reason.no_permission') }),
    en('avmonitor.in_use_by', { apps: `rec, ${en('avmonitor.system_app', { name: 'pulse' })}` }),
  ]);
  assert.deepEqual(ctx.errors, []);
  await ctx.close();
});

test('camera and microphone pane: reloads on state while visible, keeps its status on failure', async () => {
  const idle = { devices: [], history: [], now: { camera: null, microphone: null, pet_alert: true } };
  const ctx = await openPane('avmonitor', { replies: { [STATUS]: idle } });
  const page = ctx.page;
  await page.waitForSelector('.av-card');
  assert.deepEqual(await texts(page, '.av-state'), [en('avmonitor.idle'), en('avmonitor.idle')]);
  assert.equal(await page.textContent('.av-empty'), en('avmonitor.no_history'));
  await page.evaluate(([key, v]) => window.__fake.reply(key, v), [STATUS, STATUS_REPLY]);
  await page.evaluate(() => window.__fake.emitModule('privacy.camera_mic', 'state', {}));
  await page.waitForSelector('.av-card.in-use');
  await page.evaluate((key) => window.__fake.fail(key, { key: 'error.module.not_running', params: { id: 'privacy.camera_mic' } }), STATUS);
  await page.evaluate(() => window.__fake.emitModule('privacy.camera_mic', 'state', {}));
  await page.waitForSelector('#avmonitor-view .error-text');
  assert.equal(await page.locator('.av-card.in-use').count(), 2);
  // Hidden: events load nothing.
  await page.click('#pane-ports');
  const before = await count(ctx, STATUS);
  await page.evaluate(() => window.__fake.emitModule('privacy.camera_mic', 'state', {}));
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
  assert.equal(await count(ctx, STATUS), before);
  await ctx.close();
});
