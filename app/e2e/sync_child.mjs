// The synchronous child calls of the end-to-end tests, as node's own but
// with a time limit. A synchronous call holds the test file's event loop:
// a tool that hangs in one (xdotool or xprop on an X server that stopped
// answering) kept its case from ever ending, and e2e.sh's limit for the
// whole file then stopped it without naming the case. Past the limit the
// tool is killed and the call throws, naming the tool, so its own case
// fails. A call that sets its own `timeout` keeps it.
import * as childProcess from "node:child_process";

// Ample for these tools on a machine kept busy by scripts/stress.sh, and
// far inside e2e.sh's limit for a whole file.
const limitMs = 30000;

function limited(options) {
  // SIGKILL: a tool stuck in a call to the X server may never see a TERM.
  return { timeout: limitMs, killSignal: "SIGKILL", ...options };
}

function overran(file, args, options) {
  const error = new Error(`${[file, ...args].join(" ")} did not end within ${options.timeout / 1000} s`);
  error.code = "ETIMEDOUT";
  return error;
}

export function execFileSync(file, args = [], options = {}) {
  const o = limited(options);
  try {
    return childProcess.execFileSync(file, args, o);
  } catch (e) {
    throw e.code === "ETIMEDOUT" ? overran(file, args, o) : e;
  }
}

// Throws once the limit is past (node's own answers as if the tool had
// ended, with no output, which callers would read as "nothing found").
export function spawnSync(file, args = [], options = {}) {
  const o = limited(options);
  const r = childProcess.spawnSync(file, args, o);
  if (r.error?.code === "ETIMEDOUT") throw overran(file, args, o);
  return r;
}
