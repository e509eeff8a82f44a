// A small WebDriver client for the end-to-end tests: starts WebKitWebDriver,
// which starts the real application binary under automation, and runs
// scripts in the application's main page.
import { spawn } from "node:child_process";
import { readFileSync, readdirSync, rmSync } from "node:fs";

function childPids(pid) {
  const out = [];
  try {
    for (const task of readdirSync(`/proc/${pid}/task`)) {
      const text = readFileSync(`/proc/${pid}/task/${task}/children`, "utf8").trim();
      if (text) out.push(...text.split(/\s+/).map(Number));
    }
  } catch {
    // the driver has already gone
  }
  return out;
}

function signal(pid, name) {
  try {
    process.kill(pid, name);
  } catch {
    // already gone
  }
}
import { createServer } from "node:net";
import { setTimeout as sleep } from "node:timers/promises";

const DRIVER = process.env.TIDEWELL_WEBDRIVER || "/usr/bin/WebKitWebDriver";
// Under the five minutes fetch waits for an answer.
const SCRIPT_MS = 120000;
// What a script waits in the page at most: well short of WebDriver's limit
// for the script, so that the script's own account of what it saw comes back.
const PAGE_WAIT_MS = SCRIPT_MS - 20000;

// For scripts run in the page (Driver.run): `await wait(find)` calls find()
// every 50 ms until it gives something, which it returns. After PAGE_WAIT_MS
// it gives up: with `what`, by throwing "no <what>"; else by returning null.
export const PAGE_WAIT = `const wait = async (find, what) => {
  const end = Date.now() + ${PAGE_WAIT_MS};
  for (;;) {
    const found = find();
    if (found) return found;
    if (Date.now() > end) {
      if (what) throw new Error("no " + what);
      return null;
    }
    await new Promise((r) => setTimeout(r, 50));
  }
};`;

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.on("error", reject);
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

// The processes whose environment gives `home` as HOME, this one aside: the
// app, the web engine's processes and any helper started for that home.
function processesOf(home) {
  const found = [];
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name) || Number(name) === process.pid) continue;
    try {
      const env = readFileSync(`/proc/${name}/environ`, "utf8").split("\0");
      if (env.includes(`HOME=${home}`) && running(Number(name))) found.push(Number(name));
    } catch {
      // gone already, or not ours to read
    }
  }
  return found;
}

// Alive and not yet a zombie: a zombie writes nothing more.
function running(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2)[0] !== "Z";
  } catch {
    return false;
  }
}

// Removes a home folder a test made for the app. Whatever still runs for
// that home is ended first, and the removal waits until it has gone: the web
// engine's processes leave a moment after the app, and the search helper's
// background index rebuild outlives the app, as it should; any of them could
// still be writing into the folder while it is removed. A search still
// running may start a rebuild as it is ended, so the look is taken again
// until it finds nothing.
export async function removeHome(home) {
  for (let round = 0; ; round++) {
    const pids = processesOf(home);
    if (pids.length === 0) break;
    if (round === 5) throw new Error(`processes of ${home} keep running: ${pids.join(" ")}`);
    for (const pid of pids) signal(pid, "SIGTERM");
    const gone = async (ms) => {
      for (const end = Date.now() + ms; Date.now() < end; await sleep(50)) if (!pids.some(running)) return true;
      return !pids.some(running);
    };
    if (await gone(30000)) continue;
    for (const pid of pids.filter(running)) signal(pid, "SIGKILL");
    if (!(await gone(30000))) throw new Error(`processes of ${home} did not end: ${pids.filter(running).join(" ")}`);
  }
  rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
}

// The limits here are backstops for a step that never comes, not measures:
// a busy machine may take long over any step.
// Polls `check` until it gives a truthy value, which it returns; fails after
// `ms` naming `what` (a text, or a function that tells the state seen last).
export async function until(check, what, ms = 60000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${typeof what === "function" ? what() : what}`);
    await sleep(20);
  }
}

export class Driver {
  // `env`: the environment of the driver and so of the application it
  // starts (another DISPLAY or HOME); this process's own by default.
  // `onStderr`, when given, sees the standard error of the driver and of the
  // application it starts, chunk by chunk; it is still shown as before.
  static async start({ env = process.env, onStderr } = {}) {
    const port = await freePort();
    const proc = spawn(DRIVER, [`--port=${port}`, "--host=127.0.0.1"], {
      stdio: ["ignore", "inherit", onStderr ? "pipe" : "inherit"],
      env,
    });
    if (onStderr) {
      proc.stderr.on("data", (chunk) => {
        process.stderr.write(chunk);
        onStderr(chunk.toString("utf8"));
      });
    }
    const d = new Driver(port, proc);
    const until = Date.now() + 60000;
    for (;;) {
      try {
        const status = await d.request("GET", "/status");
        if (status.ready) return d;
      } catch {
        // not listening yet
      }
      if (proc.exitCode !== null) throw new Error(`WebKitWebDriver exited with ${proc.exitCode}`);
      if (Date.now() > until) throw new Error("WebKitWebDriver did not start");
      await sleep(100);
    }
  }

  constructor(port, proc) {
    this.base = `http://127.0.0.1:${port}`;
    this.proc = proc;
    this.session = null;
  }

  async request(method, path, body) {
    const res = await fetch(this.base + path, {
      method,
      headers: body === undefined ? {} : { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await res.json();
    if (!res.ok) {
      const v = json.value || {};
      throw new Error(`${method} ${path}: ${res.status} ${v.error || ""}: ${v.message || JSON.stringify(json)}`);
    }
    return json.value;
  }

  // Starts the application with the given arguments and waits until its
  // main page has the bridge. Scripts that wait in the page give up with
  // their own account of what they saw; WebDriver's limit for a script (30
  // seconds by default) is set well above those waits, so that it never cuts
  // one short on a busy machine.
  async launch(binary, args = []) {
    const value = await this.request("POST", "/session", {
      capabilities: {
        alwaysMatch: { "webkitgtk:browserOptions": { binary, args }, timeouts: { script: SCRIPT_MS } },
      },
    });
    this.session = value.sessionId;
    const until = Date.now() + 60000;
    for (;;) {
      try {
        const ready = await this.execute(
          "return document.readyState === 'complete' && !!window.__tidewell && location.href",
        );
        if (ready) return ready;
      } catch {
        // the page is still loading
      }
      if (Date.now() > until) throw new Error("the application's main page did not load");
      await sleep(100);
    }
  }

  execute(script, args = []) {
    return this.request("POST", `/session/${this.session}/execute/sync`, { script, args });
  }

  // Calls a command through the page's bridge: {ok: value} or {err: reason}.
  invoke(command, args = {}) {
    return this.request("POST", `/session/${this.session}/execute/async`, {
      script:
        "const [command, args, done] = arguments;" +
        "window.__tidewell.invoke(command, args).then((ok) => done({ ok }), (err) => done({ err }));",
      args: [command, args],
    });
  }

  // Runs an async function body in the page; `args` arrive as `args`.
  run(body, args = []) {
    return this.request("POST", `/session/${this.session}/execute/async`, {
      script: `const done = arguments[arguments.length - 1]; const args = [...arguments].slice(0, -1);
        (async () => { ${body} })().then((v) => done({ ok: v }), (e) => done({ err: String(e) }));`,
      args,
    });
  }

  // Searches the home folder through the search module and waits for the
  // results of that search (they may come before its reply names its id):
  // {ok: results payload} or {err: reason}.
  searchHome(query) {
    return this.run(
      `
      const [query] = args;
      return await new Promise((resolve, reject) => {
        let id = null;
        const seen = [];
        const done = (payload) => { stop(); clearTimeout(timer); resolve(payload); };
        const stop = window.__tidewell.listen("module-event", (e) => {
          if (e.module !== "search.files" || e.name !== "results") return;
          if (id === null) seen.push(e.payload);
          else if (e.payload.id === id) done(e.payload);
        });
        const timer = setTimeout(() => { stop(); reject(new Error("no results")); }, ${PAGE_WAIT_MS});
        window.__tidewell
          .invoke("module_call", { id: "search.files", method: "search", args: { query, scope: "home" } })
          .then((reply) => {
            id = reply.id;
            const early = seen.find((p) => p.id === id);
            if (early) done(early);
          }, (err) => { stop(); clearTimeout(timer); reject(err); });
      });`,
      [query],
    );
  }

  // The application's webviews that automation can drive, and which one the
  // scripts run in: each window's page is a browsing context of its own.
  windowHandles() {
    return this.request("GET", `/session/${this.session}/window/handles`);
  }

  switchToWindow(handle) {
    return this.request("POST", `/session/${this.session}/window`, { handle });
  }

  // Loads the current page again and waits until it has started up again:
  // the old document is marked, so that its being ready is not taken for the
  // new one's; while the page loads, scripts may fail to reach it.
  async reload() {
    await this.execute("window.__reloading = true;");
    await this.request("POST", `/session/${this.session}/refresh`, {});
    await until(async () => {
      try {
        return await this.execute(
          "return !window.__reloading && document.readyState === 'complete' && document.body?.dataset.ready === 'true'",
        );
      } catch {
        return false;
      }
    }, "the page to load again", 60000);
  }

  // The first element that matches the CSS selector, as WebDriver names it.
  async findElement(selector) {
    const found = await this.request("POST", `/session/${this.session}/element`, { using: "css selector", value: selector });
    return Object.values(found)[0];
  }

  // Types `text` into the element as keys the user presses.
  sendKeys(element, text) {
    return this.request("POST", `/session/${this.session}/element/${element}/value`, { text });
  }

  // Presses and lets go of one key (a WebDriver key value such as "\uE00C",
  // Escape) in the current browsing context.
  pressKey(value) {
    return this.request("POST", `/session/${this.session}/actions`, {
      actions: [{ type: "key", id: "keyboard", actions: [{ type: "keyDown", value }, { type: "keyUp", value }] }],
    });
  }

  // The window as the user sees it, as PNG bytes.
  async screenshot() {
    return Buffer.from(await this.request("GET", `/session/${this.session}/screenshot`), "base64");
  }

  async quit() {
    if (this.session) {
      try {
        await this.request("DELETE", `/session/${this.session}`);
      } catch {
        // the application may already have gone
      }
      this.session = null;
    }
    // The application is the driver's child. If it did not leave with the
    // session it would keep the test's output pipes open, so end it here.
    const apps = childPids(this.proc.pid);
    for (const pid of apps) signal(pid, "SIGTERM");
    for (let i = 0; i < 50 && apps.some(running); i++) await new Promise((r) => setTimeout(r, 100));
    for (const pid of apps) if (running(pid)) signal(pid, "SIGKILL");
    this.proc.kill("SIGTERM");
    await new Promise((resolve) => (this.proc.exitCode !== null ? resolve() : this.proc.once("exit", resolve)));
  }
}
