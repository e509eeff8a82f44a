// The quick panel on a real X11 desktop: openbox manages the windows and
// keys arrive through the server as a user's would (xdotool). Another client
// holding Alt+Space makes the key "taken"; once it lets go, the shortcut
// shows the panel, a second press hides it, a click on another window hides
// it, and typing in the panel lists files from the home folder.
//
// The file runs in a home folder of its own, and starts and stops its own
// window manager, so the other files keep their bare display.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Driver, removeHome } from "./driver.mjs";
import {
  activeWindow,
  binary,
  checkDesktop,
  fieldFocused,
  inPage,
  showPanel,
  start,
  startOpenbox,
  stop,
  stopAll,
  tools,
  until,
  windowsOf,
  x,
} from "./desktop.mjs";

const home = mkdtempSync(join(tmpdir(), "tidewell-quick-"));
const ownHome = process.env.HOME;
// A name no other file on the disk has: the panel searches every local disk.
const stem = `qpanel${randomBytes(4).toString("hex")}`;
const fixtures = [`${stem}-notes.txt`, `${stem}-plan.md`];
const TAKEN_LINE = "[quick] could not register the shortcut: ";

let driver;
let stderr = "";
let grabber;

const quickWindows = () => windowsOf("quick");
const takenLines = () => stderr.split("\n").filter((l) => l.startsWith(TAKEN_LINE));
const inPanelPage = (body) => inPage(driver, "quick.html", body);

before(async () => {
  checkDesktop(["tw_x11_grab_key", "tw_x11_window", "tw_x11_probe"]);
  process.env.HOME = home;
  mkdirSync(join(home, "Documents", "quick"), { recursive: true });
  for (const name of fixtures) writeFileSync(join(home, "Documents", "quick", name), "for the quick panel\n");
  await startOpenbox();

  // Holds Alt+Space before the application starts.
  grabber = start(join(tools, "tw_x11_grab_key"), []);
  await until(() => grabber.output().includes("grabbed") || grabber.exitCode !== null, "the key grab");
  assert.equal(grabber.exitCode, null, "the grab tool could not hold Alt+Space");

  driver = await Driver.start({ onStderr: (text) => (stderr += text) });
  await driver.launch(binary, []);
});

after(async () => {
  if (driver) await driver.quit();
  await stopAll();
  process.env.HOME = ownHome;
  await removeHome(home);
});

test("a key another client holds is taken: the page is told, the log says so once", async () => {
  const { ok: taken } = await driver.invoke("quick_key_taken");
  assert.equal(taken, true);
  await until(() => takenLines().length > 0, "the log line");
  assert.equal(takenLines().length, 1, stderr);
  // Every settings change tries again; a failure in the same run is not
  // logged again.
  const retried = await driver.invoke("set_module_toggle", { id: "search.files", toggle: "quick", value: true });
  assert.ok(!retried.err, JSON.stringify(retried));
  assert.equal((await driver.invoke("quick_key_taken")).ok, true);
  assert.equal(takenLines().length, 1, stderr);
  // Nor does the grab library's own warning come again.
  assert.equal(stderr.split("Binding '<Alt>space' failed!").length - 1, 1, stderr);
});

test("a key let go is taken back on the next try, and the page hears of it", async () => {
  await stop(grabber);
  const seen = await driver.run(`
    const changed = new Promise((resolve) => {
      const stop = window.__tidewell.listen("quick-key-changed", () => { stop(); resolve(true); });
    });
    await window.__tidewell.invoke("set_module_toggle", { id: "search.files", toggle: "quick", value: true });
    await changed;
    return await window.__tidewell.invoke("quick_key_taken", {});`);
  assert.deepEqual(seen, { ok: false });
  assert.equal(takenLines().length, 1, stderr);
});

test("the shortcut shows the panel with the focus, and a second press hides it", async () => {
  const other = start(join(tools, "tw_x11_window"), ["Elsewhere"]);
  const otherId = await until(() => other.output().trim(), "the other window");
  x("windowactivate", "--sync", otherId);
  assert.equal(activeWindow(), otherId);

  const panel = await showPanel();
  const geometry = Object.fromEntries(x("getwindowgeometry", "--shell", panel).split("\n").map((l) => l.split("=")));
  assert.equal(Number(geometry.WIDTH), 720);

  // Over the focused panel the shortcut toggles: the key's own grab must not
  // read as the focus leaving.
  x("key", "alt+space");
  await until(() => quickWindows().length === 0, "the panel to hide");
  await until(() => activeWindow() === otherId, "the focus back on the window the user came from");

  // And a third press brings it back.
  await showPanel();
  await fieldFocused(driver);
  x("key", "Escape");  // an empty query: Escape hides the panel
  await until(() => quickWindows().length === 0, "Escape to hide the panel");
  await stop(other);
});

test("a key the page answers after the shortcut hid the panel leaves the next show's first key alone", async () => {
  const other = start(join(tools, "tw_x11_window"), ["Elsewhere"]);
  const otherId = await until(() => other.output().trim(), "the other window");
  x("windowactivate", "--sync", otherId);
  await showPanel();
  await fieldFocused(driver);
  // A busy page: its answer to the shortcut's Alt comes once the shortcut has
  // hidden the panel, as on a loaded machine.
  await inPanelPage(() =>
    driver.execute(`
      document.addEventListener("keydown", function slow(event) {
        if (event.key !== "Alt") return;
        document.removeEventListener("keydown", slow, true);
        const end = performance.now() + 300;
        while (performance.now() < end);
      }, true);
      return true;`),
  );
  x("key", "alt+space");
  await until(() => quickWindows().length === 0, "the panel to hide");
  // The page runs this script only after it has answered the Alt.
  await inPanelPage(() => driver.execute("return true"));

  await showPanel();
  await fieldFocused(driver);
  x("key", "Escape");
  await until(() => quickWindows().length === 0, "the first key after the show (Escape) to hide the panel");
  await stop(other);
});

test("a click on another window hides the panel", async () => {
  const other = start(join(tools, "tw_x11_window"), ["Elsewhere"]);
  const otherId = await until(() => other.output().trim(), "the other window");
  await showPanel();
  x("mousemove", "--window", otherId, "20", "20", "click", "1");
  await until(() => quickWindows().length === 0, "the panel to hide after the click");
  assert.equal(activeWindow(), otherId);
  await stop(other);
});

test("typing in the panel lists the matching files of the home folder", async () => {
  await showPanel();
  await fieldFocused(driver);
  // Real keys, into the window that has the focus.
  x("type", "--delay", "20", stem);
  await inPanelPage(async () => {
    const names = await until(async () => {
      const got = await driver.execute(
        "return [...document.querySelectorAll('#results .qs-row .qs-name')].map((n) => n.textContent)",
      );
      return got.length >= fixtures.length ? got : null;
    }, "the hits", 60000);
    assert.deepEqual([...names].sort(), [...fixtures].sort());
    // The match is bold, and folders are shown from the home folder.
    const shown = await driver.execute(`
      const row = document.querySelector('#results .qs-row');
      return { bold: row.querySelector('.qs-name b').textContent, folder: row.querySelector('.qs-folder').textContent };`);
    assert.equal(shown.bold, stem);
    assert.equal(shown.folder, "~/Documents/quick");
  });
});
