// The tray's menu in the main window, on a desktop without a tray host (the
// test's own session bus has none): a real click on the header's button
// opens the menu the tray is built from, and Escape closes it.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "./sync_child.mjs";
import { existsSync } from "node:fs";
import { resolve } from "node:path";
import { Driver, until } from "./driver.mjs";

const binary = resolve(process.env.TIDEWELL_BINARY || "build/tidewell");
const x = (...args) => execFileSync("xdotool", args, { encoding: "utf8" }).trim();
let driver;

before(async () => {
  assert.ok(existsSync(binary), `no application binary at ${binary}; build it first`);
  driver = await Driver.start();
  await driver.launch(binary, []);
});

after(async () => {
  if (driver) await driver.quit();
});

const menuShown = async () => {
  const r = await driver.run(`return [...document.querySelectorAll('#tray-menu .menu-label')].map((n) => n.textContent);`);
  return Array.isArray(r.ok) && r.ok.length > 0 ? r.ok : null;
};

test("without a tray host, a click on the header's menu button shows the tray's menu", async () => {
  // Past the first-run dialog, which would cover the header.
  await driver.invoke("finish_onboarding", { mode: "companion" });
  await driver.reload();
  const centre = await until(async () => {
    const r = await driver.run(`
      const b = document.body?.dataset.ready === 'true' && document.querySelector('#tray-menu-button:not([hidden])');
      if (!b) return null;
      const box = b.getBoundingClientRect();
      return [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)];`);
    return r.ok ?? null;
  }, "the menu button in the header");

  const window = x("search", "--onlyvisible", "--name", "^Tidewell$").split("\n")[0];
  x("mousemove", "--window", window, String(centre[0]), String(centre[1]), "click", "1");
  const labels = await until(menuShown, "the menu under the button");
  assert.equal(labels.at(-1), "Quit Tidewell");
  assert.ok(!labels.includes("Open Tidewell"), labels.join(", "));

  x("key", "--window", window, "Escape");
  await until(async () => (await menuShown()) === null, "the menu to close");
});
