// A pet package opened on the very first launch, from a fresh home: the
// first-run choice is made, and then the package is installed, becomes the
// pet and is welcomed on the pet page.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { Driver, until, removeHome } from "./driver.mjs";
import { makePackage, petForms, welcomeNote } from "./mibo_package.mjs";

const binary = resolve(process.env.TIDEWELL_BINARY || "build/tidewell");
let driver;
let home;

after(async () => {
  if (driver) await driver.quit();
  if (home) await removeHome(home);
});

test("a package opened on the first launch is welcomed once the first-run choice is made", async () => {
  assert.ok(existsSync(binary), `no application binary at ${binary}; build it first`);
  home = mkdtempSync(join(tmpdir(), "tw-first-launch-"));
  const pkg = join(home, "Fox.mibo");
  makePackage(pkg);
  driver = await Driver.start({ env: { ...process.env, HOME: home } });
  await driver.launch(binary, [pkg]);

  // The first-run dialog: agree, then keep the companion mode.
  const click = (ready) =>
    until(async () => {
      const r = await driver.run(`
        const dialog = document.querySelector('dialog.first-run[open]');
        if (!dialog || !(${ready})) return false;
        dialog.querySelector('.btn.primary').click();
        return true;`);
      return r.ok === true;
    }, `the first-run step after ${ready}`);
  await click("!dialog.querySelector('.mode-picker')");
  await click("dialog.querySelector('.mode-picker')");

  assert.equal(await welcomeNote(driver), "Test fox is here!");
  assert.equal((await petForms(driver)).split(",").at(-1), "e2e_fox");
});
