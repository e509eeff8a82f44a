// The break and notice pages: the countdown and its buttons, finishing once,
// the light card, the pet through the "mibo" scheme, and the notices.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { launch, shutdown, openPage, ready, en, DIST } from './harness.mjs';
import { petPlan } from '../src/break/pet-plan.js';

const MIBO = join(DIST, '__mibo');
const BUILT_IN = {
  fps: 24,
  walk: { frames: 30, speed_px_per_second: 83.9, start_from_stand: 3 },
  stop: { frames: 48, enter_after_walk_frame: 7, advance_px: Array.from({ length: 48 }, (_, i) => (i < 20 ? 2 : 0)) },
  sit: { frames: 6, fps: 12 },
  lie: { frames: 6, fps: 12 },
  sleep: { frames: 4, fps: 4 },
};

// Pet forms served where the fake bridge points the "mibo" scheme; every
// frame is the 32-pixel icon, and "nosize" leaves out width and height.
function writeForm(id, form) {
  const dir = join(MIBO, id);
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, 'form.json'), JSON.stringify(form));
  for (const clip of ['walk', 'stop', 'sit', 'lie', 'sleep']) {
    if (!form[clip]) continue;
    mkdirSync(join(dir, clip), { recursive: true });
    for (let i = 0; i < form[clip].frames; i++) copyFileSync(join(DIST, 'icon-32.png'), join(dir, clip, String(i)));
  }
}

before(async () => {
  writeForm('cat', { ...BUILT_IN, width: 64, height: 48 });
  writeForm('nosize', { ...BUILT_IN });
  await launch();
});
after(async () => {
  rmSync(MIBO, { recursive: true, force: true });
  await shutdown();
});

// The page's own window and the scheme's address, as the shell offers them;
// every fetch the page starts is kept, for `answered`.
function shellExtras() {
  window.__destroyed = 0;
  window.__fetched = [];
  window.__fetches = [];
  const fetchFor = window.fetch.bind(window);
  window.fetch = (...args) => {
    const reply = fetchFor(...args);
    window.__fetches.push(reply.then(
      () => {},
      () => {},
    ));
    return reply;
  };
  window.__tidewell.window = { destroy: () => (window.__destroyed += 1) };
  window.__tidewell.protocolUrl = (path, scheme) => {
    window.__fetched.push(`${scheme}:${path}`);
    return `/__mibo/${path}`;
  };
}

async function open(name, query, options = {}) {
  const ctx = await openPage(name, { clock: true, init: { fn: shellExtras }, query, ...options });
  await ready(ctx.page);
  return ctx;
}

// Waits until every fetch the page started has been answered and the page
// has done what it does with the answers (a task later, all its promises
// settled).
const answered = (page) =>
  page.evaluate(async () => {
    await Promise.all(window.__fetches);
    await new Promise((resolve) => {
      const channel = new MessageChannel();
      channel.port1.onmessage = resolve;
      channel.port2.postMessage(null);
    });
  });

const finishes = async (ctx) =>
  (await ctx.calls('module_call')).filter((c) => c.args.id === 'reminder.break').map((c) => c.args.args.outcome);

test('without a query: the full form on the primary display, 3:00 for 45 minutes of sitting, no pet', async () => {
  const ctx = await open('break.html', '');
  const page = ctx.page;
  assert.equal(await page.textContent('.break-title'), en('break.title'));
  assert.equal(await page.textContent('.countdown'), '3:00');
  assert.equal(await page.textContent('.break-message'), 'You have been sitting for 45 minutes.');
  await page.clock.runFor(65_000);
  assert.equal(await page.textContent('.countdown'), '1:55');
  assert.equal(await page.$('canvas.mibo'), null);
  assert.deepEqual(await ctx.violations(), []);
  assert.deepEqual(ctx.errors, []);
  await ctx.close();
});

test('a secondary display is only dimmed and ignores Escape', async () => {
  const ctx = await open('break.html', '?primary=0&seconds=60');
  assert.equal(await ctx.page.$$eval('button', (b) => b.length), 0);
  assert.equal(await ctx.page.isVisible('.backdrop'), true);
  await ctx.page.keyboard.press('Escape');
  await ctx.page.clock.runFor(70_000);
  assert.deepEqual(await finishes(ctx), []);
  await ctx.close();
});

test('skip waits for its time, then Escape skips once with the note', async () => {
  const ctx = await open('break.html', '?skip=30&reason=focus&sat=25');
  const page = ctx.page;
  assert.equal(await page.textContent('.break-message'), 'You have focused for 25 minutes. Time for a break.');
  const skip = page.locator('button', { hasText: /^Skip/ });
  assert.equal(await skip.textContent(), 'Skip in 30 s');
  assert.equal(await skip.isDisabled(), true);
  await page.keyboard.press('Escape');
  await page.clock.runFor(10_000);
  assert.equal(await skip.textContent(), 'Skip in 20 s');
  assert.deepEqual(await finishes(ctx), []);
  await page.clock.runFor(20_000);
  assert.equal(await skip.textContent(), en('break.skip'));
  await page.keyboard.press('Escape');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => document.querySelector('.note')?.textContent.length > 0);
  assert.equal(await page.textContent('.note'), en('break.ending'));
  assert.deepEqual(await finishes(ctx), ['skipped']);
  assert.equal(await page.locator('button:enabled').count(), 0);
  await page.clock.runFor(4_000);
  assert.equal(await page.evaluate(() => window.__destroyed), 1);
  await ctx.close();
});

test('a press on Skip held across the countdown\'s ticks still skips', async () => {
  // WebKit sends no click when the text under a press leaves the page
  // before the release, and a person's press can last a tick or more: the
  // ticks leave a label that says the same alone.
  const ctx = await open('break.html', '?skip=0');
  const page = ctx.page;
  const skip = page.locator('button', { hasText: en('break.skip') });
  const box = await skip.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await skip.evaluate((b) => (window.__pressed = b.firstChild));
  await page.clock.runFor(1_000);
  assert.equal(await skip.evaluate((b) => b.firstChild === window.__pressed && b.isConnected), true);
  await page.mouse.up();
  await page.waitForFunction(() => window.__fake.calls('module_call').length > 0);
  assert.deepEqual(await finishes(ctx), ['skipped']);
  await ctx.close();
});

test('at 0:00 the buttons are gone and disabled, and "done" goes quietly 2 seconds later', async () => {
  const ctx = await open('break.html', '?seconds=3');
  const page = ctx.page;
  await page.clock.runFor(3_000);
  assert.equal(await page.textContent('.break-title'), en('break.done'));
  assert.equal(await page.isVisible('.buttons'), false);
  assert.equal(await page.isVisible('.countdown'), false);
  assert.equal(await page.locator('button:enabled').count(), 0);
  await page.keyboard.press('Escape');
  await page.clock.runFor(2_000);
  await page.waitForFunction(() => window.__fake.calls('module_call').length > 0);
  assert.deepEqual(await finishes(ctx), ['done']);
  assert.equal(await page.isVisible('.note'), false);
  await ctx.close();
});

test('snooze twice sends one finish; a failed finish gives the buttons back with the error', async () => {
  const fail = { 'module_call reminder.break finish': { key: 'error.module.not_running', params: { id: 'reminder.break' } } };
  const ctx = await open('break.html', '', { errors: fail });
  const page = ctx.page;
  const snooze = page.locator('button', { hasText: en('break.snooze') });
  await snooze.click();
  await page.waitForFunction(() => !document.querySelector('.note').textContent.startsWith('Ending'));
  assert.equal(await page.textContent('.note'), en('error.module.not_running', { id: 'reminder.break' }));
  assert.equal(await snooze.isDisabled(), false);
  await page.evaluate(() => {
    delete window.__fake.state.errors['module_call reminder.break finish'];
  });
  await page.evaluate(() => {
    const b = [...document.querySelectorAll('button')].find((x) => x.textContent.startsWith('Remind'));
    b.click();
    b.click();
  });
  await page.waitForFunction(() => window.__fake.calls('module_call').length === 2);
  assert.deepEqual(await finishes(ctx), ['snoozed', 'snoozed'], 'one failed call, then exactly one more');
  await ctx.close();
});

test('the light card finishes itself with "done" after 20 seconds', async () => {
  const ctx = await open('break.html', '?intensity=light&solid');
  const page = ctx.page;
  assert.equal(await page.evaluate(() => document.documentElement.className), 'solid light');
  assert.equal(await page.textContent('button.primary'), en('break.ok'));
  await page.clock.runFor(19_000);
  assert.deepEqual(await finishes(ctx), []);
  await page.clock.runFor(1_000);
  await page.waitForFunction(() => window.__fake.calls('module_call').length > 0);
  assert.deepEqual(await finishes(ctx), ['done']);
  await ctx.close();
});

test('pet ids other than plain lower-case names draw no pet and fetch nothing', async () => {
  for (const id of ['Tabby', 'a/b', '..', 'a.b', '']) {
    const ctx = await open('break.html', `?mibo=${encodeURIComponent(id)}`);
    await ctx.page.clock.runFor(1_000);
    assert.deepEqual(await ctx.page.evaluate(() => window.__fetched), [], id);
    assert.equal(await ctx.page.$('canvas.mibo'), null, id);
    await ctx.close();
  }
});

test('the pet comes through the scheme; a form without a size takes its first frame\'s', async () => {
  const ctx = await open('break.html', '?intensity=light&mibo=nosize');
  const canvas = await ctx.page.waitForSelector('.card canvas.mibo');
  // 64 pixels high, and as wide as the 32 x 32 frame scaled to that height
  assert.deepEqual(await canvas.evaluate((c) => [c.style.width, c.style.height]), ['64px', '64px']);
  assert.equal(await canvas.evaluate((c) => c.plan.state), 'lie');
  const fetched = await ctx.page.evaluate(() => window.__fetched);
  assert.ok(fetched.includes('mibo:nosize/form.json'));
  assert.ok(fetched.includes('mibo:nosize/lie/5'));
  assert.ok(!fetched.some((f) => f.includes('/walk/')), 'a card with sit frames loads no walk');
  // Half a second of lying (6 frames at 12 a second), then it sleeps.
  await ctx.page.clock.runFor(400);
  assert.equal(await canvas.evaluate((c) => c.plan.state), 'lie');
  await ctx.page.clock.runFor(200);
  assert.equal(await canvas.evaluate((c) => c.plan.state), 'sleep');
  await ctx.close();

  const missing = await open('break.html', '?mibo=nobody');
  await missing.page.waitForFunction(() => window.__fetched.length > 0);
  await answered(missing.page);
  assert.equal(await missing.page.$('canvas.mibo'), null);
  assert.equal(await missing.page.textContent('.countdown'), '3:00');
  await missing.close();
});

test('with reduced motion the pet does not walk in: it sleeps in the middle', async () => {
  const ctx = await open('break.html', '?mibo=cat');
  await ctx.page.emulateMedia({ reducedMotion: 'reduce' });
  await ctx.page.reload();
  const canvas = await ctx.page.waitForSelector('canvas.mibo');
  const [state, x, width] = await canvas.evaluate((c) => [c.plan.state, c.plan.x, innerWidth]);
  const h = Math.round(Math.min(620 * 0.22, 240));
  assert.equal(state, 'sleep');
  assert.equal(x, (width - 64 * (h / 48)) / 2);
  await ctx.close();
});

test('the walk: in from the left at 1.5 times its speed, stops within half a cycle of the middle, then rests', () => {
  const scale = 1;
  const width = 64;
  const windowWidth = 1600;
  const plan = petPlan(BUILT_IN, { walking: true, scale, width, windowWidth, reducedMotion: false });
  assert.equal(plan.state, 'walk');
  assert.equal(plan.x, -width);
  const states = ['walk'];
  let stopX = null;
  for (let i = 0; i < 60 * 60; i++) {
    plan.advance(1 / 60);
    if (plan.state !== states.at(-1)) {
      states.push(plan.state);
      if (plan.state === 'stop') stopX = plan.x;
    }
  }
  assert.deepEqual(states, ['walk', 'stop', 'sit', 'lie', 'sleep']);
  const centre = (windowWidth - width) / 2;
  const cycle = (83.9 * 30) / 24;
  const stopLength = 20 * 2;
  assert.ok(stopX + stopLength >= centre - cycle / 2 && stopX < centre, `stopped walking at ${stopX}`);
  assert.ok(Math.abs(plan.x - centre) <= cycle / 2 + stopLength, `came to rest at ${plan.x}`);
  // a long frame counts as a tenth of a second
  const x = plan.x;
  const frames = plan.counter;
  plan.advance(5);
  assert.ok(Math.abs(plan.counter - frames - 0.4) < 1e-9);
  assert.equal(plan.x, x);

  const card = petPlan({ fps: 24, walk: { frames: 8, speed_px_per_second: 10 } }, { walking: false, scale, width, windowWidth, reducedMotion: false });
  assert.equal(card.state, 'walk', 'a form with no rest walks in place on the card');
  card.advance(0.1);
  assert.equal(card.x, (windowWidth - width) / 2);
  assert.deepEqual(card.frame(), ['walk', 2]);
});

test('the shortcut notice names the key and offers a free one', async () => {
  const none = await open('notice.html', '?kind=key_taken&key=alt_space&free=');
  assert.equal(await none.page.textContent('h1'), `Another program has ${en('module.search.quick_key.alt_space')}`);
  assert.deepEqual(await none.page.$$eval('button', (b) => b.map((x) => x.textContent)), [en('notice.got_it')]);
  await none.page.click('button');
  assert.equal(await none.page.evaluate(() => window.__destroyed), 1);
  await none.close();

  const offer = await open('notice.html', '?kind=key_taken&key=alt_space&free=ctrl_alt_space');
  const page = offer.page;
  assert.ok((await page.textContent('p')).includes(`${en('module.search.quick_key.ctrl_alt_space')} is free`));
  await page.click('button.primary');
  await page.waitForFunction(() => window.__destroyed === 1);
  const calls = (await offer.calls()).map((c) => c.command).filter((c) => c !== 'app_info');
  assert.deepEqual(calls, ['set_module_choice', 'quick_key_changed']);
  assert.deepEqual((await offer.calls('set_module_choice'))[0].args, { id: 'search.files', choice: 'quick_key', value: 'ctrl_alt_space' });
  await offer.close();
});

test('a desktop without global shortcuts is told so, with the key left free', async () => {
  const ctx = await open('notice.html', '?kind=key_unavailable&key=ctrl_alt_space');
  assert.equal(await ctx.page.textContent('h1'), en('notice.key_unavailable.title'));
  const body = await ctx.page.textContent('p');
  assert.equal(body, en('module.search.quick_key.unavailable', { key: en('module.search.quick_key.ctrl_alt_space') }));
  assert.ok(!body.includes('Another program'));
  assert.deepEqual(await ctx.page.$$eval('button', (b) => b.map((x) => x.textContent)), [en('notice.got_it')]);
  await ctx.close();
});

test('any other kind gives the menu-bar notice, which closes itself after 30 seconds', async () => {
  const ctx = await open('notice.html', '?kind=menu');
  const page = ctx.page;
  assert.equal(await page.textContent('h1'), en('notice.window_closed.title'));
  assert.match(await page.textContent('p'), /“Quit Tidewell”/);
  await page.click('button:not(.primary)');
  assert.equal((await ctx.calls('quit_app')).length, 1);
  await page.clock.runFor(29_000);
  assert.equal(await page.evaluate(() => window.__destroyed), 0);
  await page.clock.runFor(1_000);
  assert.equal(await page.evaluate(() => window.__destroyed), 1);
  assert.deepEqual(await ctx.violations(), []);
  await ctx.close();
});

test('without a tray the menu-bar notice says how to reach the app again', async () => {
  const ctx = await open('notice.html', '?kind=window_closed&tray=0');
  assert.equal(await ctx.page.textContent('h1'), en('notice.no_tray.title'));
  assert.equal(await ctx.page.textContent('p'), en('notice.no_tray.body'));
  assert.deepEqual(await ctx.page.$$eval('button', (b) => b.map((x) => x.textContent)), [
    en('notice.got_it'),
    en('notice.quit_now'),
  ]);
  await ctx.close();
});
