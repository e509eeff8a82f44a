// The real application on a Wayland desktop without GNOME or KDE: weston
// with its headless back end, the application on weston's XWayland, and a
// session bus of the test's own with no desktop portal at first. There the
// quick panel's shortcut cannot be had (no program holds it, the desktop
// gives none), the break reminder cannot see time away, a notice must still
// land on the screen, and the pet must stand on the screen's floor. Then a stand-in for
// the portal's GlobalShortcuts (the unit tests' python3-dbusmock template)
// comes onto the bus, and the shortcut must follow what that desktop does:
// come late, grant, take back, refuse, leave the key out, stop and come
// again, crash where the bus starts it on demand.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "./sync_child.mjs";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { Driver } from "./driver.mjs";
import { binary, start, stop, stopAll, until, visibleWindows } from "./desktop.mjs";

const WIDTH = 1024;
const HEIGHT = 768;
let driver;
let runtime;
let env;
// Where the session bus finds what it starts on demand.
let services;

// Weston names the X display it serves in its log once XWayland listens.
async function startWeston() {
  runtime = mkdtempSync(join(tmpdir(), "tw-weston-"));
  const log = join(runtime, "weston.log");
  const socket = `tw-wayland-${process.pid}`;
  const weston = start("weston", [
    "--backend=headless-backend.so", `--socket=${socket}`, "--xwayland", "--idle-time=0",
    `--width=${WIDTH}`, `--height=${HEIGHT}`, `--log=${log}`,
  ]);
  let display = null;
  await until(async () => {
    if (weston.exitCode !== null) throw new Error(`weston ended: ${await weston.failure()}`);
    const text = existsSync(log) ? readFileSync(log, "utf8") : "";
    display = text.match(/xserver listening on display (:\d+)/)?.[1] ?? null;
    return display !== null;
  }, () => `weston to name its X display; its log: ${existsSync(log) ? readFileSync(log, "utf8") : "none"}`, 30000);
  return { socket, display };
}

// A session bus that also starts on demand the services described in
// `services`, empty at first: the bus the test runs in reads its services
// from the home folder of the user's account, which is no place for ours.
async function startBus() {
  services = join(runtime, "services");
  mkdirSync(services);
  const config = join(runtime, "bus.conf");
  writeFileSync(config, "<busconfig><include>/usr/share/dbus-1/session.conf</include>" +
    `<servicedir>${services}</servicedir></busconfig>`);
  const bus = start("dbus-daemon", ["--nofork", "--print-address=1", `--config-file=${config}`]);
  let address = null;
  await until(async () => {
    if (bus.exitCode !== null) throw new Error(`the session bus ended: ${await bus.failure()}`);
    address = bus.output().match(/^(\S+)\n/)?.[1] ?? null;
    return address !== null;
  }, "the session bus's address");
  return address;
}

before(async () => {
  assert.ok(existsSync(binary), `no application binary at ${binary}; build it first`);
  process.env.XDG_RUNTIME_DIR = mkdtempSync(join(tmpdir(), "tw-runtime-"));
  const { socket, display } = await startWeston();
  const bus = await startBus();
  env = { ...process.env, WAYLAND_DISPLAY: socket, DISPLAY: display, XDG_SESSION_TYPE: "wayland",
    DBUS_SESSION_BUS_ADDRESS: bus };
  driver = await Driver.start({ env });
  await driver.launch(binary, []);
  const finished = await driver.invoke("finish_onboarding", { mode: "pro" });
  assert.ok(!finished.err, JSON.stringify(finished));
});

after(async () => {
  if (driver) await driver.quit();
  await stopAll();
  for (const dir of [runtime, process.env.XDG_RUNTIME_DIR]) if (dir) rmSync(dir, { recursive: true, force: true });
});

test("no portal: the shortcut is left free and said to be missing, not taken by another program", async () => {
  await until(async () => (await driver.invoke("quick_key_taken")).ok === true, "the shortcut to fail");
  assert.deepEqual(await driver.invoke("quick_key_unavailable"), { ok: true });
});

test("the notice says so, inside the screen", async () => {
  // The key-taken check opens its notice a few seconds after onboarding.
  let shown = [];
  // The notice is named as the application is; its role tells it from the
  // main window.
  const role = (id) => spawnSync("xprop", ["-id", id, "WM_WINDOW_ROLE"], { encoding: "utf8", env }).stdout;
  await until(() => (shown = visibleWindows("^Tidewell$", env).filter((w) => role(w.id).includes('"notice"'))).length > 0,
    "the notice", 30000);
  const [w] = shown;
  assert.ok(w.x >= 0 && w.y >= 0 && w.x + w.width <= WIDTH && w.y + w.height <= HEIGHT, JSON.stringify(w));
});

test("the break reminder says it cannot see time away", async () => {
  const on = await driver.invoke("set_module_enabled", { id: "reminder.break", enabled: true });
  assert.equal(on.ok?.status?.kind, "running", JSON.stringify(on));
  const status = await driver.invoke("module_call", { id: "reminder.break", method: "status" });
  assert.equal(status.ok?.idle_seen, false, JSON.stringify(status));
});

test("the pet stands on the floor of the screen, not where the compositor puts a new window", async () => {
  const on = await driver.invoke("set_module_enabled", { id: "pet.desktop", enabled: true });
  assert.ok(!on.err, JSON.stringify(on));
  assert.ok(!(await driver.invoke("set_module_toggle", { id: "pet.desktop", toggle: "in_pro", value: true })).err);
  // The strip the pet walks on spans the screen; the pet's own window stands
  // on it. Both rest on the screen's bottom edge, inside the screen.
  let pets = [];
  const onFloor = (w) => w.x >= 0 && w.x + w.width <= WIDTH && w.y + w.height === HEIGHT;
  await until(() => (pets = visibleWindows("^Mibo$", env)).length > 0 && pets.every(onFloor),
    () => `the pet's windows on the floor; they are at ${JSON.stringify(pets)}`, 30000);
  assert.ok(pets.some((w) => w.width === WIDTH), JSON.stringify(pets));
  const off = await driver.invoke("set_module_enabled", { id: "pet.desktop", enabled: false });
  assert.ok(!off.err, JSON.stringify(off));
  await until(() => visibleWindows("^Mibo$", env).length === 0, "the pet's windows to go with the module");
});

// ---- the desktop portal's stand-in ------------------------------------------

const PORTAL_TEMPLATE = resolve("platform/shortcut/testdata/portal_shortcuts.py");

// A method call on the session bus, as gdbus makes it.
const busCall = (dest, path, method, ...args) => spawnSync("gdbus", ["call", "--session", "--dest", dest,
  "--object-path", path, "--method", method, ...args], { encoding: "utf8", env });
const daemonCall = (method, ...args) => busCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
  `org.freedesktop.DBus.${method}`, ...args);
// A call to the stand-in's test interface; its reply as gdbus prints it, or
// null while no portal is on the bus. A call to a name without an owner would
// have the bus start the portal, which only the application is to do.
function portalCall(method, ...args) {
  if (daemonCall("NameHasOwner", "org.freedesktop.portal.Desktop").stdout.trim() !== "(true,)") return null;
  const r = busCall("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
    `org.tidewell.test.Portal.${method}`, ...args);
  return r.status === 0 ? r.stdout.trim() : null;
}
// The portal methods called so far ("Register <app id>", "CreateSession").
const portalCalls = () => [...(portalCall("Calls") ?? "").matchAll(/'([^']*)'/g)].map((m) => m[1]);
// The ids of the shortcuts the portal has granted.
const portalBound = () => [...(portalCall("Bound") ?? "").matchAll(/\('[^']*', '([^']*)'/g)].map((m) => m[1]);

async function startPortal() {
  const portal = start("/usr/bin/python3", ["-m", "dbusmock", "--template", PORTAL_TEMPLATE, "--parameters", "{}"], env);
  await until(async () => {
    if (portal.exitCode !== null) throw new Error(`the portal stand-in ended: ${await portal.failure()}`);
    return portalCall("Calls") !== null;
  }, "the portal stand-in on the bus");
  return portal;
}

// The names of the application's threads.
function appThreads() {
  const names = [];
  for (const task of readdirSync(`/proc/${driver.proc.pid}/task`)) {
    const children = readFileSync(`/proc/${driver.proc.pid}/task/${task}/children`, "utf8").trim();
    for (const pid of children ? children.split(/\s+/) : []) {
      for (const t of readdirSync(`/proc/${pid}/task`)) names.push(readFileSync(`/proc/${pid}/task/${t}/comm`, "utf8").trim());
    }
  }
  return names;
}

const pick = (value) => driver.invoke("set_module_choice", { id: "search.files", choice: "quick_key", value });
const keyState = async () => ({
  taken: (await driver.invoke("quick_key_taken")).ok,
  unavailable: (await driver.invoke("quick_key_unavailable")).ok,
  withdrawn: (await driver.invoke("quick_key_withdrawn")).ok,
  notGiven: (await driver.invoke("quick_key_not_given")).ok,
  declined: (await driver.invoke("quick_key_declined")).ok,
});
// The state of a key that works, and of one taken for this reason alone.
const granted = { taken: false, unavailable: false, withdrawn: false, notGiven: false, declined: false };
const why = (reason) => ({ ...granted, taken: true, [reason]: true });

let portal;

test("a portal that comes later is asked as soon as it is there, once, and not on a timer", async () => {
  portal = await startPortal();
  await until(async () => (await driver.invoke("quick_key_taken")).ok === false,
    () => `the shortcut granted; the portal saw ${JSON.stringify(portalCalls())}`);
  assert.ok(!appThreads().includes("quick-key-retry"), "a desktop that may ask the user is not asked on a timer");
  assert.deepEqual(portalCalls(), ["Register com.tidewell.desktop", "CreateSession"]);
  assert.deepEqual(portalBound(), ["alt-space"]);
});

test("a shortcut the desktop takes back is said to be taken back, not held by another program", async () => {
  assert.notEqual(portalCall("CloseSession"), null);
  await until(async () => (await driver.invoke("quick_key_taken")).ok === true, "the shortcut lost");
  assert.deepEqual(await keyState(), why("withdrawn"));
});

test("a shortcut left out of the desktop's answer is said not to be given", async () => {
  assert.notEqual(portalCall("SetBind", "omit"), null);
  assert.ok(!(await pick("ctrl_alt_space")).err);
  await until(async () => (await keyState()).notGiven === true, "the answer without the shortcut");
  assert.deepEqual(await keyState(), why("notGiven"));
});

test("after a refusal the desktop is asked again only when the user picks a shortcut", async () => {
  assert.notEqual(portalCall("SetBind", "refuse"), null);
  assert.ok(!(await pick("alt_shift_space")).err);
  await until(async () => (await keyState()).declined === true, "the refusal");
  assert.deepEqual(await keyState(), why("declined"));
  const asked = portalCalls().length;
  // Another setting changes: no new dialog.
  assert.ok(!(await driver.invoke("set_module_toggle", { id: "privacy.camera_mic", toggle: "history", value: false })).err);
  assert.equal(portalCalls().length, asked);
  assert.ok(!appThreads().includes("quick-key-retry"));
});

test("a portal that stops leaves the key said to be missing, and one that comes again is registered with and asked", async () => {
  assert.notEqual(portalCall("SetBind", "accept"), null);
  assert.ok(!(await pick("alt_space")).err);
  await until(async () => (await driver.invoke("quick_key_taken")).ok === false, "the shortcut granted");
  await stop(portal);
  // Nothing on this bus starts a portal: the key is dead until one comes.
  await until(async () => (await keyState()).unavailable === true, "the shortcut lost with the portal");
  assert.deepEqual(await keyState(), why("unavailable"));
  portal = await startPortal();
  await until(() => portalBound().includes("alt-space"), () => `the new portal asked; it saw ${JSON.stringify(portalCalls())}`);
  assert.deepEqual(portalCalls(), ["Register com.tidewell.desktop", "CreateSession"]);
  await until(async () => (await driver.invoke("quick_key_taken")).ok === false, "the shortcut granted again");
  assert.deepEqual(await keyState(), granted);
  // The key reaches the application through the new portal.
  const role = (id) => spawnSync("xprop", ["-id", id, "WM_WINDOW_ROLE"], { encoding: "utf8", env }).stdout;
  assert.notEqual(portalCall("Press", "alt-space"), null);
  await until(() => visibleWindows("^Tidewell$", env).some((w) => role(w.id).includes('"quick"')), "the quick panel");
});

test("a portal that the bus starts on demand, and that crashes, is started again and asked", async () => {
  // From here on the session bus starts the stand-in whenever its name is
  // called for.
  writeFileSync(join(services, "org.freedesktop.portal.Desktop.service"), "[D-BUS Service]\n" +
    "Name=org.freedesktop.portal.Desktop\n" +
    `Exec=/usr/bin/python3 -m dbusmock --template ${PORTAL_TEMPLATE} --parameters {}\n`);
  const reload = daemonCall("ReloadConfig");
  assert.equal(reload.status, 0, reload.stderr);
  // It ends without a reply.
  assert.equal(portalCall("Crash"), null);
  await until(() => portalBound().includes("alt-space"),
    () => `a portal started again and asked; it saw ${JSON.stringify(portalCalls())}`);
  assert.deepEqual(portalCalls(), ["Register com.tidewell.desktop", "CreateSession"]);
  await until(async () => (await driver.invoke("quick_key_taken")).ok === false, "the shortcut granted again");
  assert.deepEqual(await keyState(), granted);
});
