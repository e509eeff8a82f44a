// The preview window's first paint of a 1 MB text file, measured on the real
// binary (a report, not a test): from `peek_open` sent through the bridge to
// the text block on the preview page with a frame drawn after it. Cold is the
// first opening of a run, which builds the window and loads its page; warm is
// an opening of the kept window, hidden by peek_close since. Then a 200-page,
// 20 MB PDF: `peek_open` to its first page drawn (the picture the shell
// renders, loaded, and a frame after it), in the kept window.
//
// Two clocks: "polled" is measured here, from the command sent to a WebDriver
// poll that finds the text block and sees a frame after it (a few ms of
// WebDriver round trips in it), for cold and warm alike; "in page" is, for
// warm openings only, the main page's clock at the command to the preview
// page's clock after the frame that follows the text (the page is watched
// before the opening, which a cold opening has no page for yet).
//
// Needs an X display and a session bus; bench/peek_bench.sh gives it both.
//   node bench/peek_bench.mjs [RUNS] [WARM_PER_RUN]
import { randomBytes } from "node:crypto";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { performance } from "node:perf_hooks";
import { Driver } from "../app/e2e/driver.mjs";
import { binary, checkDesktop, pageHandle, startOpenbox, stopAll, until, windowsOf } from "../app/e2e/desktop.mjs";

const runs = Number(process.argv[2] || 5);
const warmPerRun = Number(process.argv[3] || 5);
const TEXT_LIMIT = 262144;  // what the page reads of a text file
const stem = `peekbench${randomBytes(4).toString("hex")}`;
const name = `${stem}-big.txt`;
const line = "The quick brown fox jumps over the lazy dog, 0123456789 times over.\n";
const body = line.repeat(Math.ceil((1 << 20) / line.length)).slice(0, 1 << 20);

// A PDF of `pages` pages, each showing a picture of its own (`pictureBytes`
// bytes of grey noise, stored uncompressed), so that the file is big and
// every page has something to draw.
function makePdf(pages, pictureBytes) {
  const side = Math.floor(Math.sqrt(pictureBytes));
  const parts = [Buffer.from("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n", "latin1")];
  const offsets = [];
  let at = parts[0].length;
  const add = (...chunks) => {
    offsets.push(at);
    for (const c of chunks) {
      const b = typeof c === "string" ? Buffer.from(c, "latin1") : c;
      parts.push(b);
      at += b.length;
    }
  };
  const kids = Array.from({ length: pages }, (_, i) => `${3 + 3 * i} 0 R`).join(" ");
  add("1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n");
  add(`2 0 obj\n<< /Type /Pages /Count ${pages} /Kids [${kids}] >>\nendobj\n`);
  for (let i = 0; i < pages; i++) {
    const page = 3 + 3 * i;
    const draw = `q 500 0 0 500 56 146 cm /Im0 Do Q`;
    add(`${page} 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] ` +
      `/Resources << /XObject << /Im0 ${page + 2} 0 R >> >> /Contents ${page + 1} 0 R >>\nendobj\n`);
    add(`${page + 1} 0 obj\n<< /Length ${draw.length} >>\nstream\n${draw}\nendstream\nendobj\n`);
    add(`${page + 2} 0 obj\n<< /Type /XObject /Subtype /Image /Width ${side} /Height ${side} ` +
      `/ColorSpace /DeviceGray /BitsPerComponent 8 /Length ${side * side} >>\nstream\n`, randomBytes(side * side),
      "\nendstream\nendobj\n");
  }
  const xref = at;
  const rows = offsets.map((o) => `${String(o).padStart(10, "0")} 00000 n \n`).join("");
  parts.push(Buffer.from(`xref\n0 ${offsets.length + 1}\n0000000000 65535 f \n${rows}` +
    `trailer\n<< /Size ${offsets.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`, "latin1"));
  return Buffer.concat(parts);
}
const pdfName = `${stem}-pages.pdf`;
const pdfBody = makePdf(200, 100000);

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.floor((s.length - 1) / 2)] : NaN;
};
const fmt = (xs) => `${median(xs).toFixed(1)} ms  [all: ${[...xs].sort((a, b) => a - b).map((v) => v.toFixed(1)).join(" ")}]`;

// Searches the home folder for the file so that the application counts it as
// shown to the user, which an opening needs.
async function showInSearch(driver, file = name) {
  const got = await driver.searchHome(stem);
  if (got.err || got.ok.error) throw new Error(`search failed: ${JSON.stringify(got)}`);
  const hit = got.ok.hits.find((h) => h.name === file);
  if (!hit) throw new Error(`the search did not list ${file}: ${JSON.stringify(got.ok.hits)}`);
  return hit.path;
}

// Polls the preview page (the current browsing context) until `shown` (the
// body of a function of the page) answers true and a frame has been drawn
// after it.
const paintedWhen = (shown, what) => (driver) =>
  until(
    () =>
      driver.request("POST", `/session/${driver.session}/execute/async`, {
        script: `const done = arguments[0];
          if (!(() => { ${shown} })()) done(false);
          else requestAnimationFrame(() => setTimeout(() => done(true), 0));`,
        args: [],
      }),
    what,
    20000,
  );
// The text block holds the file's first 256 KiB.
const painted = paintedWhen(
  `const pre = document.querySelector('#body pre.pk-text');
   return pre !== null && pre.textContent.length === ${TEXT_LIMIT};`,
  "the text painted",
);
// The PDF's first page's picture has loaded.
const pdfPainted = paintedWhen(
  `const img = document.querySelector('#body img.pk-pdf-page');
   return img !== null && img.complete && img.naturalWidth > 0;`,
  "the PDF's first page painted",
);

// `known`: the preview page's handle once a run has one, so a warm opening
// does not go looking for it.
async function openAndTime(driver, path, mainHandle, known = null, shown = painted) {
  const t0 = performance.now();
  const opened = await driver.invoke("peek_open", { path, caller: "main" });
  if (opened.err) throw new Error(`peek_open failed: ${JSON.stringify(opened.err)}`);
  const handle = known ?? (await until(() => pageHandle(driver, "peek.html"), "the preview page"));
  await driver.switchToWindow(handle);
  await shown(driver);
  const ms = performance.now() - t0;
  await driver.switchToWindow(mainHandle);
  return { ms, handle };
}

async function closePeek(driver, handle, mainHandle) {
  await driver.invoke("peek_close");
  await until(() => windowsOf("peek").length === 0, "the preview hidden");
  await driver.switchToWindow(handle);
  await until(() => driver.execute("return document.getElementById('body').childElementCount === 0"), "the page emptied");
  await driver.switchToWindow(mainHandle);
}

// One warm opening timed by the pages' own clocks: the preview page is
// watched for the text block before the main page sends the command.
async function inPageWarm(driver, path, handle, mainHandle) {
  await driver.switchToWindow(handle);
  await driver.execute(`
    window.__benchPaint = null;
    const body = document.getElementById('body');
    const seen = new MutationObserver(() => {
      const pre = body.querySelector('pre.pk-text');
      if (!pre) return;
      seen.disconnect();
      requestAnimationFrame(() => setTimeout(() => { window.__benchPaint = performance.timeOrigin + performance.now(); }, 0));
    });
    seen.observe(body, { childList: true, subtree: true });`);
  await driver.switchToWindow(mainHandle);
  const sent = await driver.run(
    `const t = performance.timeOrigin + performance.now();
     await window.__tidewell.invoke("peek_open", { path: args[0], caller: "main" });
     return t;`,
    [path],
  );
  if (sent.err) throw new Error(`peek_open failed: ${sent.err}`);
  await driver.switchToWindow(handle);
  const paintedAt = await until(() => driver.execute("return window.__benchPaint"), "the in-page paint", 20000);
  await driver.switchToWindow(mainHandle);
  return paintedAt - sent.ok;
}

checkDesktop(["tw_x11_probe"]);
await startOpenbox();
const cold = [];
const warm = [];
const warmInPage = [];
const pdf = [];
const ownHome = process.env.HOME;
try {
  for (let run = 0; run < runs; run++) {
    const home = mkdtempSync(join(tmpdir(), "tidewell-peek-bench-"));
    mkdirSync(join(home, "Documents"), { recursive: true });
    writeFileSync(join(home, "Documents", name), body);
    writeFileSync(join(home, "Documents", pdfName), pdfBody);
    process.env.HOME = home;
    const driver = await Driver.start();
    try {
      await driver.launch(binary, []);
      const mainHandle = await driver.request("GET", `/session/${driver.session}/window`);
      const path = await showInSearch(driver);
      const first = await openAndTime(driver, path, mainHandle);
      cold.push(first.ms);
      await closePeek(driver, first.handle, mainHandle);
      for (let i = 0; i < warmPerRun; i++) {
        warm.push((await openAndTime(driver, path, mainHandle, first.handle)).ms);
        await closePeek(driver, first.handle, mainHandle);
        warmInPage.push(await inPageWarm(driver, path, first.handle, mainHandle));
        await closePeek(driver, first.handle, mainHandle);
      }
      const pdfPath = await showInSearch(driver, pdfName);
      for (let i = 0; i < warmPerRun; i++) {
        pdf.push((await openAndTime(driver, pdfPath, mainHandle, first.handle, pdfPainted)).ms);
        await closePeek(driver, first.handle, mainHandle);
      }
    } finally {
      await driver.quit();
      process.env.HOME = ownHome;
      rmSync(home, { recursive: true, force: true });
    }
  }
} finally {
  await stopAll();
}

console.log(`1 MB text file, peek_open to the text's first paint, cold, polled (median of ${cold.length}): ${fmt(cold)}`);
console.log(`1 MB text file, peek_open to the text's first paint, warm, polled (median of ${warm.length}): ${fmt(warm)}`);
console.log(`1 MB text file, peek_open to the text's first paint, warm, in page (median of ${warmInPage.length}): ${fmt(warmInPage)}`);
console.log(`${(pdfBody.length / 1e6).toFixed(1)} MB, 200-page PDF, peek_open to its first page painted, warm, polled (median of ${pdf.length}): ${fmt(pdf)}`);
