// Breaks on the real desktop: a preview covers every monitor with a break
// window, and the page's "Skip" closes them all; a light break is one card.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import { resolve } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { Driver } from "./driver.mjs";

const binary = resolve(process.env.TIDEWELL_BINARY || "build/tidewell");
let driver;

// The visible break windows: [x, y, width, height] by window id.
function breakWindows() {
  let ids = [];
  try {
    ids = execFileSync("xdotool", ["search", "--onlyvisible", "--name", "^Tidewell break$"], { encoding: "utf8" })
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
  driver = await Driver.start();
  await driver.launch(binary, []);
});

after(async () => {
  if (driver) await driver.quit();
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
