// Round trip of app_info from the main page through the bridge, measured in
// the page. Prints the median and the 95th percentile in milliseconds.
import { resolve } from "node:path";
import { Driver } from "../app/e2e/driver.mjs";

const binary = resolve(process.argv[2] || "build/tidewell");
const rounds = Number(process.argv[3] || 500);
const driver = await Driver.start();
try {
  await driver.launch(binary, []);
  const r = await driver.run(
    `const n = args[0]; const times = [];
     for (let i = 0; i < 20; i++) await window.__tidewell.invoke("app_info", {});
     for (let i = 0; i < n; i++) { const t = performance.now(); await window.__tidewell.invoke("app_info", {});
       times.push(performance.now() - t); }
     times.sort((a, b) => a - b);
     return { median: times[Math.floor(n / 2)], p95: times[Math.floor(n * 0.95)] };`,
    [rounds],
  );
  if (r.err) throw new Error(r.err);
  console.log(`ipc app_info round trip: median ${r.ok.median.toFixed(3)} ms, p95 ${r.ok.p95.toFixed(3)} ms (${rounds} calls)`);
} finally {
  await driver.quit();
}
