// Ports seen from the real application: a listener on 127.0.0.1 is local,
// one on all interfaces is exposed, and the page can end its process.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { resolve } from "node:path";
import { once } from "node:events";
import { Driver, PAGE_WAIT } from "./driver.mjs";

const binary = resolve(process.env.TIDEWELL_BINARY || "build/tidewell");
let driver;
let child;

// A process of ours listening on a loopback port and on every interface; it
// prints both ports once it listens.
const LISTENER = `
const net = require("node:net");
const a = net.createServer().listen(0, "127.0.0.1", () => {
  const b = net.createServer().listen(0, "0.0.0.0", () => {
    console.log(JSON.stringify([a.address().port, b.address().port]));
  });
});`;

before(async () => {
  assert.ok(existsSync(binary), `no application binary at ${binary}; build it first`);
  driver = await Driver.start();
  await driver.launch(binary, []);
  // A first start waits in the first-run dialog; finish it and load again.
  const finished = await driver.invoke("finish_onboarding", { mode: "companion" });
  assert.ok(!finished.err, JSON.stringify(finished));
  await driver.reload();
});

after(async () => {
  if (child && child.exitCode === null && child.signalCode === null) child.kill("SIGKILL");
  if (driver) await driver.quit();
});

test("a loopback listener is local, one on all interfaces is exposed, and the page ends it", async () => {
  child = spawn(process.execPath, ["-e", LISTENER], { stdio: ["ignore", "pipe", "inherit"] });
  const [line] = await once(child.stdout, "data");
  const [local, open] = JSON.parse(String(line));

  const listed = await driver.invoke("module_call", { id: "network.ports", method: "list" });
  const rows = listed.ok.filter((r) => r.pid === child.pid);
  const row = (p) => rows.find((r) => r.port === p);
  assert.equal(row(local)?.address, "127.0.0.1", JSON.stringify(rows));
  assert.equal(row(local).exposed, false);
  assert.equal(row(open)?.address, "*");
  assert.equal(row(open).exposed, true);
  assert.equal(row(open).mine, true);
  assert.ok(row(open).info.started > 0);

  const exited = once(child, "exit");
  const ended = await driver.run(`
    ${PAGE_WAIT}
    (await wait(() => document.querySelector('#tab-security:not([hidden])'), 'security tab')).click();
    (await wait(() => document.querySelector('#pane-ports:not([hidden])'), 'ports pane')).click();
    (await wait(() => document.querySelector('.port-row[data-pid="${child.pid}"] .end-link'), 'End for the listener')).click();
    (await wait(() => document.querySelector('.confirm-dialog .btn.danger'), 'confirmation')).click();
    const toast = await wait(() => document.querySelector('.toast'), 'toast');
    return { text: toast.textContent, error: toast.classList.contains('error') };`);
  assert.equal(ended.ok?.error, false, JSON.stringify(ended));
  assert.match(ended.ok.text, /ended/);
  const [, signal] = await exited;
  assert.equal(signal, "SIGTERM");
});
