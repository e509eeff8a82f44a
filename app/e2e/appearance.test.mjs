// The appearance the user chooses in the app reaches the windows themselves,
// not only their pages: Dark, picked with clicks in the main window's
// settings on a desktop that prefers light, turns the main window's own
// background dark, and a preview opened from the quick panel with keys comes
// up dark too. A window's own background is what shows where its page
// paints nothing (before the page's first paint, while it loads): the tests
// make the page paint nothing and read the screen's pixel there.
//
// Like the quick panel's tests, the file runs in a home folder of its own
// and starts and stops its own window manager.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "./sync_child.mjs";
import { randomBytes } from "node:crypto";
import { mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Driver, removeHome } from "./driver.mjs";
import { binary, checkDesktop, inPage, showPanel, startOpenbox, stopAll, tools, until, windowsOf, x } from "./desktop.mjs";

const home = mkdtempSync(join(tmpdir(), "tidewell-appearance-"));
const ownHome = process.env.HOME;
// A name no other file on the disk has: the panel searches every local disk.
const stem = `look${randomBytes(4).toString("hex")}`;
const fixtures = [`${stem}-one.txt`, `${stem}-two.txt`];

// The background colours of the app's windows and pages, light and dark.
const LIGHT = [246, 241, 232];
const DARK = [25, 25, 24];

let driver;

const pixel = (px, py) =>
  execFileSync(join(tools, "tw_x11_probe"), ["pixel", String(px), String(py)], { encoding: "utf8" })
    .trim()
    .split(" ")
    .map(Number);
const near = (got, want) => got.every((v, i) => Math.abs(v - want[i]) <= 2);
const geometry = (id) =>
  Object.fromEntries(x("getwindowgeometry", "--shell", id).split("\n").map((l) => l.split("=")).map(([k, v]) => [k, Number(v)]));

// The colour the window shows at a point of its lower half once its page
// paints nothing, and the page's own background colour; the page is shown
// again after. A cover of a colour no page uses first tells when the screen
// shows what the page paints at that point, then when it no longer does; the
// screen is then given until it shows `want` (a frame between may show
// something else), and the colour it last showed is the answer.
const COVER = [255, 0, 255];
async function ownBackground(id, want) {
  const page = await driver.execute("return getComputedStyle(document.documentElement).backgroundColor");
  const g = geometry(id);
  const at = [g.X + Math.round(g.WIDTH / 2), g.Y + g.HEIGHT - 40];
  let seen = null;
  const shows = (want) => () => near((seen = pixel(...at)), want);
  await driver.execute(`
    const cover = document.createElement('div');
    cover.id = 'tw-cover';
    cover.style.cssText = 'position: fixed; inset: 0; z-index: 2147483647; background: rgb(${COVER.join(",")})';
    document.body.append(cover);`);
  try {
    await until(shows(COVER), () => `the page's cover on the screen; it shows ${seen}`);
    // The page paints nothing: no background of its own and nothing shown.
    await driver.execute(`
      document.documentElement.style.setProperty('background', 'transparent', 'important');
      document.body.style.setProperty('background', 'transparent', 'important');
      document.body.style.setProperty('visibility', 'hidden', 'important');
      document.getElementById('tw-cover').remove();`);
    await until(() => !shows(COVER)(), () => `the window without its page; it shows ${seen}`);
    await until(shows(want), "the colour wanted", 5000).catch(() => {});
    return { page, own: seen };
  } finally {
    await driver.execute(`
      for (const e of [document.documentElement, document.body]) e.style.removeProperty('background');
      document.body.style.removeProperty('visibility');
      document.getElementById('tw-cover')?.remove();`);
  }
}

// Clicks the element of the main page that `selector` finds, with the pointer.
async function clickInMain(main, selector) {
  const centre = await until(async () => {
    const r = await driver.run(`
      const e = document.body?.dataset.ready === 'true' && document.querySelector(${JSON.stringify(selector)});
      if (!e || e.offsetParent === null) return null;
      const box = e.getBoundingClientRect();
      return [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)];`);
    return r.ok ?? null;
  }, `${selector} on the main page`);
  x("mousemove", "--window", main, String(centre[0]), String(centre[1]), "click", "1");
}

before(async () => {
  checkDesktop(["tw_x11_probe"]);
  process.env.HOME = home;
  const folder = join(home, "Documents", "look");
  mkdirSync(folder, { recursive: true });
  for (const name of fixtures) writeFileSync(join(folder, name), "a file to preview\n");
  await startOpenbox();
  execFileSync("xset", ["r", "off"]);
  driver = await Driver.start();
  await driver.launch(binary, []);
});

after(async () => {
  if (driver) await driver.quit();
  await stopAll();
  process.env.HOME = ownHome;
  await removeHome(home);
});

test("Dark chosen with clicks in the settings turns the main window's own background dark", async () => {
  // Past the first-run dialog, as the next start shows the window.
  const finished = await driver.invoke("finish_onboarding", { mode: "pro" });
  assert.ok(!finished.err, JSON.stringify(finished));
  await driver.reload();
  const [main] = await until(() => windowsOf("main").length && windowsOf("main"), "the main window");
  x("windowactivate", "--sync", main);
  await clickInMain(main, "#tab-settings");
  await clickInMain(main, '#theme-slot [data-theme="dark"]');
  await until(() => driver.execute("return document.documentElement.dataset.theme === 'dark'"), "the page to turn dark");

  const { page, own } = await ownBackground(main, DARK);
  assert.equal(page, `rgb(${DARK.join(", ")})`);
  assert.ok(near(own, DARK), `the main window's own background is ${own}, not dark`);
});

test("a preview opened from the quick panel with keys comes up dark", async () => {
  await showPanel();
  x("type", "--delay", "10", stem);
  const rows = () =>
    inPage(driver, "quick.html", () => driver.execute("return document.querySelectorAll('#results .qs-row').length"));
  await until(async () => (await rows()) === fixtures.length, "the hits", 60000);
  x("key", "Down");
  x("key", "space");
  const [peek] = await until(() => windowsOf("peek").length && windowsOf("peek"), "the preview window");
  await inPage(driver, "peek.html", async () => {
    await until(
      () => driver.execute("return document.body.dataset.ready === 'true' && document.documentElement.dataset.theme === 'dark'"),
      "the preview page, dark",
    );
    const { page, own } = await ownBackground(peek, DARK);
    assert.equal(page, `rgb(${DARK.join(", ")})`);
    assert.ok(near(own, DARK), `the preview window's own background is ${own}, not dark (light is ${LIGHT})`);
  });
  x("key", "Escape");
  await until(() => windowsOf("peek").length === 0, "Escape to close the preview");
});
