// Breaks and notices on the real desktop: a preview covers every monitor
// with a break window and finishing closes them all; a light break is one
// card; closing the main window shows the menu-bar notice once, never again
// after a restart. The file runs in a home folder of its own, so the
// settings it writes reach no other test.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { Driver } from "./driver.mjs";

const binary = resolve(process.env.TIDEWELL_BINARY || "build/tidewell");
let driver;
const home = mkdtempSync(join(tmpdir(), "tidewell-breaks-"));
const ownHome = process.env.HOME;

// The visible break windows: [x, y, width, height] by window id.
function breakWindows(name = "^Tidewell break$") {
  let ids = [];
  try {
    ids = execFileSync("xdotool", ["search", "--onlyvisible", "--name", name], { encoding: "utf8" })
      .trim()
      .split(/\s+/)
      .filter(Boolean);
  } catch {
    return [];
  }
  return ids.map((id) => {
    const text = execFileSync("xdotool", ["getwindowgeometry", "--shell", id], { encoding: "utf8" });
    const v = Object.fromEntries(text.trim().split("\n").map((l) => l.split("=")));
    return [Number(v.X), Number(v.Y), Number(v.WIDTH), Number(v.HEIGHT)];
  });
}

async function until(check, what) {
  const end = Date.now() + 15000;
  for (;;) {
    const value = check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

before(async () => {
  assert.ok(existsSync(binary), `no application binary at ${binary}; build it first`);
  process.env.HOME = home;
  driver = await Driver.start();
  await driver.launch(binary, []);
});

after(async () => {
  if (driver) await driver.quit();
  process.env.HOME = ownHome;
  rmSync(home, { recursive: true, force: true });
});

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
      const ids = execFileSync("xdotool", ["search", "--onlyvisible", "--name", "^Tidewell$"], { encoding: "utf8" })
        .trim()
        .split(/\s+/)
        .filter(Boolean);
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

  await driver.quit();
  driver = await Driver.start();
  await driver.launch(binary, []);
  await closeMain();
  await sleep(1500);
  assert.deepEqual(breakWindows("^Tidewell$"), [], "no notice after a restart");
});
