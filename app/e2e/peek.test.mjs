// The preview window on a real X11 desktop, reached the way a user reaches
// it: keys typed into the quick panel list a text file and a Word document
// from the home folder; a hit is then opened in the preview window through
// the bridge (no page of this edition opens it by itself), and the window's
// own page shows the file: the text through the asset scheme, the Word
// document as the text the application extracts. Escape in the preview or
// peek_close hides it; a path the user was never shown opens nothing. In
// the main window's Search tab, keys typed with xdotool preview the hits,
// move the preview and close it, while the list keeps the keyboard and stays
// in sight; a preview the user moved opens again where it was left. On a
// 1920 × 1080 screen of its own, the first preview opened from the quick
// panel lies in the work area with its frame, from the moment it is mapped,
// and never moves.
//
// Like the quick panel's tests, the file runs in a home folder of its own
// and starts and stops its own window manager.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { copyFileSync, mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { execFileSync } from "./sync_child.mjs";
import { Driver, removeHome } from "./driver.mjs";
import { startScreen } from "./x_server.mjs";
import {
  activeWindow,
  binary,
  checkDesktop,
  fieldFocused,
  frameOf,
  inPage,
  pageHandle,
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

const home = mkdtempSync(join(tmpdir(), "tidewell-peek-"));
const ownHome = process.env.HOME;
const folder = join(home, "Documents", "peek");
// A name no other file on the disk has: the panel searches every local disk.
const stem = `peekfile${randomBytes(4).toString("hex")}`;
const textName = `${stem}-notes.txt`;
const wordName = `${stem}-report.docx`;
// Markup and a non-ASCII line: the page must show it as the file's text.
const TEXT = "First line of the notes\n<b>not bold</b> & naïve café 日本語\nlast line\n";
// Never typed into the panel, so never shown.
const hiddenName = "unlisted-notes.txt";

let driver;

const peekWindows = () => windowsOf("peek");
const inPeekPage = (body) => inPage(driver, "peek.html", body);
const current = async () => (await driver.invoke("peek_current")).ok;
// xdotool's "--shell" answers as an object of numbers: {X, Y, WIDTH, ...}.
const shellValues = (command, ...args) =>
  Object.fromEntries(x(command, "--shell", ...args).split("\n").map((l) => l.split("=")).map(([k, v]) => [k, Number(v)]));

// Opens `path` in the preview as the quick panel does, from the panel's page.
const openFromPanel = (path) => inPage(driver, "quick.html", () => driver.invoke("peek_open", { path, caller: "quick" }));

// The preview page's heading and what its body shows.
const peekShows = () =>
  driver.execute(`
    const body = document.getElementById('body');
    return {
      name: document.getElementById('name')?.textContent ?? null,
      text: body?.querySelector('pre.pk-text')?.textContent ?? null,
      doc: [...(body?.querySelectorAll('.pk-doc-box > *') ?? [])].map((n) => ({
        tag: n.tagName.toLowerCase(),
        text: n.tagName === 'TABLE' ? [...n.querySelectorAll('tr')].map((r) => [...r.cells].map((c) => c.textContent)) : n.textContent,
      })),
      empty: !body || body.childElementCount === 0,
    };`);

before(async () => {
  checkDesktop(["tw_x11_probe"]);
  process.env.HOME = home;
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, textName), TEXT);
  copyFileSync(resolve("platform/office/fixtures/words.docx"), join(folder, wordName));
  writeFileSync(join(folder, hiddenName), "never listed\n");
  await startOpenbox();
  driver = await Driver.start();
  await driver.launch(binary, []);
});

after(async () => {
  if (driver) await driver.quit();
  await stopAll();
  process.env.HOME = ownHome;
  await removeHome(home);
});

test("typing in the panel lists the text file and the Word document", async () => {
  await showPanel();
  await fieldFocused(driver);
  await inPage(driver, "quick.html", async () => {
    await driver.sendKeys(await driver.findElement("#query"), stem);
    const rows = await until(async () => {
      const got = await driver.execute(`
        return [...document.querySelectorAll('#results .qs-row')].map((row) => ({
          name: row.querySelector('.qs-name').textContent,
          folder: row.querySelector('.qs-folder').textContent,
        }));`);
      return got.length >= 2 ? got : null;
    }, "the hits", 60000);
    assert.deepEqual(rows.map((r) => r.name).sort(), [textName, wordName].sort());
    for (const row of rows) assert.equal(row.folder, "~/Documents/peek");
  });
});

test("a path the user was never shown opens nothing", async () => {
  const built = (await pageHandle(driver, "peek.html")) !== null;
  // A file beside the hits, a hit's path through "..", and a system file.
  for (const path of [join(folder, hiddenName), `${folder}/../peek/${textName}`, "/etc/passwd"]) {
    const refused = await openFromPanel(path);
    assert.deepEqual(refused.err, { key: "error.search.not_shown" }, `${path}: ${JSON.stringify(refused)}`);
  }
  assert.equal(await current(), null);
  assert.deepEqual(peekWindows(), []);
  // Before any opening, none of this builds the window either.
  if (!built) assert.equal(await pageHandle(driver, "peek.html"), null);
});

test("a shown text file opens in the preview window: mapped, titled with its name, its text on the page", async () => {
  const opened = await openFromPanel(join(folder, textName));
  assert.ok(!opened.err, JSON.stringify(opened));
  const item = await current();
  assert.equal(item.path, join(folder, textName));
  assert.equal(item.name, textName);

  const [id] = await until(() => peekWindows(), "the peek window mapped");
  assert.equal(x("getwindowname", id), textName);
  await until(() => pageHandle(driver, "peek.html"), "the peek page");
  await inPeekPage(async () => {
    const shown = await until(async () => {
      const got = await peekShows();
      return got.text !== null ? got : null;
    }, "the text in the preview");
    assert.equal(shown.name, textName);
    assert.equal(shown.text, TEXT);
  });
});

test("a shown Word document replaces it and shows its text in the document view", async () => {
  const before = await current();
  const opened = await openFromPanel(join(folder, wordName));
  assert.ok(!opened.err, JSON.stringify(opened));
  const item = await current();
  assert.equal(item.name, wordName);
  assert.ok(item.seq > before.seq, `seq ${item.seq} after ${before.seq}`);
  await until(() => {
    const [id] = peekWindows();
    return id && x("getwindowname", id) === wordName;
  }, "the window titled with the document's name");
  await inPeekPage(async () => {
    const shown = await until(async () => {
      const got = await peekShows();
      return got.doc.length > 0 ? got : null;
    }, "the document's text");
    assert.equal(shown.name, wordName);
    assert.equal(shown.text, null, "the text file's view is gone");
    assert.deepEqual(shown.doc, [
      { tag: "h2", text: "Quarterly report" },
      { tag: "p", text: "Sales rose & costs fell <a lot>." },
      { tag: "h3", text: "Details" },
      { tag: "p", text: "Line one\nline two\ttabbed" },
      { tag: "table", text: [["Name", "Notes"], ["Ada", "first\nsecond"]] },
      { tag: "p", text: "Unicode: naïve café 日本語 😀" },
    ]);
  });
  // Refused openings leave the document where it is.
  const refused = await openFromPanel(join(folder, hiddenName));
  assert.equal(refused.err?.key, "error.search.not_shown");
  assert.deepEqual(await current(), item);
  assert.equal(x("getwindowname", peekWindows()[0]), wordName);
});

test("Escape in the preview page hides the window; peek_close does too", async () => {
  assert.equal(peekWindows().length, 1);
  await inPeekPage(async () => {
    await driver.pressKey("\uE00C");
    await until(() => peekWindows().length === 0, "Escape to hide the preview");
    // The page is told and lets go of what it showed.
    const left = await until(async () => {
      const got = await peekShows();
      return got.empty && got.name === "" ? got : null;
    }, "the page emptied");
    assert.deepEqual(left.doc, []);
  });
  assert.equal(await current(), null);

  // Opened again, the kept window comes back with the file; the bridge
  // closes it the same way.
  assert.ok(!(await openFromPanel(join(folder, textName))).err);
  await until(() => peekWindows().length === 1, "the preview shown again");
  await inPeekPage(() => until(async () => (await peekShows()).text === TEXT, "the text again"));
  const closed = await driver.invoke("peek_close");
  assert.deepEqual(closed, { ok: null });
  await until(() => peekWindows().length === 0, "peek_close to hide the preview");
  assert.equal(await current(), null);
});

test("in the Search tab Space previews a hit beside the list, which keeps the keyboard; the arrows move it, Space and Escape close it", async () => {
  const finished = await driver.invoke("finish_onboarding", { mode: "pro" });
  assert.ok(!finished.err, JSON.stringify(finished));
  await driver.reload();
  const [main] = await until(() => windowsOf("main").length && windowsOf("main"), "the main window");
  // A narrow window at the screen's left: the preview, as built, has no
  // room beside it on this 1280 × 1024 screen.
  x("windowsize", "--sync", main, "520", "600");
  x("windowmove", "--sync", main, "0", "0");
  x("windowactivate", "--sync", main);
  const box = async (selector) =>
    until(async () => {
      const r = await driver.run(`
        const e = document.body?.dataset.ready === 'true' && document.querySelector(${JSON.stringify(selector)});
        if (!e || e.offsetParent === null) return null;
        const b = e.getBoundingClientRect();
        return [Math.round(b.left + b.width / 2), Math.round(b.top + b.height / 2)];`);
      return r.ok ?? null;
    }, `${selector} on the main page`);
  const click = async (selector) => x("mousemove", "--window", main, ...(await box(selector)).map(String), "click", "1");
  await click("#tab-search");
  await until(() => driver.execute("return document.activeElement?.classList.contains('search-field')"), "the search field");
  x("type", "--delay", "10", stem);
  const names = () => driver.execute("return [...document.querySelectorAll('.hit-row .hit-name')].map((n) => n.textContent)");
  const rows = await until(async () => ((await names()).length === 2 ? names() : null), "the hits", 60000);
  await click(".hit-row:nth-child(1)");

  const focusedRow = () => driver.execute("return document.activeElement?.classList.contains('hit-row') ? document.activeElement.querySelector('.hit-name').textContent : null");
  const previewShows = (name) => until(() => peekWindows().length === 1 && x("getwindowname", peekWindows()[0]) === name, `the preview of ${name}`);
  // What the screen shows at the middle of an element of the main page.
  const inSight = async (selector) => {
    const [cx, cy] = await box(selector);
    const at = shellValues("getwindowgeometry", main);
    return showsAt(main, at.X + cx, at.Y + cy);
  };
  x("key", "space");
  await previewShows(rows[0]);
  assert.equal(activeWindow(), main, "the main window keeps the focus");
  assert.equal(await focusedRow(), rows[0]);
  for (const part of ["#tab-search", ".hit-row.selected", ".search-field"]) assert.ok(await inSight(part), `${part} in sight`);

  x("key", "Down");
  await previewShows(rows[1]);
  assert.equal(await focusedRow(), rows[1]);
  x("key", "Up");
  await previewShows(rows[0]);
  x("key", "space");
  await until(() => peekWindows().length === 0, "Space to close the preview");
  x("key", "space");
  await previewShows(rows[0]);
  x("key", "Escape");
  await until(() => peekWindows().length === 0, "Escape to close the preview");
  assert.equal(activeWindow(), main);

  // Made narrower by the user, it comes up beside the window, tops level.
  x("key", "space");
  const [peek] = await until(() => peekWindows()[0] && peekWindows(), "the preview again");
  x("windowsize", "--sync", peek, "560", "400");
  x("key", "space");
  await until(() => peekWindows().length === 0, "Space to close the preview");
  x("key", "space");
  await previewShows(rows[0]);
  const m = shellValues("getwindowgeometry", main);
  const p = shellValues("getwindowgeometry", peek);
  assert.ok(p.X >= m.X + m.WIDTH + 12 && p.X + p.WIDTH <= 1280, `the preview at ${p.X} (${p.WIDTH} × ${p.HEIGHT}) beside the window ending at ${m.X + m.WIDTH}`);
  assert.ok(Math.abs(p.Y - m.Y) <= 2, `tops at ${p.Y} and ${m.Y}`);
  assert.equal(activeWindow(), main);
  x("key", "Escape");
  await until(() => peekWindows().length === 0, "Escape to close the preview");
});

test("a preview the user moved opens again where they put it, kept inside the screen", async () => {
  const [main] = windowsOf("main");
  x("windowactivate", "--sync", main);
  const reopen = async () => {
    x("key", "space");
    await until(() => peekWindows().length === 0, "Space to close the preview");
    x("key", "space");
    const [id] = await until(() => peekWindows()[0] && peekWindows(), "the preview again");
    // Down and back make the app answer twice more, time enough for the
    // window manager to carry out any move the app asked with the showing.
    for (const key of ["Down", "Up"]) {
      const shown = x("getwindowname", id);
      x("key", key);
      await until(() => x("getwindowname", id) !== shown, `${key} to preview another hit`);
    }
    return id;
  };

  x("key", "space");
  const [peek] = await until(() => peekWindows()[0] && peekWindows(), "the preview");
  const m = frameOf(main);
  const beside = await until(() => {
    const p = frameOf(peek);
    return p.x >= m.x + m.width + 12 ? p : null;
  }, "the preview beside the main window");
  // Moved by the user, over the list and lower: the app asked none of this.
  x("windowmove", "--sync", peek, "200", "500");
  const moved = frameOf(peek);
  assert.deepEqual([moved.x, moved.y, moved.width], [200, 500, beside.width]);
  assert.equal(await reopen(), peek);
  assert.deepEqual(frameOf(peek), moved, "where the user left it, its size kept");

  // Left partly off the screen, it comes back against the edges it crossed.
  x("windowmove", "--sync", peek, "1000", "900");
  assert.deepEqual(await reopen().then(frameOf), { ...moved, x: 1280 - moved.width, y: 1024 - moved.height });
  x("key", "Escape");
  await until(() => peekWindows().length === 0, "Escape to close the preview");
});

// A fresh application on a screen of its own, its main window closed: no
// window of the app on screen tells what the window manager's frame adds
// before the preview is first framed. Under the panel, grown with its hits,
// only the preview without its frame would fit; framed, it must go where
// all of it fits.
test("on a 1920 × 1080 screen the first preview from the quick panel lies in the work area, frame included", async () => {
  const screen = await startScreen(1920, 1080);
  const wideHome = mkdtempSync(join(tmpdir(), "tidewell-peek-wide-"));
  const shared = { DISPLAY: process.env.DISPLAY, HOME: process.env.HOME };
  // The desktop helpers reach the display of process.env.
  Object.assign(process.env, { DISPLAY: screen.display, HOME: wideHome });
  let wm;
  let wide;
  let frames;
  try {
    const files = join(wideHome, "Documents");
    mkdirSync(files, { recursive: true });
    // Names of their own: the panel searches every local disk, the shared
    // home's files included.
    const wideStem = `${stem}wide`;
    for (const name of [`${wideStem}-a.txt`, `${wideStem}-b.txt`]) writeFileSync(join(files, name), TEXT);
    wm = await startOpenbox();
    wide = await Driver.start();
    await wide.launch(binary, []);
    const [mainId] = await until(() => windowsOf("main")[0] && windowsOf("main"), "the main window");
    execFileSync("python3", [resolve("app/e2e/close_window.py"), mainId]);
    await until(() => windowsOf("main").length === 0, "the main window closed");
    await showPanel();
    // The main page went with its window: the scripts go to the panel's.
    await until(async () => {
      for (const handle of await wide.windowHandles()) {
        await wide.switchToWindow(handle);
        if (String(await wide.execute("return location.pathname")).endsWith("/quick.html")) return true;
      }
      return false;
    }, "the panel's page");
    await fieldFocused(wide);
    x("type", "--delay", "10", wideStem);
    const hits = () => wide.execute("return document.querySelectorAll('#results .qs-row').length");
    let found = 0;
    await until(async () => (found = await hits()) === 2, () => `the two hits; the panel lists ${found}`, 60000);
    x("key", "Down");
    // Every place the screen shows the preview's frame, from its mapping on.
    frames = start(join(tools, "tw_x11_probe"), ["frames", "peek"]);
    await until(() => frames.output().startsWith("ready\n"), () => `the frames' watch; ${frames.written()}`);
    x("key", "space");
    const [peek] = await until(() => peekWindows()[0] && peekWindows(), "the preview window");
    // [x, y, width, height] of the work area, as the window manager sets it.
    const [ax, ay, aw, ah] = execFileSync("xprop", ["-root", "_NET_WORKAREA"], { encoding: "utf8" })
      .split("=")[1]
      .split(",")
      .map(Number);
    const inside = (f) => f.x >= ax && f.y >= ay && f.x + f.width <= ax + aw && f.y + f.height <= ay + ah;
    let frame = frameOf(peek);
    const placed = await until(
      () => inside((frame = frameOf(peek))) && frame,
      () => `the preview's frame within ${aw} × ${ah} at ${ax},${ay}; it is ${frame.width} × ${frame.height} at ${frame.x},${frame.y}`,
    );
    // It stays there while the panel's list moves on under it.
    for (const key of ["Down", "Up"]) {
      const shown = x("getwindowname", peek);
      x("key", key);
      await until(() => x("getwindowname", peek) !== shown, `${key} to preview another hit`);
    }
    assert.deepEqual(frameOf(peek), placed);
    // It came up there, whole, and never stood or moved anywhere else.
    await stop(frames);
    const seen = frames.output().trim().split("\n").slice(1).map((line) => {
      const [fx, fy, width, height] = line.split(" ").map(Number);
      return { x: fx, y: fy, width, height };
    });
    assert.ok(seen.length > 0, "the watch saw the preview's frame mapped");
    for (const f of seen) assert.deepEqual(f, placed, `the frames the screen showed: ${JSON.stringify(seen)}`);
  } finally {
    if (frames) await stop(frames);
    if (wide) await wide.quit();
    if (wm) await stop(wm);
    await screen.stop();
    Object.assign(process.env, shared);
    await removeHome(wideHome);
  }
});
