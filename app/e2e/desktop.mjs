// What the tests that need a managed X11 desktop share: openbox started and
// stopped, keys sent through xdotool, windows found by role, the quick
// panel shown with the shortcut, and scripts run in the page of one window.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { execFileSync, spawnSync } from "./sync_child.mjs";
import { existsSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { until } from "./driver.mjs";

export { until };

export const binary = resolve(process.env.TIDEWELL_BINARY || "build/tidewell");
export const tools = join(dirname(binary), "app", "tools");

const children = [];

// Starts a helper process. Its standard error is still shown as it comes,
// and both its outputs are kept, so that a program that fails at once can
// say why in the test's error (openbox writes its messages to standard
// output). Every process started here is stopped by stopAll(). `env` gives
// the display.
export function start(program, args, env = process.env) {
  const child = spawn(program, args, { stdio: ["ignore", "pipe", "pipe"], env });
  children.push(child);
  let out = "";
  let err = "";
  child.stdout.on("data", (chunk) => (out += chunk));
  child.stderr.on("data", (chunk) => {
    process.stderr.write(chunk);
    err += chunk;
  });
  const closed = new Promise((resolve) => child.once("close", resolve));
  child.output = () => out;
  child.written = () => [out.trim(), err.trim()].filter(Boolean).join("\n") || "nothing";
  // How the program ended and what it wrote, once its pipes have closed.
  child.failure = async () => {
    await closed;
    const how = child.signalCode ? `signal ${child.signalCode}` : `exit status ${child.exitCode}`;
    return `${how}; it wrote: ${child.written()}`;
  };
  return child;
}

export async function stop(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  child.kill("SIGTERM");
  await new Promise((r) => child.once("exit", r));
}

export async function stopAll() {
  for (const child of children.splice(0).reverse()) await stop(child);
}

export const x = (...args) => execFileSync("xdotool", args, { encoding: "utf8" }).trim();

// The visible windows whose name matches the pattern `name`, as {id, x, y,
// width, height}. Windows may go while xdotool walks the tree: one that goes
// makes it fail with an X error (BadWindow), and the listing is taken again;
// one that goes after it was listed is left out. `env` gives the display.
export function visibleWindows(name, env = process.env) {
  let ids = null;
  for (let attempt = 1; ids === null; attempt++) {
    const found = spawnSync("xdotool", ["search", "--onlyvisible", "--name", name], { encoding: "utf8", env });
    if (found.status === 0) ids = found.stdout.split(/\s+/).filter(Boolean);
    else if (!found.stderr.includes("X Error")) {
      // xdotool ends with 1 and says nothing when no window matches.
      if (found.status === 1 && !found.stderr.trim()) return [];
      throw new Error(`xdotool search: ${found.error ?? (found.stderr.trim() || `exit status ${found.status}`)}`);
    } else if (attempt === 20) throw new Error(`xdotool search failed 20 times: ${found.stderr.trim()}`);
  }
  const windows = [];
  for (const id of ids) {
    const shown = spawnSync("xdotool", ["getwindowgeometry", "--shell", id], { encoding: "utf8", env });
    if (shown.status !== 0) {
      if (shown.stderr.includes("BadWindow")) continue;
      throw new Error(`xdotool getwindowgeometry: ${shown.error ?? (shown.stderr.trim() || `exit status ${shown.status}`)}`);
    }
    const v = Object.fromEntries(shown.stdout.trim().split("\n").map((l) => l.split("=")));
    windows.push({ id, x: Number(v.X), y: Number(v.Y), width: Number(v.WIDTH), height: Number(v.HEIGHT) });
  }
  return windows;
}

// The mapped windows whose WM_WINDOW_ROLE is `role`.
export const windowsOf = (role) =>
  execFileSync(join(tools, "tw_x11_probe"), ["windows", role], { encoding: "utf8" }).split("\n").filter(Boolean);

// Whether the screen shows the window `id` (as windowsOf gives it) at the
// point px,py: it, or the window manager's frame around it, is the top-level
// window there.
export function showsAt(id, px, py) {
  const top = execFileSync(join(tools, "tw_x11_probe"), ["at", String(px), String(py)], { encoding: "utf8" }).trim();
  if (top === id) return true;
  const children = execFileSync("xwininfo", ["-id", top, "-children"], { encoding: "utf8" });
  return children.includes(`0x${Number(id).toString(16)} `);
}

// The window manager's frame around the window `id` (as windowsOf gives
// it), where the screen shows it: {x, y, width, height}. xdotool's geometry
// is the client's, and off by the frame's top once more under openbox.
export function frameOf(id) {
  const info = (window, ...args) => execFileSync("xwininfo", ["-id", window, ...args], { encoding: "utf8" });
  let top = String(id);
  for (;;) {
    const tree = info(top, "-tree");
    const parent = tree.match(/Parent window id: (0x[0-9a-f]+)/)[1];
    if (parent === tree.match(/Root window id: (0x[0-9a-f]+)/)[1]) break;
    top = parent;
  }
  const text = info(top);
  const value = (label) => Number(text.match(new RegExp(`${label}:\\s+(-?\\d+)`))[1]);
  return { x: value("Absolute upper-left X"), y: value("Absolute upper-left Y"), width: value("Width"), height: value("Height") };
}

export const activeWindow = () => {
  try {
    return x("getactivewindow");
  } catch {
    return "";  // no active window
  }
};

// Fails early, with the reason, when the binary, a tool or openbox is missing.
export function checkDesktop(toolNames) {
  assert.ok(existsSync(binary), `no application binary at ${binary}; build it first`);
  for (const tool of toolNames) {
    assert.ok(existsSync(join(tools, tool)), `no ${tool} beside the application; build the tools first`);
  }
  try {
    execFileSync("sh", ["-c", "command -v openbox"], { stdio: "ignore" });
  } catch {
    assert.fail("openbox is not installed (scripts/setup.sh installs it)");
  }
}

// Starts openbox with the tests' configuration (no key bindings of its own)
// and waits until it manages the display (`env` gives the display).
export async function startOpenbox(env = process.env) {
  const wm = start("openbox", ["--sm-disable", "--config-file", resolve("app/e2e/openbox-rc.xml")], env);
  const state = await until(() => {
    if (wm.exitCode !== null || wm.signalCode !== null) return "ended";
    try {
      execFileSync(join(tools, "tw_x11_probe"), ["wm"], { env, stdio: "ignore" });
      return "running";
    } catch {
      return null;
    }
  }, () => `the window manager; openbox wrote: ${wm.written()}`);
  if (state === "ended") throw new Error(`openbox did not start: ${await wm.failure()}`);
  return wm;
}

// The handle of the browsing context that shows `page` (such as
// "quick.html", whatever its query), or null.
export async function pageHandle(driver, page) {
  const main = await driver.request("GET", `/session/${driver.session}/window`);
  try {
    for (const handle of await driver.windowHandles()) {
      await driver.switchToWindow(handle);
      if (String(await driver.execute("return location.pathname")).endsWith(`/${page}`)) return handle;
    }
    return null;
  } finally {
    await driver.switchToWindow(main);
  }
}

// Runs `body` with the scripts going to the page `page`, a browsing context
// of its own, and gives them back to the main page after.
export async function inPage(driver, page, body) {
  const main = await driver.request("GET", `/session/${driver.session}/window`);
  const handle = await pageHandle(driver, page);
  assert.ok(handle, `no browsing context shows ${page}`);
  await driver.switchToWindow(handle);
  try {
    return await body();
  } finally {
    await driver.switchToWindow(main);
  }
}

// Until the panel's page has loaded and put the focus in its field, keys
// typed would be lost.
export const fieldFocused = (driver) =>
  inPage(driver, "quick.html", () =>
    until(() => driver.execute("return document.hasFocus() && document.activeElement?.id === 'query'"), "the field"),
  );

// Presses the shortcut and waits for the panel to be up with the focus.
export async function showPanel() {
  x("key", "alt+space");
  let seen = {};
  return until(() => {
    const [id] = windowsOf("quick");
    seen = { panel: id ?? null, active: activeWindow() };
    return id && seen.active === id ? id : null;
  }, () => `the panel shown and focused; last seen: ${JSON.stringify(seen)}`);
}
