// Breaks and notices on the real desktop: a preview covers every monitor
// with a break window and finishing closes them all; a light break is one
// card; closing the main window shows the menu-bar notice once, never again
// after a restart, and a card shown with it goes above it; on an X server
// with two monitors, each gets its own break window, they stay over the main
// window opened during the break, and the primary one's Skip closes both.
// The file runs in a home folder of its own, so the settings it writes reach
// no other test.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "./sync_child.mjs";
import { existsSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { Driver, until, removeHome } from "./driver.mjs";
import { startOpenbox, stop, visibleWindows } from "./desktop.mjs";
import { MONITOR, startTwoMonitors, twoMonitorsMissing } from "./two_monitors.mjs";

const binary = resolve(process.env.TIDEWELL_BINARY || "build/tidewell");
let driver;
const home = mkdtempSync(join(tmpdir(), "tidewell-breaks-"));
const ownHome = process.env.HOME;

// The visible break windows: [x, y, width, height] each.
const breakWindows = (name = "^Tidewell break$", env = process.env) =>
  visibleWindows(name, env).map((w) => [w.x, w.y, w.width, w.height]);

// The visible break windows by their label (the window role):
// {"break-0": [x, y, width, height], ...}.
function breakWindowsByLabel(env) {
  const found = [];
  for (const w of visibleWindows("^Tidewell break$", env)) {
    let role;
    try {
      role = execFileSync("xprop", ["-id", w.id, "WM_WINDOW_ROLE"], { encoding: "utf8", env, stdio: "pipe" });
    } catch {
      continue;  // closed since it was listed
    }
    const label = role.match(/"(.*)"/);
    found.push([label ? label[1] : `window ${w.id}`, [w.x, w.y, w.width, w.height]]);
  }
  return Object.fromEntries(found.sort(([a], [b]) => a.localeCompare(b)));
}

// The window manager's clients from the bottom of its stack to the top:
// [{ id, role, state, focused }], state being its _NET_WM_STATE.
function clientStack(env) {
  const prop = (args) => spawnSync("xprop", args, { env, encoding: "utf8" }).stdout ?? "";
  const ids = prop(["-root", "_NET_CLIENT_LIST_STACKING"]).match(/0x[0-9a-f]+/g) ?? [];
  const active = prop(["-root", "_NET_ACTIVE_WINDOW"]).match(/0x[0-9a-f]+/)?.[0];
  return ids.map((id) => ({
    id,
    role: prop(["-id", id, "WM_WINDOW_ROLE"]).match(/"(.*)"/)?.[1] ?? "?",
    state: prop(["-id", id, "_NET_WM_STATE"]).replace(/^[^=]*=?\s*/, "").replace(/_NET_WM_STATE_/g, "").trim() || "none",
    focused: id === active,
  }));
}
const showStack = (stack) => stack.map((w) => `${w.id} ${w.role}${w.focused ? " (focused)" : ""} [${w.state}]`).join(" | ");

before(async () => {
  assert.ok(existsSync(binary), `no application binary at ${binary}; build it first`);
  process.env.HOME = home;
  driver = await Driver.start();
  await driver.launch(binary, []);
});

after(async () => {
  if (driver) await driver.quit();
  process.env.HOME = ownHome;
  await removeHome(home);
});

const SHOWN_BEFORE = "[notice] the closed-window notice was shown once before: not again";

const reminder = (method, args) => driver.invoke("module_call", args ? { id: "reminder.break", method, args } : { id: "reminder.break", method });

test("preview covers the screen, and finishing the break closes its windows", async () => {
  await driver.invoke("set_module_choice", { id: "reminder.break", choice: "intensity", value: "medium" });
  const shown = await reminder("preview");
  assert.deepEqual(shown.ok, {});
  const windows = await until(() => {
    const w = breakWindows();
    return w.length > 0 && w.every(([, , width]) => width > 400) ? w : null;
  }, "the break windows");
  const screen = execFileSync("xdotool", ["getdisplaygeometry"], { encoding: "utf8" }).trim().split(/\s+/).map(Number);
  const covered = windows.reduce((sum, [, , w, h]) => sum + w * h, 0);
  assert.equal(covered, screen[0] * screen[1], `windows ${JSON.stringify(windows)} cover the screen`);
  const ended = await reminder("finish", { outcome: "skipped" });
  assert.deepEqual(ended.ok, {});
  await until(() => breakWindows().length === 0, "the windows to close");
});

test("a light break is a single card in the corner", async () => {
  await driver.invoke("set_module_choice", { id: "reminder.break", choice: "intensity", value: "light" });
  await reminder("preview");
  const [card] = await until(() => {
    const w = breakWindows();
    return w.length === 1 && w[0][2] < 500 ? w : null;
  }, "the card");
  const [sw, sh] = execFileSync("xdotool", ["getdisplaygeometry"], { encoding: "utf8" }).trim().split(/\s+/).map(Number);
  assert.ok(card[0] + card[2] <= sw && card[0] > sw / 2, `card at ${card}`);
  assert.ok(card[1] + card[3] <= sh && card[1] > sh / 2, `card at ${card}`);
  await reminder("finish", { outcome: "done" });
  await until(() => breakWindows().length === 0, "the card to close");
});

test("closing the main window shows the menu-bar notice once, and never after a restart", async () => {
  const closeMain = async () => {
    const [main] = await until(() => {
      const ids = visibleWindows("^Tidewell$").map((w) => w.id);
      return ids.length === 1 ? ids : null;
    }, "the main window");
    execFileSync("python3", [resolve("app/e2e/close_window.py"), main]);
  };
  await closeMain();
  const [notice] = await until(() => {
    const w = breakWindows("^Tidewell$");
    return w.length === 1 && w[0][2] === 420 ? w : null;
  }, "the notice");
  const [sw, sh] = execFileSync("xdotool", ["getdisplaygeometry"], { encoding: "utf8" }).trim().split(/\s+/).map(Number);
  assert.deepEqual(notice, [sw - 420 - 16, sh - 168 - 16, 420, 168]);

  // A light break while the notice shows: its card goes above the notice
  // rather than over it. The main window is gone; the notice's page asks.
  const handles = await driver.windowHandles();
  let asked = false;
  for (const handle of handles) {
    await driver.switchToWindow(handle);
    if (!String(await driver.execute("return location.pathname")).endsWith("/notice.html")) continue;
    await driver.invoke("set_module_choice", { id: "reminder.break", choice: "intensity", value: "light" });
    assert.deepEqual((await reminder("preview")).ok, {});
    asked = true;
    break;
  }
  assert.ok(asked, "the notice's page");
  const [card] = await until(() => {
    const w = breakWindows();
    return w.length === 1 && w[0][2] < 500 ? w : null;
  }, "the card");
  assert.deepEqual([card[1] + card[3] + 16, card[0] + card[2]], [notice[1], notice[0] + notice[2]], `card at ${card}, notice at ${notice}`);
  assert.deepEqual(breakWindows("^Tidewell$").filter(([, , w]) => w === 420), [notice], "the notice stays where it was");
  await reminder("finish", { outcome: "done" });
  await until(() => breakWindows().length === 0, "the card to close");

  // After a restart the application says, once the main window has closed,
  // that the notice was shown before; the notice would come in its stead.
  await driver.quit();
  let stderr = "";
  driver = await Driver.start({ onStderr: (text) => (stderr += text) });
  await driver.launch(binary, []);
  await closeMain();
  // The notice by its size: the main window may not have gone from the
  // screen yet.
  const notices = () => breakWindows("^Tidewell$").filter(([, , w, h]) => w === 420 && h === 168);
  const decided = await until(() => {
    if (stderr.includes(SHOWN_BEFORE)) return "not again";
    return notices().length > 0 ? "shown" : null;
  }, "the notice, or word that it was shown before");
  assert.equal(decided, "not again", "no notice after a restart");
  assert.deepEqual(notices(), [], "no notice after a restart");
});

// On a display of its own with two monitors side by side, with an
// application and a home folder of its own.
test("on two monitors, preview covers each with its own window, and Skip closes both", async (t) => {
  const missing = twoMonitorsMissing();
  if (missing) return t.skip(missing);
  const x = await startTwoMonitors();
  const twoHome = mkdtempSync(join(tmpdir(), "tidewell-two-monitors-home-"));
  const env = { ...process.env, DISPLAY: x.display, HOME: twoHome };
  let two;
  let wm;
  try {
    // A window manager, as on a person's desktop: it keeps the breaks, which
    // ask to be full screen and above the rest, over the main window. With
    // none, the main window ended above the break now and then and took the
    // click meant for Skip.
    wm = await startOpenbox(env);
    two = await Driver.start({ env });
    await two.launch(binary, []);
    const main = await two.request("GET", `/session/${two.session}/window`);
    await two.invoke("set_module_choice", { id: "reminder.break", choice: "intensity", value: "medium" });
    assert.deepEqual((await two.invoke("module_call", { id: "reminder.break", method: "preview" })).ok, {});

    const { width, height } = MONITOR;
    const expected = { "break-0": [0, 0, width, height], "break-1": [width, 0, width, height] };
    const placed = await until(() => {
      const w = breakWindowsByLabel(env);
      return JSON.stringify(w) === JSON.stringify(expected) ? w : null;
    }, () => `break-0 and break-1 covering the monitors; there are ${JSON.stringify(breakWindowsByLabel(env))}`);
    assert.deepEqual(placed, expected);

    // The main window opened during the break, as a second start opens it:
    // the breaks stay over it, the primary one with the focus.
    await two.execute("window.__focused = false; window.addEventListener('focus', () => { window.__focused = true; });");
    const again = spawnSync(binary, [], { env, encoding: "utf8", timeout: 60000 });
    assert.equal(again.status, 0, `a second start: ${again.stderr}`);
    await until(() => two.execute("return window.__focused"), "the main window to be presented");
    await until(() => {
      const stack = clientStack(env);
      const at = (role) => stack.findIndex((w) => w.role === role);
      const over = at("main") >= 0 && at("main") < at("break-0") && at("main") < at("break-1");
      return over && stack[at("break-0")].focused ? true : null;
    }, () => `both breaks over the main window, break-0 focused; the stack, bottom to top: ${showStack(clientStack(env))}`);

    // Skip is on the primary monitor's page; the other only dims its monitor.
    const handles = await two.request("GET", `/session/${two.session}/window/handles`);
    const pages = [];
    for (const handle of handles) {
      await two.request("POST", `/session/${two.session}/window`, { handle });
      pages.push({ handle, href: await two.execute("return location.href") });
    }
    const breakPages = pages.filter((p) => /\/break\.html\?/.test(p.href));
    assert.equal(breakPages.length, 2, JSON.stringify(pages));
    const primary = breakPages.filter((p) => /[?&]primary=1(&|$)/.test(p.href));
    assert.equal(primary.length, 1, JSON.stringify(breakPages));
    await two.request("POST", `/session/${two.session}/window`, { handle: primary[0].handle });
    const skip = await until(async () => {
      const found = await two.execute(
        "const b = [...document.querySelectorAll('.buttons button')].find((b) => b.textContent === 'Skip');" +
          "return b && !b.disabled ? true : false",
      );
      return found;
    }, "the Skip button");
    assert.ok(skip);
    // Pressed as a person would, through the X server, on whatever window is
    // on top there.
    const [px, py] = await two.execute(
      "window.__clicks = [];" +
        "for (const type of ['mousedown', 'mouseup', 'click'])" +
        "  addEventListener(type, (e) => window.__clicks.push(`${type} ${e.target.textContent}`), true);" +
        "const b = [...document.querySelectorAll('.buttons button')].find((b) => b.textContent === 'Skip');" +
        "const r = b.getBoundingClientRect();" +
        "return [Math.round(screenX + r.left + r.width / 2), Math.round(screenY + r.top + r.height / 2)];",
    );
    execFileSync("xdotool", ["mousemove", "--sync", String(px), String(py), "click", "1"], { env });
    await until(() => Object.keys(breakWindowsByLabel(env)).length === 0, "both break windows to close").catch(async (e) => {
      // Whether the click was lost, the finish failed or only the windows stayed.
      const page = await two
        .execute("return { text: document.body.innerText, disabled: [...document.querySelectorAll('button')].map((b) => b.disabled), clicks: window.__clicks }")
        .then(JSON.stringify, (err) => err.message);
      // The X server's own stack of frames, top to bottom (as xwininfo lists
      // them), beside the window manager's view of it, and the window the
      // pointer is over.
      const frames = spawnSync("xwininfo", ["-root", "-children"], { env, encoding: "utf8" }).stdout;
      const under = spawnSync("xdotool", ["getmouselocation", "--shell"], { env, encoding: "utf8" }).stdout;
      throw new Error(`${e.message}; clicked at ${px},${py}; the stack, bottom to top: ${showStack(clientStack(env))}; the frames, top to bottom: ${frames}; under the pointer: ${under}; there are ${JSON.stringify(breakWindowsByLabel(env))}; the primary page: ${page}`);
    });
    await two.request("POST", `/session/${two.session}/window`, { handle: main });
  } finally {
    if (two) await two.quit();
    if (wm) await stop(wm);
    await x.stop();
    await removeHome(twoHome);
  }
});
