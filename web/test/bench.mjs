// Times the WebAssembly trace in headless Chromium next to the native command line, per image.
//
//   node bench.mjs [--runs N] [IMAGE ...]
//
// Default images: examples/sample.png and, when ../shared/corpus is there, clip_head.png. The
// page's figure is the trace alone (limn::trace in the worker, pixels already decoded); the
// command line's is its whole run (decoding the file, tracing, writing the SVG), so the native
// figure is an upper bound of its trace. Prints a table; the first WebAssembly run of each image
// is shown apart (it includes the engine's compiling of the module to its optimised tier).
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

function nativeMs(image) {
  const out = path.join(os.tmpdir(), `limn-bench-${process.pid}.svg`);
  const times = [];
  for (let i = 0; i < runs; ++i) {
    const t = process.hrtime.bigint();
    execFileSync(CLI, [image, "-o", out, "-q"], { stdio: "ignore" });
    times.push(Number(process.hrtime.bigint() - t) / 1e6);
  }
  fs.rmSync(out, { force: true });
  return median(times);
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
    rows.push({
      image: path.basename(image), size: figures.size, regions: figures.regions,
      first: times[0], wasm: median(times.slice(1)), native: nativeMs(image),
    });
  }
} finally {
  await chrome.close();
  await server.close();
}

const pad = (s, n) => String(s).padStart(n);
console.log(`${"image".padEnd(16)} ${pad("pixels", 11)} ${pad("regions", 8)} ` +
            `${pad("wasm first", 11)} ${pad("wasm", 9)} ${pad("native CLI", 11)} ${pad("ratio", 6)}`);
for (const r of rows) {
  console.log(`${r.image.padEnd(16)} ${pad(r.size.replace(" × ", "x"), 11)} ${pad(r.regions, 8)} ` +
              `${pad(r.first.toFixed(0) + " ms", 11)} ${pad(r.wasm.toFixed(0) + " ms", 9)} ` +
              `${pad(r.native.toFixed(0) + " ms", 11)} ${pad((r.wasm / r.native).toFixed(2), 6)}`);
}
console.log(`(median of ${runs} runs; wasm: the trace in the page's worker; native: the whole ` +
            "command line run, decode and SVG writing included)");
