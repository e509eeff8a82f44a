// An X server of the test's own, for what the shared display cannot show:
// a screen of another size (Xvfb cannot grow past the size it started
// with), or more than one monitor (two_monitors.mjs). `stop` ends it and
// removes its files.
import { spawn } from "node:child_process";
import { closeSync, existsSync, mkdtempSync, openSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

// Starts `program` with the arguments that `args` gives for the server's
// work folder, where `files` (name to text) are written first, and waits
// for its display. Resolves to { display: ":N", stop() }.
export async function startXServer(program, args, files = {}) {
  const work = mkdtempSync(join(tmpdir(), "tidewell-x-"));
  for (const [name, text] of Object.entries(files)) writeFileSync(join(work, name), text);
  // What the server says on standard error, which tells why it stopped.
  const logFile = join(work, "server.log");
  const displayFile = join(work, "display");
  const out = openSync(displayFile, "w");
  const err = openSync(logFile, "w");
  const server = spawn(program, ["-displayfd", "3", ...args(work)], { stdio: ["ignore", "ignore", err, out] });
  closeSync(out);
  closeSync(err);
  const stop = async () => {
    if (server.exitCode === null && server.signalCode === null) {
      server.kill("SIGTERM");
      await new Promise((resolve) => server.once("exit", resolve));
    }
    rmSync(work, { recursive: true, force: true });
  };
  const log = () => (existsSync(logFile) ? readFileSync(logFile, "utf8").slice(-2000) : "");
  // The server writes its display number once it takes clients; a busy
  // machine may keep it a good while.
  let display = "";
  for (const end = Date.now() + 60000; !display && Date.now() < end; ) {
    if (server.exitCode !== null || server.signalCode !== null) {
      const text = log();
      await stop();
      throw new Error(`${program} did not start:\n${text}`);
    }
    display = readFileSync(displayFile, "utf8").trim();
    if (!display) await sleep(50);
  }
  if (!display) {
    await stop();
    throw new Error(`${program} gave no display`);
  }
  return { display: `:${display}`, stop };
}

// One screen of `width` × `height` pixels, one monitor, under Xvfb.
export const startScreen = (width, height) =>
  startXServer("Xvfb", () => ["-screen", "0", `${width}x${height}x24`, "-nolisten", "tcp", "-noreset"]);
