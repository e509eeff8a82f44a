// The quick panel as a user meets it, with real keys and clicks under
// openbox: the first search on a fresh home, which waits for the search
// helper's first index and says so; typing as the panel first shows;
// Escape right after typing, which leaves the late results out; the context menu, the preview
// that leaves the keyboard with the panel, a panel that shrinks back to its
// bar, its solid look without a compositor (no black from the first frame),
// and the light break card over a full-screen window. The tests run in order
// on one panel.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "./sync_child.mjs";
import { randomBytes } from "node:crypto";
import { mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Driver, removeHome } from "./driver.mjs";
import {
  activeWindow,
  binary,
  checkDesktop,
  inPage,
  showPanel,
  showsAt,
  start,
  startOpenbox,
  stop,
  stopAll,
  tools,
  until,
  windowsOf,
  x,
} from "./desktop.mjs";

const home = mkdtempSync(join(tmpdir(), "tidewell-quick-use-"));
const ownHome = process.env.HOME;
// A name no other file on the disk has: the panel searches every local disk.
const stem = `quse${randomBytes(4).toString("hex")}`;
const folder = join(home, "Documents", "use");
const fixtures = [`${stem}-alpha.txt`, `${stem}-beta.txt`];

let driver;
let panel;
// Holds the search helper's index lock, as a rebuild still running would:
// the first index waits for it, so the first search is seen waiting.
let indexLock;

const inPanelPage = (body) => inPage(driver, "quick.html", body);
const field = () => inPanelPage(() => driver.execute("return document.getElementById('query')?.value ?? null"));
// What the panel page shows, as scripts for the page.
const namesScript = "[...document.querySelectorAll('#results .qs-row .qs-name')].map((n) => n.textContent)";
const messageScript = "document.querySelector('#empty:not([hidden]) p')?.textContent ?? null";
const shownNames = () => inPanelPage(() => driver.execute(`return ${namesScript}`));
const size = (id) => {
  const info = execFileSync("xwininfo", ["-id", id], { encoding: "utf8" });
  return [Number(/Width: (\d+)/.exec(info)[1]), Number(/Height: (\d+)/.exec(info)[1])];
};
const popups = () =>
  execFileSync(join(tools, "tw_x11_probe"), ["popups"], { encoding: "utf8" })
    .split("\n")
    .filter(Boolean)
    .map((line) => line.split(" ").map(Number));
const clipboard = () => {
  try {
    return execFileSync("xclip", ["-o", "-selection", "clipboard"], { encoding: "utf8", timeout: 5000 });
  } catch {
    return "";
  }
};
const peekWindows = () => windowsOf("peek");
// xdotool's "--shell" answers as an object of numbers: {X, Y, WIDTH, ...}.
const shellValues = (command, ...args) =>
  Object.fromEntries(x(command, "--shell", ...args).split("\n").map((l) => l.split("=")).map(([k, v]) => [k, Number(v)]));
const geometry = (id) => shellValues("getwindowgeometry", id);
const underPointer = () => shellValues("getmouselocation");
let stderr = "";

before(async () => {
  checkDesktop(["tw_x11_window", "tw_x11_probe"]);
  for (const tool of ["xclip", "xwininfo", "xcompmgr"]) {
    try {
      execFileSync("sh", ["-c", `command -v ${tool}`], { stdio: "ignore" });
    } catch {
      assert.fail(`${tool} is not installed (scripts/setup.sh installs it)`);
    }
  }
  process.env.HOME = home;
  mkdirSync(folder, { recursive: true });
  for (const name of fixtures) writeFileSync(join(folder, name), "for the quick panel\n");
  const cache = join(process.env.XDG_CACHE_HOME ?? join(home, ".cache"), "tidewell");
  mkdirSync(cache, { recursive: true, mode: 0o700 });
  // "-o": the lock is the flock process's alone, and goes when it is ended.
  indexLock = start("flock", ["-o", "-x", join(cache, "names.idx.lock"), "sh", "-c", "echo held; exec sleep 600"]);
  await until(() => indexLock.output().includes("held"), "the index lock");
  await startOpenbox();
  // xdotool's keys come as separate presses and releases; on a busy machine
  // the server's auto-repeat would turn a slow release into a second key.
  execFileSync("xset", ["r", "off"]);
  driver = await Driver.start({ onStderr: (text) => (stderr += text) });
  await driver.launch(binary, []);
});

after(async () => {
  if (driver) await driver.quit();
  await stopAll();
  process.env.HOME = ownHome;
  await removeHome(home);
});

test("keys typed as the panel first shows reach the field, in order; the first search tells that the disks are read for the first time", async () => {
  // The first show of the run builds the window and starts its page; the
  // user types at once.
  panel = await showPanel();
  x("type", "--delay", "10", stem);
  // The home is new: the helper's first index is being built, the search
  // walks the disks meanwhile, and the panel says why it takes a while,
  // never beside hits. The walk may answer within a moment, so the page
  // itself notes each change of the text and the list from the first look
  // at the field on, well before the search starts, 120 ms after the last
  // key.
  const watch = `if (!window.__shown && document.body) {
      window.__shown = [];
      const note = () => {
        const entry = [${messageScript}, ${namesScript}.length];
        const last = window.__shown.at(-1);
        if (!last || last[0] !== entry[0] || last[1] !== entry[1]) window.__shown.push(entry);
      };
      new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
      note();
    }`;
  let last = null;
  const watchedField = () =>
    inPanelPage(() => driver.execute(`${watch}; return document.getElementById('query')?.value ?? null`));
  await until(async () => (last = await watchedField()) === stem, () => `the field to read ${stem}; it reads ${JSON.stringify(last)}`);
  const message = () => inPanelPage(() => driver.execute(`return ${messageScript}`));
  const shown = () => inPanelPage(() => driver.execute("return window.__shown"));
  const firstIndexText = "Reading your disks for the first time — a few seconds…";
  let seen = null;
  await until(
    async () => (seen = await shown()).some(([text]) => text === firstIndexText),
    () => `the first-index text; the panel showed ${JSON.stringify(seen)}`,
  );
  assert.deepEqual(
    seen.filter(([text, hits]) => text === firstIndexText && hits > 0),
    [],
    "no hits beside the first-index text",
  );
  await stop(indexLock);
  const names = await until(async () => {
    const got = await shownNames();
    return got.length >= fixtures.length ? got : null;
  }, "the hits", 60000);
  assert.deepEqual([...names].sort(), [...fixtures].sort());
  assert.equal(await message(), null, "the text goes with the hits");
});

test("Escape right after typing leaves an empty field and an empty list, whenever the search's results come", async () => {
  const footShown = () => inPanelPage(() => driver.execute("return !document.getElementById('foot').hidden"));
  x("key", "Escape");
  await until(async () => (await field()) === "" && (await shownNames()).length === 0, "Escape to clear the field and the list");
  for (let round = 0; round < 3; round++) {
    // The search starts 120 ms after the last key and its results come
    // later; Escape comes between the two.
    x("type", "--delay", "10", stem);
    await new Promise((resolve) => setTimeout(resolve, 200));
    x("key", "Escape");
    await until(async () => (await field()) === "", "Escape to clear the field");
    await new Promise((resolve) => setTimeout(resolve, 1500));
    assert.deepEqual(await shownNames(), [], `round ${round}: the list stays empty`);
    assert.equal(await footShown(), false, `round ${round}: no count`);
  }
  x("type", "--delay", "10", stem);
  await until(async () => (await shownNames()).length === fixtures.length, "the hits again", 60000);
});

test("a right-click on a row opens the menu at the pointer, and Copy path copies the hit's path", async () => {
  const { name, cx, cy } = await inPanelPage(() =>
    driver.execute(`
      const row = document.querySelector('#results .qs-row');
      const r = row.getBoundingClientRect();
      return { name: row.querySelector('.qs-name').textContent, cx: Math.round(r.left + 40), cy: Math.round(r.top + r.height / 2) };`),
  );
  x("mousemove", "--window", panel, String(cx), String(cy));
  // Held a quarter of a second, as a person clicks: the menu is up before
  // the button comes back, and that release must not close it.
  x("mousedown", "3", "sleep", "0.25", "mouseup", "3");
  const [menu] = await until(() => popups()[0] && popups(), () => `the context menu; the application wrote: ${stderr.slice(-2000)}`);
  const [, mx, my, mw, mh] = menu;
  const { X: px, Y: py } = underPointer();
  assert.ok(Math.abs(mx - px) <= 16 && Math.abs(my - py) <= 16, `menu at ${mx},${my}, pointer at ${px},${py}`);
  // Four items of one height: "Copy path" is the last.
  x("mousemove", String(mx + Math.round(mw / 2)), String(my + Math.round(mh - mh / 8)));
  x("click", "1");
  const path = join(folder, name);
  await until(() => clipboard() === path, () => `the clipboard to hold ${path}; it holds ${JSON.stringify(clipboard())}`);
  await until(() => popups().length === 0, "the menu to close");
  // The panel is still up, and typing still goes to its field. The search
  // for each text is waited for, so no late answer changes the list later.
  await until(() => activeWindow() === panel, "the focus back on the panel");
  x("type", "x");
  await until(async () => (await field()) === `${stem}x`, "the field to take the key");
  await until(() => inPanelPage(() => driver.execute("return document.querySelector('#empty .qs-none') !== null")), "nothing found", 60000);
  x("key", "BackSpace");
  await until(async () => (await field()) === stem, "the field to lose the key");
  await until(async () => (await shownNames()).length === fixtures.length, "the hits again", 60000);
});

test("Space previews a hit while the panel keeps the keyboard; arrows move it, Space and Escape close it", async () => {
  const selected = () => inPanelPage(() => driver.execute("return document.querySelector('#results .qs-row.on .qs-name')?.textContent ?? null"));
  x("key", "Down");
  x("key", "space");
  const [peek] = await until(() => peekWindows()[0] && peekWindows(), "the preview window");
  const first = await selected();
  await until(() => x("getwindowname", peek) === first, () => `the preview to show ${first}; it shows ${x("getwindowname", peek)}`);
  assert.equal(activeWindow(), panel, "the panel keeps the focus");
  // The field and the selected row stay in sight: the preview has no room
  // beside the panel on this screen, and takes the corner that hides least.
  const at = geometry(panel);
  for (const part of ["#query", "#results .qs-row.on"]) {
    const [cx, cy] = await inPanelPage(() =>
      driver.execute(`const r = document.querySelector(${JSON.stringify(part)}).getBoundingClientRect();
        return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];`),
    );
    assert.ok(showsAt(panel, at.X + cx, at.Y + cy), `${part} in sight at ${at.X + cx},${at.Y + cy}`);
  }
  x("key", "Down");
  const next = await until(async () => {
    const name = await selected();
    return name !== first && name;
  }, "the next hit selected");
  await until(() => x("getwindowname", peek) === next, () => `the preview to show ${next}; it shows ${x("getwindowname", peek)}`);
  assert.equal(activeWindow(), panel);
  x("key", "space");
  await until(() => peekWindows().length === 0, "Space to close the preview");
  assert.equal(activeWindow(), panel);
  x("key", "space");
  await until(() => peekWindows().length === 1, "Space to open it again");
  x("key", "Escape");
  await until(() => peekWindows().length === 0, "Escape to close the preview first");
  assert.equal(await field(), stem, "the first Escape leaves the field alone");
  assert.deepEqual(windowsOf("quick"), [panel]);
  assert.equal(activeWindow(), panel);
});

test("the panel shrinks back to its bar, and a click beside the bar reaches the window beneath", async () => {
  const [width, grown] = size(panel);
  assert.equal(width, 720);
  assert.ok(grown > 100, `the panel with hits is ${grown} high`);
  for (const [asked, real] of [
    [1000, 560],
    [300, 300],
    [200, 200],
    [400, 400],
  ]) {
    assert.deepEqual((await driver.invoke("quick_resize", { height: asked })).ok, null);
    await until(() => size(panel)[1] === real, () => `the panel ${real} high after ${asked}; it is ${size(panel)}`);
  }

  // A window under the panel's lower part; it takes the focus, and the
  // panel, shown again, comes back as it was.
  const at = geometry(panel);
  const beneath = start(join(tools, "tw_x11_window"), ["Beneath"]);
  const beneathId = await until(() => beneath.output().split("\n")[0].trim(), "the window beneath");
  x("windowmove", beneathId, String(at.X + 20), String(at.Y + 80));
  x("windowsize", beneathId, "400", "300");
  await until(() => windowsOf("quick").length === 0, "the panel to hide as the focus leaves");
  panel = await showPanel();
  assert.ok(size(panel)[1] > 100, `the panel shows its hits again: ${size(panel)}`);

  x("key", "Escape");  // the field is cleared, and the panel is only its bar
  await until(async () => (await field()) === "", "Escape to clear the field");
  await until(() => size(panel)[1] === 64, () => `the panel to be its bar alone; it is ${size(panel)}`);
  assert.deepEqual(windowsOf("quick"), [panel]);

  const b = geometry(beneathId);
  const point = [String(b.X + 100), String(at.Y + 200)];
  const top = execFileSync(join(tools, "tw_x11_probe"), ["at", ...point], { encoding: "utf8" }).trim();
  const frame = execFileSync("xwininfo", ["-id", top, "-children"], { encoding: "utf8" });
  assert.ok(top === beneathId || frame.includes(`0x${Number(beneathId).toString(16)} `), `the window beneath shows at ${point}:\n${frame}`);
  // The click is the other window's: it takes the focus, and the panel hides.
  x("mousemove", ...point, "click", "1");
  await until(() => activeWindow() === beneathId, "the click to give the window beneath the focus");
  await until(() => windowsOf("quick").length === 0, "the panel to hide as the focus leaves");
  await stop(beneath);
});

test("without a compositor the panel looks solid, and it follows a compositor that starts and stops", async () => {
  // [query, solid class], or null while the page is not there yet.
  const solid = async () => {
    try {
      return await inPanelPage(() =>
        driver.execute("return document.body.dataset.ready === 'true' && [location.search, document.documentElement.classList.contains('solid')]"),
      );
    } catch {
      return null;
    }
  };
  panel = await showPanel();
  assert.deepEqual(await until(solid, "the panel's page"), ["?solid", true]);
  x("key", "Escape");
  await until(() => windowsOf("quick").length === 0, "the panel to hide");

  const compositor = start("xcompmgr", []);
  // The hidden panel is made again for the composited screen.
  await until(async () => {
    panel = await showPanel();
    const [query, looks] = await until(solid, "the panel's page");
    if (query === "" && !looks) return true;
    x("key", "Escape");
    await until(() => windowsOf("quick").length === 0, "the panel to hide");
    return false;
  }, "a panel without the solid look once the compositor runs");
  await stop(compositor);
  await until(async () => (await solid())?.[1] === true, "the open panel to turn solid when the compositor stops");
  x("key", "Escape");
  await until(() => windowsOf("quick").length === 0, "the panel to hide");
});

test("without a compositor a new panel shows no black, from its first frame to its corners", async () => {
  const composited = () => {
    try {
      execFileSync(join(tools, "tw_x11_probe"), ["composited"], { stdio: "ignore" });
      return true;
    } catch {
      return false;
    }
  };
  // A compositor that starts and stops takes the hidden panel with it: the
  // next one is made for a screen without a compositor.
  const compositor = start("xcompmgr", []);
  await until(composited, "the compositor");
  await stop(compositor);
  await until(() => !composited(), "the compositor gone");
  // Pure black pixels over the panel's window, read from the screen.
  const black = () => {
    const g = geometry(panel);
    const line = execFileSync(join(tools, "tw_x11_shot"), [join(home, "panel.png"), g.X, g.Y, g.WIDTH, g.HEIGHT].map(String), {
      encoding: "utf8",
      env: { ...process.env, TW_SHOT_COUNT: "1" },
    });
    return Number(/black (\d+)/.exec(line)[1]);
  };
  panel = await showPanel();
  // The page is still loading in the window just made.
  assert.equal(black(), 0);
  await until(
    () => inPanelPage(() => driver.execute("return document.body.dataset.ready === 'true'")).catch(() => false),
    "the panel's page",
  );
  assert.equal(black(), 0);
  x("key", "Escape");
  await until(() => windowsOf("quick").length === 0, "the panel to hide");
});

test("a light break card shows above a full-screen window", async () => {
  const full = start(join(tools, "tw_x11_window"), ["Full screen", "--fullscreen"]);
  const fullId = await until(() => full.output().split("\n")[0].trim(), "the full-screen window");
  x("windowactivate", "--sync", fullId);
  const [sw, sh] = x("getdisplaygeometry").split(/\s+/).map(Number);
  await until(() => {
    const g = geometry(fullId);
    return g.WIDTH === sw && g.HEIGHT === sh;
  }, "the window to fill the screen");

  await driver.invoke("set_module_choice", { id: "reminder.break", choice: "intensity", value: "light" });
  await driver.invoke("module_call", { id: "reminder.break", method: "preview" });
  const card = await until(() => {
    try {
      return x("search", "--onlyvisible", "--name", "^Tidewell break$").split(/\s+/)[0];
    } catch {
      return null;
    }
  }, "the card");
  const g = geometry(card);
  const point = [String(g.X + 8), String(g.Y + Math.round(g.HEIGHT / 2))];
  const top = () => execFileSync(join(tools, "tw_x11_probe"), ["at", ...point], { encoding: "utf8" }).trim();
  assert.equal(top(), card, "the card shows there, not the full-screen window");
  // A click on it is the card's, and the full-screen window taking the focus
  // again leaves the card on top.
  x("mousemove", ...point, "click", "1");
  x("windowactivate", "--sync", fullId);
  assert.equal(top(), card);
  assert.ok(!full.output().includes("click "), "the click reached the full-screen window");
  await driver.invoke("module_call", { id: "reminder.break", method: "finish", args: { outcome: "done" } });
  await stop(full);
});
