// The start-up and extensions panes of the real application, on files made
// in the test's own home folder before the app starts: a state file of the
// start-up watch with one pending item, an autostart entry, and a Chrome
// profile with two extensions.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { Driver, PAGE_WAIT } from "./driver.mjs";

const binary = resolve(process.env.TIDEWELL_BINARY || "build/tidewell");
const home = process.env.HOME;
let driver;

const entry = join(home, ".config/autostart/e2e-watch.desktop");

function prepare() {
  mkdirSync(join(home, ".config/autostart"), { recursive: true });
  writeFileSync(entry, "[Desktop Entry]\nType=Application\nName=E2E Watch\nExec=/bin/true\n");
  const data = join(home, ".local/share/Tidewell");
  mkdirSync(data, { recursive: true });
  const state = {
    known: [],
    pending: [
      {
        kind: "login_item", label: "E2E Watch", app_name: null, program: "/bin/true", location: entry,
        signature: null, seen: 1700000000,
      },
    ],
  };
  writeFileSync(join(data, "startup-watch.json"), JSON.stringify(state, null, 2));

  const profile = join(home, ".config/google-chrome/Default");
  const ext = (id, manifest) => {
    mkdirSync(join(profile, "Extensions", id, "1.0_0"), { recursive: true });
    writeFileSync(join(profile, "Extensions", id, "1.0_0", "manifest.json"), JSON.stringify(manifest));
  };
  ext("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", {
    name: "Watch Everything", version: "2.1", permissions: ["tabs", "cookies", "<all_urls>"],
  });
  ext("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", {
    name: "Store Quiet", version: "1.0", update_url: "https://clients2.google.com/service/update2/crx",
  });
  writeFileSync(join(profile, "Preferences"), JSON.stringify({
    extensions: { settings: { bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb: { state: 0 } } },
  }));
}

// Waits in the page until the selector matches; answers its text.
async function waitFor(selector) {
  const got = await driver.run(`${PAGE_WAIT} return (await wait(() => document.querySelector(args[0]), args[0])).textContent;`, [selector]);
  assert.equal(got.err, undefined, got.err);
  return got.ok;
}

async function click(selector) {
  const got = await driver.run("document.querySelector(args[0]).click();", [selector]);
  assert.equal(got.err, undefined, got.err);
}

before(async () => {
  assert.ok(existsSync(binary), `no application binary at ${binary}; build it first`);
  prepare();
  driver = await Driver.start();
  await driver.launch(binary, []);
  // Past the first-run questions, so the page shows its tabs.
  await driver.invoke("finish_onboarding", { mode: "companion" });
  await driver.reload();
});

after(async () => {
  if (driver) await driver.quit();
});

test("a pending item shows in the start-up pane until Got it", async () => {
  await click("#tab-security");
  await click("#pane-autostart");
  const box = await waitFor(".startup-new");
  assert.match(box, /E2E Watch/);
  // The autostart entry is listed without any dialog, and marked new.
  const row = await waitFor('[data-kind="login_item"] .startup-item');
  assert.match(row, /E2E Watch/);
  assert.match(row, /New/);
  await click(".startup-new button");
  const cleared = await driver.run(
    `${PAGE_WAIT}
     await wait(() => !document.querySelector(".startup-new"), "end to the new items' box");
     return await window.__tidewell.invoke("module_call", { id: "autostart.watch", method: "pending" });`,
  );
  assert.deepEqual(cleared.ok, []);
});

test("a Chrome profile's extensions show with their findings", async () => {
  await click("#pane-extensions");
  await waitFor(".ext-card");
  const cards = await driver.run(
    `return [...document.querySelectorAll(".ext-card")].map((c) => ({
       name: c.querySelector(".ext-name").textContent,
       findings: [...c.querySelectorAll(".ext-finding")].map((f) => f.textContent).length,
       off: c.classList.contains("off"),
       high: c.classList.contains("level-high"),
     }));`,
  );
  assert.deepEqual(cards.ok, [
    { name: "Watch Everything", findings: 4, off: false, high: true },
    { name: "Store Quiet", findings: 0, off: true, high: false },
  ]);
});
