// The real application on a Wayland desktop without GNOME or KDE: weston
// with its headless back end, the application on weston's XWayland, and a
// session bus with no desktop portal. There the quick panel's shortcut
// cannot be had (no program holds it, the desktop gives none), the break
// reminder cannot see time away, and a notice must still land on the screen.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Driver } from "./driver.mjs";
import { binary, start, stopAll, until, visibleWindows } from "./desktop.mjs";

const WIDTH = 1024;
const HEIGHT = 768;
let driver;
let runtime;
let env;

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

before(async () => {
  assert.ok(existsSync(binary), `no application binary at ${binary}; build it first`);
  process.env.XDG_RUNTIME_DIR = mkdtempSync(join(tmpdir(), "tw-runtime-"));
  const { socket, display } = await startWeston();
  env = { ...process.env, WAYLAND_DISPLAY: socket, DISPLAY: display, XDG_SESSION_TYPE: "wayland" };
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
