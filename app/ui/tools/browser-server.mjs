// One headless browser for every file of a page-test run: prints the address
// that harness.mjs connects to (TW_BROWSER_WS) on its first line, then serves
// until it is stopped, or until the runner that started it is gone.

import { chromium } from 'playwright-core';
import { LAUNCH_OPTIONS } from '../test/harness.mjs';

const server = await chromium.launchServer(LAUNCH_OPTIONS);
const parent = process.ppid;
const stop = async () => {
  await server.close().catch(() => {});
  process.exit(0);
};
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
// A runner killed outright cannot stop us; its child then has a new parent.
setInterval(() => {
  if (process.ppid !== parent) stop();
}, 2000).unref();
process.stdout.write(`${server.wsEndpoint()}\n`);
