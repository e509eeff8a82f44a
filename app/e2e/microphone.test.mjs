// Recording from a microphone, seen from the real application: a PulseAudio
// server of the test's own with a silent source, and parecord recording from
// it, show as a microphone session in the status and in the pane. Skipped
// where no PulseAudio can run.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { spawnSync } from "./sync_child.mjs";
import { existsSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { once } from "node:events";
import { Driver, PAGE_WAIT, until, removeHome } from "./driver.mjs";

const binary = resolve(process.env.TIDEWELL_BINARY || "build/tidewell");
const tools = ["/usr/bin/pulseaudio", "/usr/bin/parecord", "/usr/bin/pactl"];
const skip = tools.every(existsSync) ? false : "PulseAudio is not installed";

let dir;
let server;
let driver;
let recorder;


before(async () => {
  if (skip) return;
  dir = mkdtempSync(join(tmpdir(), "tidewell-pulse-"));
  // The app's pactl finds this server through the environment it inherits.
  Object.assign(process.env, {
    PULSE_SERVER: `unix:${dir}/native`,
    PULSE_RUNTIME_PATH: join(dir, "runtime"),
    PULSE_STATE_PATH: join(dir, "state"),
  });
  server = spawn(
    "/usr/bin/pulseaudio",
    ["-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
      "--load=module-null-source source_name=twmic",
      `--load=module-native-protocol-unix auth-anonymous=1 socket=${dir}/native`],
    { stdio: "ignore", env: { ...process.env, HOME: dir } },
  );
  await until(() => spawnSync("/usr/bin/pactl", ["info"], { stdio: "ignore" }).status === 0, "the sound server");
  driver = await Driver.start();
  await driver.launch(binary, []);
  const finished = await driver.invoke("finish_onboarding", { mode: "companion" });
  assert.ok(!finished.err, JSON.stringify(finished));
  await driver.reload();
});

after(async () => {
  recorder?.kill("SIGKILL");
  if (driver) await driver.quit();
  if (server) {
    server.kill("SIGTERM");
    await once(server, "exit").catch(() => {});
  }
  if (dir) await removeHome(dir);
});

const status = async () => (await driver.invoke("module_call", { id: "privacy.camera_mic", method: "status" })).ok;

test("a recording shows as a microphone session, in the status and in the pane", { skip }, async () => {
  const idle = await status();
  assert.ok(idle.devices.some((d) => d.kind === "microphone" && d.name === "Null Input"), JSON.stringify(idle));
  assert.equal(idle.now.microphone, null);

  recorder = spawn("/usr/bin/parecord", ["--device=twmic", "/dev/null"], { stdio: "ignore" });
  const open = await until(async () => (await status()).now.microphone, "the microphone session");
  // Root and system accounts count as the system.
  assert.deepEqual(open.apps, [{ name: "parecord", system: process.getuid() < 1000 }]);

  const shown = await driver.run(`
    ${PAGE_WAIT}
    (await wait(() => document.querySelector('#tab-security:not([hidden])'), 'security tab')).click();
    (await wait(() => document.querySelector('#pane-avmonitor:not([hidden])'), 'camera and microphone pane')).click();
    return (await wait(() => document.querySelector('.av-card[data-kind="microphone"].in-use'), 'microphone card in use')).textContent;`);
  assert.match(shown.ok ?? "", /parecord/, JSON.stringify(shown));

  recorder.kill("SIGTERM");
  await once(recorder, "exit");
  const after = await until(async () => {
    const s = await status();
    return s.now.microphone === null && s.history.length > 0 ? s : null;
  }, "the session to close");
  assert.equal(after.history[0].kind, "microphone");
  assert.equal(after.history[0].apps[0].name, "parecord");
  assert.ok(after.history[0].ended >= after.history[0].started);
});
