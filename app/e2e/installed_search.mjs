// The installed application (TIDEWELL_BINARY, from `cmake --install`) under
// WebKitWebDriver, run where the build folder cannot be seen: a search of
// the home folder must find a file through the installed helper.
// Run by scripts/test.d/install.sh.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { Driver } from "./driver.mjs";

const binary = process.env.TIDEWELL_BINARY;
let driver;

before(async () => {
  assert.ok(binary && existsSync(binary), `no installed application at ${binary}`);
  driver = await Driver.start();
  await driver.launch(binary, []);
});

after(async () => {
  if (driver) await driver.quit();
});

test("the installed copy searches with its own helper", async () => {
  const got = await driver.searchHome("needle");
  assert.equal(got.err, undefined, `search failed: ${got.err}`);
  assert.equal(got.ok.error, undefined, `search failed: ${JSON.stringify(got.ok.error)}`);
  assert.deepEqual(got.ok.hits.map((h) => h.name), ["needle-notes.txt"]);
});
