// An X server of its own with two monitors side by side, for the tests and
// measurements that need more than one: Xvfb has a single RandR output per
// screen (monitors made with `xrandr --setmonitor` have none behind them, so
// GTK leaves them out), and GTK 3 reads no Xinerama. Xorg's dummy driver
// has real virtual outputs: DUMMY0 and DUMMY1, each 1280x1024, the first
// the primary.
import { execFileSync } from "./sync_child.mjs";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { startXServer } from "./x_server.mjs";

export const XORG = process.env.TIDEWELL_XORG || "/usr/lib/xorg/Xorg";
const DUMMY = "/usr/lib/xorg/modules/drivers/dummy_drv.so";
export const MONITOR = { width: 1280, height: 1024 };

const CONFIG = `Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoAddGPU" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 65536
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
  Modeline "1280x1024" 108.00 1280 1328 1440 1688 1024 1025 1028 1066 +hsync +vsync
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 2560 1024
    Modes "1280x1024"
  EndSubSection
EndSection
`;

// Why two monitors cannot be had here, or null when they can.
export function twoMonitorsMissing() {
  if (!existsSync(XORG)) return `${XORG} is missing (scripts/setup.sh installs xserver-xorg-core)`;
  if (!existsSync(DUMMY)) return `${DUMMY} is missing (scripts/setup.sh installs xserver-xorg-video-dummy)`;
  return null;
}

// Starts the server and turns the second monitor on. Resolves to
// { display: ":N", stop() }; `stop` ends the server and removes its files.
export async function startTwoMonitors() {
  const missing = twoMonitorsMissing();
  if (missing) throw new Error(missing);
  const { display, stop } = await startXServer(
    XORG,
    (work) => ["-config", join(work, "xorg.conf"), "-configdir", work, "-logfile", join(work, "xorg.log"),
      "-nolisten", "tcp", "-noreset", "-novtswitch", "-sharevts"],
    { "xorg.conf": CONFIG },
  );
  const env = { ...process.env, DISPLAY: display };
  const mode = `${MONITOR.width}x${MONITOR.height}`;
  try {
    execFileSync("xrandr", ["--addmode", "DUMMY1", mode], { env });
    execFileSync("xrandr", ["--output", "DUMMY1", "--mode", mode, "--right-of", "DUMMY0"], { env });
    // The driver settles an output's state on a full probe only; until one
    // has run, clients that read the current state (GTK does) still see a
    // single monitor.
    execFileSync("xrandr", ["--query"], { env });
  } catch (e) {
    await stop();
    throw e;
  }
  return { display, stop };
}
