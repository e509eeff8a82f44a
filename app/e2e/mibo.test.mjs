// A pet package opened from outside: a second launch that names a .mibo file
// hands it to the running application, which installs it, welcomes it on the
// pet page and puts the new form on the desktop.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "./sync_child.mjs";
import { existsSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { Driver, until, removeHome } from "./driver.mjs";
import { visibleWindows } from "./desktop.mjs";
import { makePackage, petForms, welcomeNote } from "./mibo_package.mjs";

const binary = resolve(process.env.TIDEWELL_BINARY || "build/tidewell");
let driver;
let dir;


const petWindows = () => visibleWindows("^Mibo$").length;

before(async () => {
  assert.ok(existsSync(binary), `no application binary at ${binary}; build it first`);
  dir = mkdtempSync(join(tmpdir(), "tw-mibo-e2e-"));
  driver = await Driver.start();
  await driver.launch(binary, []);
});

after(async () => {
  if (driver) await driver.quit();
  if (dir) await removeHome(dir);
});

test("a second launch naming a package installs it, welcomes it and puts it on the desktop", async () => {
  // The pet walks once the first-run choice is made (an earlier test file may
  // have made it already), and in pro mode only with its in_pro toggle on.
  await driver.invoke("finish_onboarding", { mode: "companion" });
  assert.ok(!(await driver.invoke("set_module_enabled", { id: "pet.desktop", enabled: true })).err);
  assert.ok(!(await driver.invoke("set_module_toggle", { id: "pet.desktop", toggle: "in_pro", value: true })).err);
  assert.ok(!(await driver.invoke("set_module_choice", { id: "pet.desktop", choice: "form", value: "tabby" })).err);
  await until(() => petWindows(), "the pet on the desktop");
  // The page learns of the modules switched on above when it loads again.
  await driver.reload();
  assert.equal(await driver.execute("return !document.querySelector('#tab-mibo').hidden"), true);

  const pkg = join(dir, "Fox.MIBO");
  makePackage(pkg);
  execFileSync(binary, [pkg], { timeout: 60000 });

  assert.equal(await welcomeNote(driver), "Test fox is here!");
  assert.equal(await petForms(driver), "tabby,e2e_fox");
  // The pets share their windows, so the new form alone must keep one up.
  // The pets follow a new size in the same step as a new form list, so
  // once they have grown (their window grows with them: it is never
  // smaller than its tallest pet), the form list has been followed too.
  const before = await until(() => {
    const heights = visibleWindows("^Mibo$").map((w) => w.height);
    return heights.length > 0 ? Math.max(...heights) : null;
  }, "the pets' windows");
  assert.ok(!(await driver.invoke("set_module_choice", { id: "pet.desktop", choice: "form", value: "e2e_fox" })).err);
  assert.ok(!(await driver.invoke("set_module_choice", { id: "pet.desktop", choice: "size", value: "xlarge" })).err);
  await until(() => visibleWindows("^Mibo$").some((w) => w.height > before), "the pets to grow");
  assert.ok(petWindows() > 0, "the new form on the desktop");
});
