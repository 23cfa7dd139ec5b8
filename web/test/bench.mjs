// Times the WebAssembly trace in headless Chromium next to the native command line, per image.
//
//   node bench.mjs [--runs N] [IMAGE ...]
//
// Default images: examples/sample.png and, when ../shared/corpus is there, clip_head.png. The
// page's figure is the trace alone (limn::trace in the worker, pixels already decoded); the
// command line's is its whole run (decoding the file, tracing, writing the SVG), so the native
// figure is an upper bound of its trace. Prints a table; the first WebAssembly run of each image
// is shown apart (it includes the engine compiling the module to its optimised tier), and the
// command line runs pinned to one core (the worker has one thread) and on all cores.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

import { ROOT, WEB, dropFile, findChromium, launch, serve, waitForTraces } from "./support.mjs";

const args = process.argv.slice(2);
let runs = 5;
const images = [];
for (let i = 0; i < args.length; ++i) {
  if (args[i] === "--runs") runs = Math.max(1, Number(args[++i]) || 1);
  else images.push(path.resolve(args[i]));
}
if (images.length === 0) {
  images.push(path.join(ROOT, "examples", "sample.png"));
  const clip = path.join(ROOT, "..", "shared", "corpus", "clip_head.png");
  if (fs.existsSync(clip)) images.push(clip);
}

const CLI = process.env.LIMN_CLI || path.join(ROOT, "build", "limn");
const chromium = findChromium();
if (!chromium) {
  console.log("SKIP: no Chromium found (install Debian's chromium or set LIMN_CHROMIUM)");
  process.exit(0);
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

// The command line's run times; |oneCore| pins it to one processor (taskset), as the page's
// worker runs on one thread.
function nativeTimes(image, oneCore) {
  const out = path.join(os.tmpdir(), `limn-bench-${process.pid}.svg`);
  const times = [];
  for (let i = 0; i < runs; ++i) {
    const t = process.hrtime.bigint();
    if (oneCore) execFileSync("taskset", ["-c", "0", CLI, image, "-o", out, "-q"], { stdio: "ignore" });
    else execFileSync(CLI, [image, "-o", out, "-q"], { stdio: "ignore" });
    times.push(Number(process.hrtime.bigint() - t) / 1e6);
  }
  fs.rmSync(out, { force: true });
  return times;
}

let taskset = true;
try {
  execFileSync("taskset", ["-c", "0", "true"], { stdio: "ignore" });
} catch {
  taskset = false;
}

const server = await serve(WEB);
const puppeteer = (await import("puppeteer-core")).default;
const chrome = await launch(puppeteer, chromium);
const rows = [];
try {
  const page = await chrome.browser.newPage();
  await page.goto(server.url);
  await page.waitForFunction(() => document.body.dataset.state === "ready", { timeout: 30000 });
  let done = 0;
  for (const image of images) {
    const bytes = fs.readFileSync(image);
    const times = [];
    let figures = null;
    for (let i = 0; i <= runs; ++i) {
      await dropFile(page, bytes, path.basename(image));
      await waitForTraces(page, ++done, 600000);
      const f = await page.evaluate(() => ({
        ms: Number(/trace ([\d.]+) ms/.exec(document.getElementById("fig-time").title)[1]),
        size: document.getElementById("fig-image").textContent,
        regions: document.getElementById("fig-regions").textContent,
      }));
      times.push(f.ms);
      figures = f;
    }
    const one = taskset ? nativeTimes(image, true) : null;
    const all = nativeTimes(image, false);
    rows.push({
      image: path.basename(image), size: figures.size, regions: figures.regions,
      first: times[0], wasm: times.slice(1),
      one, all,
    });
  }
} finally {
  await chrome.close();
  await server.close();
}

const pad = (s, n) => String(s).padStart(n);
const ms = (x) => (x === null ? "-" : x.toFixed(0) + " ms");
const min = (xs) => Math.min(...xs);
console.log(`${"image".padEnd(24)} ${pad("pixels", 10)} ${pad("regions", 8)} | ${pad("wasm 1st", 8)} ` +
            `${pad("wasm min", 8)} ${pad("median", 8)} | ${pad("1 core min", 10)} ${pad("median", 8)} | ` +
            `${pad("all cores", 9)} | ${pad("wasm/1 core", 11)}`);
for (const r of rows) {
  const oneMin = r.one ? min(r.one) : null;
  console.log(`${r.image.padEnd(24)} ${pad(r.size.replace(" × ", "x"), 10)} ${pad(r.regions, 8)} | ` +
              `${pad(ms(r.first), 8)} ${pad(ms(min(r.wasm)), 8)} ${pad(ms(median(r.wasm)), 8)} | ` +
              `${pad(ms(oneMin), 10)} ${pad(ms(r.one ? median(r.one) : null), 8)} | ` +
              `${pad(ms(median(r.all)), 9)} | ${pad(oneMin ? (min(r.wasm) / oneMin).toFixed(2) : "-", 11)}`);
}
console.log(`(${runs} runs each. wasm: the trace in the page's worker, one thread; "1st" includes ` +
            "the engine compiling the module to its optimised tier. Native: the whole command " +
            "line run, decoding and SVG writing included, pinned to one core or on all cores.)");
