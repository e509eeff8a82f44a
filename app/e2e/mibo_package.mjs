// A pet package for the end-to-end tests (two walk frames, both the
// built-in form's preview picture, under the id "e2e_fox") and what the
// tests read once it is opened.
import { execFileSync } from "./sync_child.mjs";
import { join, resolve } from "node:path";
import { until } from "./driver.mjs";

const binary = resolve(process.env.TIDEWELL_BINARY || "build/tidewell");
const picture = resolve(join(binary, "..", "modules/pet_desktop/tabby/tabby.webp"));

export function makePackage(path) {
  const script = `
import sys, zipfile
pic = open(sys.argv[2], 'rb').read()
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED) as z:
    z.writestr('mibo.json', '{"format": 1, "id": "e2e_fox", "name": {"en": "Test fox"}}')
    z.writestr('form.json', '{"fps": 12, "walk": {"frames": 2, "speed_px_per_second": 60, "start_from_stand": 0}}')
    z.writestr('walk_000.webp', pic)
    z.writestr('walk_001.webp', pic)
    z.writestr('thumb.webp', pic)
`;
  execFileSync("python3", ["-c", script, path, picture]);
}

// The note that welcomes an opened package on the pet page, once shown.
export function welcomeNote(driver) {
  return until(async () => {
    const r = await driver.run(`return document.querySelector('#mibo-view:not([hidden]) .import-note')?.textContent ?? '';`);
    return r.ok && r.ok.includes("is here!") ? r.ok : null;
  }, "the welcome on the pet page");
}

// The pet's form list.
export async function petForms(driver) {
  const modules = await driver.invoke("list_modules");
  return modules.ok.find((v) => v.manifest.id === "pet.desktop").choices.form;
}
