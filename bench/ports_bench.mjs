// The ports and connections panes with 5,000 open sockets, measured on the
// real binary (a report, not a test), beside `ss -tulnp` and `ss -tunap`
// reading the same socket table in the same run, round by round.
//
// The sockets belong to one process started here: a TCP listener, 1,666
// connections to it with their accepted ends and 1,667 bound UDP sockets, all
// on loopback, as in modules/network_ports/network_list_bench.cpp. A pane's
// time is the page's own clock from a press on its Refresh button to the
// pane drawn again with the new list and a frame after it: the module's
// call, the reply through the bridge, and the drawing. The panes draw what
// they show by default (the ports pane its TCP rows, the connections pane
// its non-local groups); the reply carries every row. `ss` is timed from its
// start to the end of its output.
//
// Needs an X display and a session bus; bench/ports_bench.sh gives it both.
//   node bench/ports_bench.mjs [ROUNDS]
import { execFile, spawn } from "node:child_process";
import { once } from "node:events";
import { performance } from "node:perf_hooks";
import { promisify } from "node:util";
import { Driver, PAGE_WAIT } from "../app/e2e/driver.mjs";
import { binary } from "../app/e2e/desktop.mjs";

const rounds = Number(process.argv[2] || 30);
const run = promisify(execFile);

const HOLDER = `
const net = require("node:net");
const dgram = require("node:dgram");
const keep = [];
const server = net.createServer((s) => keep.push(s));
server.listen(0, "127.0.0.1", async () => {
  const { port } = server.address();
  for (let i = 0; i < 1666; i++) {
    await new Promise((ok, fail) => {
      const c = net.connect(port, "127.0.0.1", ok);
      c.on("error", fail);
      keep.push(c);
    });
  }
  while (keep.length < 3332) await new Promise((r) => setTimeout(r, 10));
  for (let i = 0; i < 1667; i++) {
    const u = dgram.createSocket("udp4");
    await new Promise((ok) => u.bind(0, "127.0.0.1", ok));
    keep.push(u);
  }
  console.log("ready " + (keep.length + 1));
});`;

// In the page: presses the pane's Refresh and waits for the pane drawn again
// with the new list, then for a frame; gives the milliseconds.
const PANE = `${PAGE_WAIT}
const [pane] = args;
const section = document.getElementById(pane + "-view");
const before = section.querySelector(".pane-list");
const t = performance.now();
section.querySelector(".refresh").click();
await new Promise((done) => {
  const check = () => {
    const list = section.querySelector(".pane-list");
    const refresh = section.querySelector(".refresh");
    if (list && list !== before && refresh && !refresh.disabled) {
      observer.disconnect();
      done();
    }
  };
  const observer = new MutationObserver(check);
  observer.observe(section, { childList: true, subtree: true, attributes: true });
});
await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
return performance.now() - t;`;

const stats = (times) => {
  const sorted = [...times].sort((a, b) => a - b);
  return { median: sorted[Math.floor(sorted.length / 2)], p95: sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * 0.95))] };
};
const show = (label, times) => {
  const { median, p95 } = stats(times);
  console.log(`${label.padEnd(34)} median ${median.toFixed(1).padStart(6)} ms   p95 ${p95.toFixed(1).padStart(6)} ms`);
};

async function ss(flags) {
  const t = performance.now();
  const { stdout } = await run("ss", [flags], { maxBuffer: 64 << 20 });
  return [performance.now() - t, stdout.split("\n").length - 2];
}

const holder = spawn(process.execPath, ["-e", HOLDER], { stdio: ["ignore", "pipe", "inherit"] });
const line = String((await once(holder.stdout, "data"))[0]);
const driver = await Driver.start();
try {
  await driver.launch(binary, []);
  const finished = await driver.invoke("finish_onboarding", { mode: "companion" });
  if (finished.err) throw new Error(JSON.stringify(finished));
  await driver.reload();
  const opened = await driver.run(`${PAGE_WAIT}
    (await wait(() => document.querySelector('#tab-security:not([hidden])'), 'security tab')).click();
    for (const pane of ['connections', 'ports']) {
      (await wait(() => document.querySelector('#pane-' + pane + ':not([hidden])'), pane + ' pane')).click();
      await wait(() => document.querySelector('#' + pane + '-view:not([hidden]) .refresh:not([disabled])'), pane + ' list');
    }
    return true;`);
  if (opened.err) throw new Error(opened.err);

  const listening = await driver.invoke("module_call", { id: "network.ports", method: "list" });
  const open = await driver.invoke("module_call", { id: "network.connections", method: "list" });
  const count = (reply) => (Array.isArray(reply.ok) ? reply.ok : reply.ok?.rows ?? []).length;
  const times = { ports: [], tulnp: [], connections: [], tunap: [] };
  let lines = {};
  // The first rounds warm both sides; they are not counted.
  for (let i = -3; i < rounds; i++) {
    const keep = i >= 0;
    for (const [pane, flags, ssKey] of [["ports", "-tulnp", "tulnp"], ["connections", "-tunap", "tunap"]]) {
      const opened = await driver.run(`${PAGE_WAIT}
        document.querySelector('#pane-${pane}').click();
        await wait(() => document.querySelector('#${pane}-view:not([hidden]) .refresh:not([disabled])'), '${pane} list');
        return true;`);
      if (opened.err) throw new Error(opened.err);
      const r = await driver.run(PANE, [pane]);
      if (r.err) throw new Error(r.err);
      const [ssTime, ssLines] = await ss(flags);
      lines[ssKey] = ssLines;
      if (keep) {
        times[pane].push(r.ok);
        times[ssKey].push(ssTime);
      }
    }
  }
  console.log(`${line.trim().split(" ")[1]} sockets held; ${rounds} rounds`);
  console.log(`ports: ${count(listening)} listening rows; ss -tulnp: ${lines.tulnp} lines`);
  show("ports pane (Refresh to drawn)", times.ports);
  show("ss -tulnp", times.tulnp);
  console.log(`connections: ${count(open)} rows; ss -tunap: ${lines.tunap} lines`);
  show("connections pane (Refresh to drawn)", times.connections);
  show("ss -tunap", times.tunap);
} finally {
  await driver.quit();
  holder.kill("SIGKILL");
}
