// A start from the login entry (--tray) on a desktop with a tray: the
// stand-in tray on the test's session bus takes the icon, and the menu is
// read as a tray reads it, over D-Bus. Past onboarding in companion mode,
// the pet, the break reminder and keep-awake run in the background, so the
// menu offers the nap, focus and keep-awake entries; it still does once a
// second start has opened the main window.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "./sync_child.mjs";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { binary, start, stopAll, until, visibleWindows } from "./desktop.mjs";

const trayWatch = join(dirname(binary), "app", "tray", "tray_watch");
const texts = JSON.parse(readFileSync(resolve("app/ui/catalogues/en.json"), "utf8"));
const wanted = ["tray.open", "tray.focus_start", "tray.nap", "tray.awake", "tray.quit"].map((key) => texts[key]);
let tray;
let app;

before(async () => {
  for (const file of [binary, trayWatch]) assert.ok(existsSync(file), `${file} is missing; build it first`);
  const data = join(process.env.HOME, ".local/share/Tidewell");
  mkdirSync(data, { recursive: true });
  writeFileSync(join(data, "config.toml"), 'schema_version = 1\nmode = "companion"\nnotice_version = 10\n');
  tray = start(trayWatch, []);
  await until(async () => {
    if (tray.exitCode !== null) throw new Error(`the stand-in tray ended: ${await tray.failure()}`);
    return tray.output().split("\n").includes("ready");
  }, "the stand-in tray on the bus");
  app = start(binary, ["--tray"]);
});

after(stopAll);

function gdbus(dest, path, method, ...args) {
  const r = spawnSync("gdbus", ["call", "--session", "--dest", dest, "--object-path", path, "--method", method, ...args],
    { encoding: "utf8" });
  if (r.status !== 0) throw new Error(`gdbus ${method}: ${r.error ?? r.stderr.trim()}`);
  return r.stdout.trim();
}

// Where the app's icon is on the bus, once it has registered with the tray:
// an object path on the app's own connection, or a bus name of its own.
function icon() {
  for (const line of tray.output().split("\n")) {
    const [, pid, sender, item] = line.split(" ");
    if (Number(pid) !== app.pid) continue;
    return item.startsWith("/") ? { dest: sender, path: item } : { dest: item, path: "/StatusNotifierItem" };
  }
  return null;
}

// The labels of the icon's menu, submenus included, in order.
function menuLabels({ dest, path }) {
  const menu = gdbus(dest, path, "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", "Menu")
    .match(/objectpath '([^']+)'/)[1];
  const layout = gdbus(dest, menu, "com.canonical.dbusmenu.GetLayout", "0", "int32 -1", "@as []");
  return [...layout.matchAll(/'label': <(?:'([^']*)'|"([^"]*)")>/g)].map((m) => m[1] ?? m[2]);
}

// Reads the menu until it offers every wanted entry; fails naming what it
// held last.
async function menuOffersAll() {
  let seen = null;
  await until(async () => {
    if (app.exitCode !== null || app.signalCode !== null) throw new Error(`the app ended: ${await app.failure()}`);
    const found = icon();
    if (!found) return false;
    seen = menuLabels(found);
    return wanted.every((label) => seen.includes(label));
  }, () => `the menu to offer ${wanted.join(", ")}; it held ${seen ? seen.join(", ") : "nothing: no icon registered"}`,
  90000);
}

test("after a --tray start, the tray's menu offers focus, nap and keep-awake", async () => {
  await menuOffersAll();
});

test("a second start opens the main window, and the menu still offers them", async () => {
  const second = spawnSync(binary, [], { encoding: "utf8", timeout: 60000 });
  assert.equal(second.status, 0, second.error?.message ?? second.stderr);
  await until(() => visibleWindows("^Tidewell$").length > 0, "the main window");
  await menuOffersAll();
});
