// The real application under WebKitWebDriver: start-up, the bridge, module
// switching and module errors, seen from the main page.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, writeFileSync } from "node:fs";
import { resolve } from "node:path";
import { Driver, PAGE_WAIT, until } from "./driver.mjs";
import { visibleWindows } from "./desktop.mjs";

const binary = resolve(process.env.TIDEWELL_BINARY || "build/tidewell");
let driver;

before(async () => {
  assert.ok(existsSync(binary), `no application binary at ${binary}; build it first`);
  driver = await Driver.start();
  const href = await driver.launch(binary, []);
  assert.equal(href, "tidewell://localhost/index.html");
});

after(async () => {
  if (driver) await driver.quit();
});

test("app_info reports the version and a first start", async () => {
  const { ok } = await driver.invoke("app_info");
  assert.equal(ok.version, "0.4.0");
  assert.equal(ok.platform, "macos");
  assert.equal(ok.config_path, null);
  assert.equal(ok.needs_onboarding, true);
  // Key order is checked inside the page: WebDriver does not keep it.
  const keys = await driver.run("return Object.keys(await window.__tidewell.invoke('app_info', {}));");
  assert.deepEqual(keys.ok, [
    "version", "platform", "language", "language_picked", "config_path",
    "mode", "stats_chosen", "needs_onboarding", "packaged", "mac_store",
  ]);
});

test("list_modules lists the fourteen modules in registry order", async () => {
  const { ok } = await driver.invoke("list_modules");
  assert.deepEqual(ok.map((m) => m.manifest.id), [
    "disk.usage", "autostart.items", "autostart.watch", "pet.desktop", "reminder.break",
    "network.ports", "network.connections", "browser.extensions", "search.files",
    "privacy.camera_mic", "power.awake", "app.launch", "app.telemetry", "app.update",
  ]);
  const keys = await driver.run(
    "return (await window.__tidewell.invoke('list_modules', {})).map((m) => Object.keys(m).join(','));",
  );
  for (const k of keys.ok) assert.equal(k, "manifest,enabled,status,toggles,choices");
});

test("a module switched off answers not_running, and runs again when switched on", async () => {
  const id = "network.ports";
  const off = await driver.invoke("set_module_enabled", { id, enabled: false });
  assert.equal(off.ok.enabled, false);
  assert.equal(off.ok.status.kind, "stopped");
  const refused = await driver.invoke("module_call", { id, method: "status" });
  assert.deepEqual(refused.err, { key: "error.module.not_running", params: { id } });
  const on = await driver.invoke("set_module_enabled", { id, enabled: true });
  assert.equal(on.ok.enabled, true);
  assert.equal(on.ok.status.kind, "running");
});

test("module and bridge errors reach the page in their two forms", async () => {
  const missing = await driver.invoke("module_call", { id: "no.such", method: "x" });
  assert.deepEqual(missing.err, { key: "error.module.not_found", params: { id: "no.such" } });
  const unknown = await driver.invoke("no_such_command");
  assert.equal(unknown.err, "unknown command no_such_command");
  const badArgs = await driver.invoke("set_module_enabled", { id: 5, enabled: true });
  assert.match(badArgs.err, /^invalid arguments for set_module_enabled: `id`: invalid type/);
});

test("an event reaches the page's listeners", async () => {
  const got = await driver.run(`
    return await new Promise((resolve) => {
      const stop = window.__tidewell.listen("quick-key-changed", (p) => { stop(); resolve({ payload: p }); });
      window.__tidewell.invoke("quick_key_changed", {});
    });`);
  assert.deepEqual(got.ok, { payload: null });
});


test("the main window renders its tabs with their names", async () => {
  // A first start waits in the first-run dialog; finish onboarding and load
  // the page again, as the next start would show it.
  const finished = await driver.invoke("finish_onboarding", { mode: "pro" });
  assert.ok(!finished.err, JSON.stringify(finished));
  await driver.reload();
  const tabs = await driver.run(`${PAGE_WAIT}
    const found = await wait(() => {
      const names = [...document.querySelectorAll('#tab-strip [role="tab"]')]
        .filter((t) => !t.hidden)
        .map((t) => t.textContent.trim())
        .filter(Boolean);
      return names.length >= 2 ? names : null;
    });
    return found ?? [];`);
  assert.ok(tabs.ok.length >= 2, `tabs: ${JSON.stringify(tabs)}`);
  assert.ok(tabs.ok.every((name) => !/^[a-z]+(\.[a-z_]+)+$/.test(name)), `untranslated: ${tabs.ok}`);
});

test("the page shows the built-in pet's preview and reads its form files through the mibo scheme", async () => {
  const seen = await driver.run(`
    const img = new Image();
    img.src = '/pet/forms/tabby.webp';
    await img.decode();
    const at = (file) => fetch('mibo://localhost/' + encodeURIComponent('tabby/' + file));
    const manifest = await (await at('form.json')).json();
    const frame = await at('walk/0');
    const bytes = new Uint8Array(await frame.arrayBuffer());
    const missing = await at('walk/9999');
    return {
      preview: img.naturalWidth > 0,
      fps: manifest.fps,
      type: frame.headers.get('content-type'),
      riff: String.fromCharCode(...bytes.slice(0, 4)),
      missing: missing.status,
    };`);
  assert.deepEqual(seen.ok, { preview: true, fps: 24, type: "image/webp", riff: "RIFF", missing: 404 },
    JSON.stringify(seen));
});

test("the pet shows on the desktop while it is wanted in the chosen mode", async () => {
  // Onboarding above chose "pro": there the pet shows only with its in_pro toggle on.
  const petWindows = () => visibleWindows("^Mibo$").length;
  const inPro = (value) => driver.invoke("set_module_toggle", { id: "pet.desktop", toggle: "in_pro", value });
  const on = await driver.invoke("set_module_enabled", { id: "pet.desktop", enabled: true });
  assert.ok(!on.err, JSON.stringify(on));
  assert.ok(!(await inPro(true)).err);
  await until(() => petWindows() > 0, "a pet window");
  assert.ok(!(await inPro(false)).err);
  await until(() => petWindows() === 0, "the pet to leave the desktop");
  assert.ok(!(await inPro(true)).err);
  await until(() => petWindows() > 0, "the pet to come back");
  const off = await driver.invoke("set_module_enabled", { id: "pet.desktop", enabled: false });
  assert.ok(!off.err, JSON.stringify(off));
  await until(() => petWindows() === 0, "the pet's windows to go with the module");
});

test("the search tab finds a file in the home folder as the user types, and Show reaches the file manager", async () => {
  const { spawn } = await import("node:child_process");
  const { execFileSync } = await import("./sync_child.mjs");
  const { mkdirSync, writeFileSync, mkdtempSync, readFileSync } = await import("node:fs");
  const { join } = await import("node:path");
  const { tmpdir } = await import("node:os");
  const home = process.env.HOME;
  mkdirSync(join(home, "Documents"), { recursive: true });
  const file = join(home, "Documents", "quarterly-e2e-report.txt");
  writeFileSync(file, "numbers\n");

  // A file manager on the session bus that records what it is asked to show.
  const log = join(mkdtempSync(join(tmpdir(), "fm-")), "calls.log");
  const fm = spawn("/usr/bin/python3", ["-m", "dbusmock", "--session", "-l", log,
    "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1"],
  { stdio: "ignore" });
  try {
    const gdbus = (...args) => execFileSync("gdbus", ["call", "--session", "--dest", "org.freedesktop.FileManager1",
      "--object-path", "/org/freedesktop/FileManager1", ...args], { encoding: "utf8" });
    await until(() => {
      try {
        gdbus("--method", "org.freedesktop.DBus.Mock.AddMethod", "org.freedesktop.FileManager1", "ShowItems", "ass", "", "");
        return true;
      } catch {
        return false;  // not on the bus yet
      }
    }, "the fake file manager");

    const shown = await driver.run(`${PAGE_WAIT}
      document.querySelector('#tab-search').click();
      const field = await wait(() => document.querySelector('.search-field'));
      const scope = await wait(() => document.querySelector('.scope-list option[value="home"]') && document.querySelector('.scope-list'));
      scope.value = 'home';
      scope.dispatchEvent(new Event('change'));
      field.focus();
      field.value = 'quarterly-e2e';
      field.dispatchEvent(new InputEvent('input', { bubbles: true }));
      const row = await wait(() => [...document.querySelectorAll('.hit-row')].find((r) => r.dataset.path.endsWith('quarterly-e2e-report.txt')));
      if (!row) return { rows: document.querySelector('.search-results')?.textContent };
      row.querySelector('.hit-reveal').click();
      return { path: row.dataset.path, name: row.querySelector('.hit-name').textContent };`);
    assert.equal(shown.ok?.name, "quarterly-e2e-report.txt", JSON.stringify(shown));
    let calls = "";
    await until(() => {
      try { calls = readFileSync(log, "utf8"); } catch { calls = ""; }
      return calls.includes("ShowItems");
    }, () => `ShowItems in the fake file manager's log: ${calls}`);
    assert.ok(calls.includes("quarterly-e2e-report.txt"), calls);
  } finally {
    fm.kill();
  }
});

// For scripts in the page: `await scanAgain(view)` presses the disk view's
// "scan again" and returns once the disk module has said the new scan
// finished (the view then loads it).
const SCAN_AGAIN = `
  const scanAgain = (view) => new Promise((resolve) => {
    const stop = window.__tidewell.listen('module-event', (e) => {
      if (e.module !== 'disk.usage' || e.name !== 'finished') return;
      stop();
      resolve();
    });
    view.querySelector('.disk-toolbar .btn.primary').click();
  });`;

test("the disk tab scans the home folder, shows rings, blocks and duplicates, trashes a file and shows the change", async () => {
  const { mkdirSync, writeFileSync, existsSync: exists } = await import("node:fs");
  const { join } = await import("node:path");
  const home = process.env.HOME;
  const folder = join(home, "DiskFixture");
  mkdirSync(join(folder, "Copies"), { recursive: true });
  const same = Buffer.alloc(2_500_000, 7);
  writeFileSync(join(folder, "Copies", "first.bin"), same);
  writeFileSync(join(folder, "second.bin"), same);
  writeFileSync(join(folder, "bulky-e2e.dat"), Buffer.alloc(6_000_000, 1));

  const helpers = `${PAGE_WAIT}${SCAN_AGAIN}
    const view = document.querySelector('#disk-view');
    const section = async (name) => { (await wait(() => view.querySelector('[data-section="' + name + '"]'))).click(); return wait(() => view.querySelector('[data-section="' + name + '"][aria-selected="true"]')); };`;
  const scanned = await driver.run(`${helpers}
    // The module's events, kept to tell what happened should the map reset.
    window.__diskEvents = [];
    window.__tidewell.listen('module-event', (e) => {
      if (e.module === 'disk.usage' && e.name !== 'progress') window.__diskEvents.push([Math.round(performance.now()), e.name, view.dataset.state]);
    });
    document.querySelector('#tab-disk').click();
    const chip = await wait(() => view.querySelector('.target-chip[data-target="home"]'));
    if (!chip) return { screen: view.textContent };
    chip.click();
    view.querySelector('.scan-button').click();
    if (!(await wait(() => view.dataset.state === 'done'))) return { state: view.dataset.state, text: view.textContent };
    await section('chart');
    const segs = await wait(() => view.querySelectorAll('path.seg').length);
    await section('map');
    const status = await wait(() => { const s = view.querySelector('.map-status'); return s && s.textContent.trim() !== '' && s.textContent; });
    // The clicks below are aimed by a layout made for the map's size: wait
    // until the map has its place's width (it lays itself out again when
    // it had to guess, having been measured out of the page).
    const fitted = await wait(() => Math.abs(view.querySelector('.map-overlay').getBoundingClientRect().width - view.querySelector('.map-wrap').clientWidth) <= 2);
    if (!fitted) return { overlay: view.querySelector('.map-overlay').getBoundingClientRect().toJSON(), wrap: view.querySelector('.map-wrap').clientWidth };
    window.__diskEvents.push([Math.round(performance.now()), 'test: map shown', view.dataset.state]);
    return { segs, status, summary: view.querySelector('.done-summary').textContent };`);
  assert.ok(scanned.ok?.segs > 0, JSON.stringify(scanned));
  assert.ok(scanned.ok.status, JSON.stringify(scanned));
  // A snapshot is named after its second, and a second scan within the same
  // second replaces the first one's; the rescan below must come later to
  // have something to compare with.
  const scannedIn = Math.floor(Date.now() / 1000);

  // Select a file's block, then double-click it to open the folder holding it.
  const opened = await driver.run(`${helpers}
    const overlay = view.querySelector('.map-overlay');
    const box = overlay.getBoundingClientRect();
    const layout = await window.__tidewell.invoke('module_call', { id: 'disk.usage', method: 'treemap',
      args: { node: 0, width: Math.floor(box.width), height: Math.floor(box.height) } });
    const tile = layout.tiles.find((t) => t.n === 'first.bin');
    if (!tile) return { names: layout.tiles.map((t) => t.n) };
    const click = () => overlay.dispatchEvent(new MouseEvent('click', { bubbles: true,
      clientX: box.left + tile.x + tile.w / 2, clientY: box.top + tile.y + tile.h / 2 }));
    click();
    const selected = await wait(() => view.querySelector('.map-status').textContent.includes('first.bin'));
    click();
    click();
    const crumbs = await wait(() => { const c = view.querySelector('.map-bar').textContent; return c.includes('Copies') && c; });
    if (crumbs) return { selected, crumbs };
    // The folder did not open: where the map is and what it shows.
    const boxNow = overlay.getBoundingClientRect();
    const after = await window.__tidewell.invoke('module_call', { id: 'disk.usage', method: 'treemap',
      args: { node: 0, width: Math.floor(boxNow.width), height: Math.floor(boxNow.height) } });
    return { selected, crumbs, tile, box: box.toJSON(), boxNow: boxNow.toJSON(), bar: view.querySelector('.map-bar').textContent,
      status: view.querySelector('.map-status').textContent, under: after.tiles.find((t) => t.n === 'first.bin'),
      events: window.__diskEvents, now: Math.round(performance.now()) };`);
  assert.equal(opened.ok?.selected, true, JSON.stringify(opened));
  assert.ok(opened.ok.crumbs, JSON.stringify(opened));

  const dups = await driver.run(`${helpers}
    await section('duplicates');
    (await wait(() => view.querySelector('.dup-buttons .btn.primary'))).click();
    const group = await wait(() => view.querySelector('.dup-group'));
    return group ? [...group.querySelectorAll('.file-name')].map((n) => n.textContent).sort() : { text: view.textContent };`);
  assert.deepEqual(dups.ok, ["first.bin", "second.bin"], JSON.stringify(dups));

  const trashed = await driver.run(`${helpers}
    await section('large');
    const row = await wait(() => [...view.querySelectorAll('.large-files .file-row')].find((r) => r.querySelector('.file-name').textContent === 'bulky-e2e.dat'));
    if (!row) return { text: view.textContent };
    row.querySelector('.row-actions .danger').click();
    (await wait(() => document.querySelector('.confirm-dialog .btn.danger'))).click();
    const toast = await wait(() => document.querySelector('.toast'));
    return { toast: toast?.textContent, error: toast?.classList.contains('error') };`);
  assert.equal(trashed.ok?.error, false, JSON.stringify(trashed));
  assert.ok(!exists(join(folder, "bulky-e2e.dat")));
  assert.ok(exists(join(home, ".local", "share", "Trash", "files", "bulky-e2e.dat")));

  await until(() => Math.floor(Date.now() / 1000) > scannedIn, "the second after the first scan's");
  const changed = await driver.run(`${helpers}
    await scanAgain(view);
    if (!(await wait(() => view.dataset.state === 'done'))) return { state: view.dataset.state };
    await section('chart');
    const line = await wait(() => view.querySelector('.changes-summary'));
    return line ? line.textContent : { text: view.textContent };`);
  // The Trash lies inside the home folder, so the total barely moves; the
  // line says since when and by how much.
  assert.match(String(changed.ok), /^Since .+: [+\u2212]?\d/, JSON.stringify(changed));
});

// Last, since it finishes the first run. The picture is the Disk tab after a
// scan of a home folder with a few folders in it; with TW_SCREENSHOT set it
// is written there (the README's screenshot comes from this run).
test("after the first run the main window shows the modules", async () => {
  const { mkdirSync, writeFileSync } = await import("node:fs");
  const { join } = await import("node:path");
  const home = process.env.HOME;
  // Sizes in tenths of a megabyte: enough for rings of several folders.
  const tenths = { Videos: [48, 22], Pictures: [14, 9, 6, 3], Music: [11, 7, 4], Documents: [5, 2, 1], Projects: [9, 3] };
  for (const [folder, sizes] of Object.entries(tenths)) {
    mkdirSync(join(home, folder), { recursive: true });
    sizes.forEach((n, i) => writeFileSync(join(home, folder, `${folder.toLowerCase()}-${i + 1}.dat`), Buffer.alloc(n * 100_000, i + 1)));
  }
  const done = await driver.invoke("finish_onboarding", { mode: "pro" });
  assert.deepEqual(done, { ok: null });
  await driver.reload();
  assert.equal(await driver.execute("return !!document.querySelector('dialog.first-run')"), false);
  assert.equal(await driver.execute("return !!(document.body && document.body.dataset.ready === 'true')"), true);
  const scanned = await driver.run(`${PAGE_WAIT}${SCAN_AGAIN}
    const view = document.querySelector('#disk-view');
    document.querySelector('#tab-disk').click();
    // The home folder was scanned before: then it is scanned again.
    const chip = await wait(() => view.dataset.state === 'done' || view.querySelector('.target-chip[data-target="home"]'));
    if (!chip) return { screen: view.textContent };
    if (view.dataset.state === 'done') {
      await scanAgain(view);
    } else {
      chip.click();
      view.querySelector('.scan-button').click();
    }
    if (!(await wait(() => view.dataset.state === 'done'))) return { state: view.dataset.state };
    (await wait(() => view.querySelector('[data-section="chart"]'))).click();
    const segs = await wait(() => view.querySelectorAll('path.seg').length);
    // The picture waits for the rings to finish growing.
    const growing = document.getAnimations().filter((a) => a.effect?.getComputedTiming().iterations !== Infinity);
    await Promise.all(growing.map((a) => a.finished.catch(() => null)));
    return { segs };`);
  assert.ok(scanned.ok?.segs > 0, JSON.stringify(scanned));
  const png = await driver.screenshot();
  assert.deepEqual([...png.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  if (process.env.TW_SCREENSHOT) writeFileSync(process.env.TW_SCREENSHOT, png);
});
