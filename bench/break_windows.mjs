// Break windows on two monitors, measured on the real binary (a report, not
// a test): a "break" event (a preview) to windows shown on both monitors,
// and the memory of the break page's decoded pet frames per display. Runs
// its own Xorg with two monitors (app/e2e/two_monitors.mjs) and needs a
// session bus: `dbus-run-session -- node bench/break_windows.mjs [binary]`.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { Driver } from "../app/e2e/driver.mjs";
import { startTwoMonitors } from "../app/e2e/two_monitors.mjs";

const binary = resolve(process.argv[2] || "build/tidewell");
const rounds = Number(process.argv[3] || 10);
const x = await startTwoMonitors();
const home = mkdtempSync(join(tmpdir(), "tidewell-break-bench-"));
const env = { ...process.env, DISPLAY: x.display, HOME: home, LANG: "C.UTF-8", NO_AT_BRIDGE: "1" };

const visibleBreaks = () => {
  try {
    return execFileSync("xdotool", ["search", "--onlyvisible", "--name", "^Tidewell break$"], { encoding: "utf8", env, stdio: "pipe" })
      .trim().split(/\s+/).filter(Boolean).length;
  } catch {
    return 0;
  }
};
async function until(check, what) {
  const end = Date.now() + 20000;
  while (!check()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(5);
  }
}
const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];

// Resident and proportional memory of the application and its web processes.
function treeMemory(root) {
  const pids = [root];
  for (let i = 0; i < pids.length; i++) {
    try {
      for (const task of readdirSync(`/proc/${pids[i]}/task`)) {
        const kids = readFileSync(`/proc/${pids[i]}/task/${task}/children`, "utf8").trim();
        if (kids) pids.push(...kids.split(/\s+/).map(Number));
      }
    } catch {
      // gone meanwhile
    }
  }
  let pss = 0;
  for (const pid of pids) {
    try {
      const m = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8").match(/^Pss:\s+(\d+) kB/m);
      if (m) pss += Number(m[1]);
    } catch {
      // gone meanwhile
    }
  }
  return pss;
}

const driver = await Driver.start(env);
try {
  await driver.launch(binary, []);
  const call = (method, args) =>
    driver.invoke("module_call", args ? { id: "reminder.break", method, args } : { id: "reminder.break", method });
  await driver.invoke("set_module_choice", { id: "reminder.break", choice: "intensity", value: "medium" });
  // Companion mode: the pet comes along to the break page.
  const mode = await driver.invoke("set_mode", { mode: "companion" });
  if (mode.err) throw new Error(`set_mode: ${JSON.stringify(mode.err)}`);

  const times = [];
  for (let i = 0; i < rounds; i++) {
    const t0 = performance.now();
    await call("preview");
    await until(() => visibleBreaks() === 2, "two break windows");
    times.push(performance.now() - t0);
    await call("finish", { outcome: "skipped" });
    await until(() => visibleBreaks() === 0, "the windows to close");
  }
  console.log(`a break event (preview) to break windows shown on two monitors: median ${median(times).toFixed(0)} ms, ` +
    `max ${Math.max(...times).toFixed(0)} ms (${rounds} rounds, polled every 5 ms)`);

  // The decoded frames of each display's page: the pet walks only on the
  // primary monitor's page; the other page only dims its monitor.
  await call("preview");
  await until(() => visibleBreaks() === 2, "two break windows");
  const main = await driver.request("GET", `/session/${driver.session}/window`);
  const handles = await driver.request("GET", `/session/${driver.session}/window/handles`);
  for (const handle of handles) {
    if (handle === main) continue;
    await driver.request("POST", `/session/${driver.session}/window`, { handle });
    const r = await driver.run(
      `const q = new URLSearchParams(location.search);
       const id = q.get("mibo");
       const monitor = q.get("primary") === "1" ? "primary" : "other";
       if (!id || monitor !== "primary") return { monitor, id, frames: 0, bytes: 0 };
       for (let i = 0; i < 100 && !document.querySelector("canvas.mibo"); i++) await new Promise((r) => setTimeout(r, 100));
       if (!document.querySelector("canvas.mibo")) return { monitor, id, frames: 0, bytes: 0, note: "no pet drawn" };
       const url = (p) => window.__tidewell?.protocolUrl ? window.__tidewell.protocolUrl(p, "mibo") : "mibo://localhost/" + encodeURIComponent(p);
       const form = await (await fetch(url(id + "/form.json"))).json();
       const n = (c) => (c && Number.isInteger(c.frames) && c.frames > 0 ? c.frames : 0);
       const full = n(form.sit) && n(form.lie) && n(form.sleep);
       const frames = n(form.walk) + n(form.stop) + n(form.sit) + (full ? n(form.lie) + n(form.sleep) : 0);
       const img = new Image(); img.src = url(id + "/walk/0"); await img.decode();
       return { monitor, id, frames, width: img.naturalWidth, height: img.naturalHeight,
                bytes: frames * img.naturalWidth * img.naturalHeight * 4 };`,
    );
    if (r.err) throw new Error(r.err);
    const v = r.ok;
    console.log(`decoded pet frames, ${v.monitor} monitor's break page: ` +
      (v.frames ? `${v.frames} frames of ${v.width}x${v.height} RGBA = ${(v.bytes / 1048576).toFixed(1)} MiB (form ${v.id})`
                : `none${v.note ? ` (${v.note})` : ""}`));
  }
  await driver.request("POST", `/session/${driver.session}/window`, { handle: main });

  // The same seen from outside: memory of the application and its web
  // processes with the break up, with and without the pet.
  const app = Number(readFileSync(`/proc/${driver.proc.pid}/task/${driver.proc.pid}/children`, "utf8").trim().split(/\s+/)[0]);
  await sleep(3000);
  const withPet = treeMemory(app);
  await call("finish", { outcome: "skipped" });
  await until(() => visibleBreaks() === 0, "the windows to close");
  await driver.invoke("set_mode", { mode: "pro" });
  await sleep(1000);
  await call("preview");
  await until(() => visibleBreaks() === 2, "two break windows");
  await sleep(3000);
  const withoutPet = treeMemory(app);
  await call("finish", { outcome: "skipped" });
  await until(() => visibleBreaks() === 0, "the windows to close");
  await sleep(3000);
  const down = treeMemory(app);
  console.log(`memory (PSS, app and web processes) with the break up on two monitors: ${withPet} kB with the pet, ` +
    `${withoutPet} kB without; ${down} kB after the windows closed`);
} finally {
  await driver.quit();
  await x.stop();
  rmSync(home, { recursive: true, force: true });
}
