// The page in a real browser: Debian's Chromium, headless, driven by puppeteer-core, on the page
// served from 127.0.0.1. The sample is dropped on the page, the SVG it offers for download is
// compared with the command line's for the same options, a control is moved (a new trace), the
// output form is switched (no new trace), a damaged file is fed (an error, and the page goes on
// working), a long trace is cancelled, and a screenshot goes to the CI log folder.
//
//   cd web/test && npm ci && node --test
//
// Needs web/limn.js + limn.wasm (scripts/build-wasm.sh) and the command line (build/limn, or
// LIMN_CLI). Skipped, saying so, where no Chromium is installed.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import zlib from "node:zlib";

import { ROOT, WEB, cliHelp, dropFile, findChromium, launch, serve, waitForTraces } from "./support.mjs";

const CLI = process.env.LIMN_CLI || path.join(ROOT, "build", "limn");
const LOGS = process.env.LIMN_CI_LOGS || path.join(ROOT, "ci-logs");
const SAMPLE = path.join(ROOT, "examples", "sample.png");
const chromium = findChromium();

if (!chromium)
  console.log("SKIP browser test: no Chromium found (install Debian's chromium, or set " +
              "LIMN_CHROMIUM to a Chrome or Chromium binary)");

// The page's <path> elements as [fill, d] pairs, and the document's size attributes.
function svgShape(text) {
  const head = /<svg\b[^>]*>/.exec(text);
  assert.ok(head, "an <svg> element");
  const attr = (tag, name) => {
    const m = new RegExp(`\\s${name}="([^"]*)"`).exec(tag);
    return m ? m[1] : null;
  };
  const paths = [...text.matchAll(/<path\b[^>]*>/g)].map((m) => [attr(m[0], "fill"), attr(m[0], "d")]);
  return {
    width: attr(head[0], "width"), height: attr(head[0], "height"),
    viewBox: attr(head[0], "viewBox"), paths,
  };
}

// The command line's SVG of |input| with the page's options.
let cliRuns = 0;
// The command line's document of |input| with the page's options |o|, in the format of |ext|:
// its path.
function cliDocument(input, o, workDir, ext) {
  const help = cliHelp(CLI);
  const out = path.join(workDir, `cli-${++cliRuns}.${ext}`);
  const args = [input, "-o", out, "-q", "-t", String(o.tolerance), "-c", String(o.curveTolerance),
                "-m", String(o.minLength), "--geometry", "exact", "--speckle", String(o.speckle),
                "--svg-mode", o.cutout ? "cutout" : "stacked",
                "--alpha-threshold", String(o.alphaThreshold)];
  if (o.colors > 0) args.push("--colors", String(o.colors));
  if (o.threshold >= 0) args.push("--threshold", String(o.threshold));
  if (o.groupColors) args.push("--group-colors");
  if (o.fit !== "auto") args.push("--fit", o.fit);
  assert.ok(/--speckle\b/.test(help) && /--colors\b/.test(help), "the command line has the page's options");
  execFileSync(CLI, args, { stdio: ["ignore", "ignore", "inherit"] });
  return out;
}

function cliSvg(input, o, workDir) {
  return fs.readFileSync(cliDocument(input, o, workDir, "svg"), "utf8");
}

// The drawing of a one-page PDF: its content stream, inflated where it is deflated.
function pageDrawing(pdf) {
  const start = pdf.indexOf("stream\n") + "stream\n".length;
  const body = pdf.subarray(start, pdf.lastIndexOf("\nendstream"));
  return (pdf.includes("/FlateDecode") ? zlib.inflateSync(body) : body).toString("latin1");
}

// The command line's SVG of |input| with these arguments.
function cliSvgArgs(input, args, workDir) {
  const out = path.join(workDir, `cli-${++cliRuns}.svg`);
  execFileSync(CLI, [input, "-o", out, "-q", ...args], { stdio: ["ignore", "ignore", "inherit"] });
  return fs.readFileSync(out, "utf8");
}

async function waitForFile(file, timeout = 20000) {
  const end = Date.now() + timeout;
  while (Date.now() < end) {
    if (fs.existsSync(file) && !fs.existsSync(file + ".crdownload")) {
      const size = fs.statSync(file).size;
      await new Promise((r) => setTimeout(r, 100));
      if (size > 0 && fs.statSync(file).size === size) return fs.readFileSync(file, "utf8");
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`no download ${path.basename(file)} within ${timeout} ms`);
}

describe("the page in Chromium", { skip: chromium ? false : "no Chromium found" }, () => {
  let server, chrome, page, downloads, work;
  const requests = [];
  const pageErrors = [];
  let downloadCount = 0;

  // Clicks a download control and returns the file's text, saved under a fresh folder so that
  // every download has its own name.
  async function download(selector, name) {
    const dir = path.join(downloads, String(++downloadCount));
    fs.mkdirSync(dir, { recursive: true });
    const cdp = await page.createCDPSession();
    await cdp.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: dir });
    await page.click(selector);
    const text = await waitForFile(path.join(dir, name));
    await cdp.detach();
    return text;
  }

  // The page's settings, as the command line takes them.
  async function optionValues() {
    return page.evaluate(() => {
      const $ = (id) => document.getElementById(id);
      const bw = $("bw").checked;
      const colors = Number($("colors").value);
      return {
        tolerance: Number($("tolerance").value),
        curveTolerance: Number($("curve-tolerance").value),
        minLength: Number($("options").dataset.minLength),
        speckle: Number($("speckle").value),
        colors: bw || colors < 2 ? 0 : colors,
        threshold: bw ? Number($("threshold").value) : -1,
        alphaThreshold: $("transparency").checked ? 128 : 0,
        cutout: document.querySelector('input[name="mode"]:checked').value === "cutout",
        groupColors: $("group-colors").checked,
        fit: $("fit").value,
      };
    });
  }

  const traces = () => page.evaluate(() => Number(document.body.dataset.traces));

  before(async () => {
    assert.ok(fs.existsSync(path.join(WEB, "limn.wasm")),
              "web/limn.wasm is missing: run scripts/build-wasm.sh first");
    assert.ok(fs.existsSync(CLI), `the command line ${CLI} is missing: build the project first`);
    fs.mkdirSync(LOGS, { recursive: true });
    work = fs.mkdtempSync(path.join(os.tmpdir(), "limn-web-test-"));
    downloads = path.join(work, "downloads");
    server = await serve(WEB);
    const puppeteer = (await import("puppeteer-core")).default;
    chrome = await launch(puppeteer, chromium);
    page = await chrome.browser.newPage();
    page.on("request", (r) => requests.push(r.url()));
    page.on("pageerror", (e) => pageErrors.push(String(e)));
    page.on("console", (m) => {
      if (m.type() === "error") console.log("page console:", m.text());
    });
    await page.goto(server.url, { waitUntil: "load" });
    await page.waitForFunction(() => document.body.dataset.state === "ready", { timeout: 30000 });
  });

  after(async () => {
    if (chrome) await chrome.close();
    if (server) await server.close();
    if (work) fs.rmSync(work, { recursive: true, force: true });
  });

  test("the dropped sample is traced, with progress, into the command line's SVG", async () => {
    await page.evaluate(() => {
      window.progressSeen = [];
      const bar = document.getElementById("progress");
      new MutationObserver(() => window.progressSeen.push(Number(bar.value)))
        .observe(bar, { attributes: true, attributeFilter: ["value"] });
    });
    await dropFile(page, fs.readFileSync(SAMPLE), "sample.png");
    await waitForTraces(page, 1);

    const seen = await page.evaluate(() => window.progressSeen);
    assert.ok(seen.some((v) => v > 0 && v < 1), `progress between 0 and 1 shown (saw ${seen.length} updates)`);

    const figures = await page.evaluate(() => ({
      image: document.getElementById("fig-image").textContent,
      regions: document.getElementById("fig-regions").textContent,
      segments: document.getElementById("fig-segments").textContent,
      size: document.getElementById("fig-size").textContent,
      time: document.getElementById("fig-time").textContent,
    }));
    assert.equal(figures.image, "194 × 269");
    assert.match(figures.regions, /^[1-9][\d,]*$/);
    assert.match(figures.segments, /^[1-9][\d,]*$/);
    assert.match(figures.size, /KB|MB|B$/);
    assert.match(figures.time, /ms|s$/);

    const offered = await download("#download-svg", "sample.svg");
    const expected = cliSvg(SAMPLE, await optionValues(), work);
    const a = svgShape(offered), b = svgShape(expected);
    assert.ok(a.paths.length > 100, `a real trace (${a.paths.length} paths)`);
    assert.deepEqual(a, b, "the page's SVG has the command line's size and paths");
    assert.equal(offered, expected, "and is the command line's document, byte for byte");
    // Every region is painted (the stacked form may add underlays beneath holes).
    assert.ok(a.paths.length >= Number(figures.regions.replace(/,/g, "")));

    await page.evaluate(() => window.scrollTo(0, 0));
    await page.screenshot({ path: path.join(LOGS, "web-page.png"), fullPage: true });
  });

  test("moving a control traces again with the new setting", async () => {
    const before = await traces();
    const first = await download("#download-svg", "sample.svg");
    await page.focus("#tolerance");
    for (let i = 0; i < 5; ++i) await page.keyboard.press("ArrowRight");
    await page.waitForFunction(() => document.getElementById("tolerance-value").textContent === "10");
    await page.waitForFunction((n) => Number(document.body.dataset.traces) > n &&
                               document.body.dataset.state === "done", { timeout: 60000 }, before);
    const options = await optionValues();
    assert.equal(options.tolerance, 10);
    const again = await download("#download-svg", "sample.svg");
    assert.notEqual(again, first, "a different trace");
    assert.deepEqual(svgShape(again), svgShape(cliSvg(SAMPLE, options, work)),
                     "the same paths as the command line at tolerance 10");
  });

  test("a preset sets the controls, and the trace is the command line's with them", async () => {
    const before = await traces();
    await page.select("#preset", "lineart");
    await page.waitForFunction((n) => Number(document.body.dataset.traces) > n &&
                               document.body.dataset.state === "done", { timeout: 60000 }, before);
    const options = await optionValues();
    assert.ok(options.colors >= 2, "the preset reduces the colours");
    const svg = await download("#download-svg", "sample.svg");
    const shape = svgShape(svg);
    assert.ok(new Set(shape.paths.map((p) => p[0])).size <= options.colors,
              `at most ${options.colors} colours`);
    assert.deepEqual(shape, svgShape(cliSvgArgs(SAMPLE, ["--preset", "lineart"], work)),
                     "the command line's paths with --preset lineart");
    assert.deepEqual(shape, svgShape(cliSvg(SAMPLE, options, work)),
                     "and with the controls' values given one by one");

    const bwBefore = await traces();
    await page.select("#preset", "bw");
    await page.waitForFunction((n) => Number(document.body.dataset.traces) > n &&
                               document.body.dataset.state === "done", { timeout: 60000 }, bwBefore);
    const bw = svgShape(await download("#download-svg", "sample.svg"));
    assert.deepEqual([...new Set(bw.paths.map((p) => p[0]))].sort(), ["#000000", "#ffffff"]);
    assert.deepEqual(bw, svgShape(cliSvgArgs(SAMPLE, ["--preset", "bw"], work)));

    const back = await traces();
    await page.select("#preset", "clipart");
    await page.waitForFunction((n) => Number(document.body.dataset.traces) > n &&
                               document.body.dataset.state === "done", { timeout: 60000 }, back);
  });

  test("the SVG forms and the other formats, as on the command line", async () => {
    const before = await traces();
    // The forms are those of exact regions; a build that traces pixel-centre outlines offers
    // one form and says so.
    const formsOn = await page.$eval('input[name="mode"][value="cutout"]', (e) => !e.disabled);
    if (formsOn) {
      // Cut-out paths take shared boundaries (the automatic curve fit): a new trace.
      await page.click('input[name="mode"][value="cutout"]');
      await page.waitForFunction(() => document.getElementById("mode-hint").textContent.startsWith("Cut-out"));
      await page.waitForFunction((n) => Number(document.body.dataset.traces) > n &&
                                 document.body.dataset.state === "done", { timeout: 60000 }, before);
      const cutTraces = await traces();
      const cut = await download("#download-svg", "sample.svg");
      assert.ok(cut.includes('fill-rule="evenodd"'), "cut-out paths");
      assert.deepEqual(svgShape(cut), svgShape(cliSvg(SAMPLE, await optionValues(), work)));

      const cutHref = await page.$eval("#download-svg", (a) => a.href);
      await page.click("#group-colors");
      await page.waitForFunction((old) => document.getElementById("download-svg").href !== old,
                                 { timeout: 20000 }, cutHref);
      const grouped = await download("#download-svg", "sample.svg");
      assert.match(grouped, /<g fill="#[0-9a-f]{6}">/);
      assert.equal(grouped, cliSvg(SAMPLE, await optionValues(), work),
                   "the command line's document, byte for byte");
      await page.click("#group-colors");
      assert.equal(await traces(), cutTraces, "no new trace for colour groups");

      // A curve fit chosen by hand holds for both forms.
      await page.select("#fit", "shared");
      await page.click('input[name="mode"][value="stacked"]');
      await page.waitForFunction(() => document.getElementById("mode-hint").textContent.startsWith("Stacked"));
      await new Promise((r) => setTimeout(r, 300));
      assert.equal(await traces(), cutTraces, "the same shared fit: no new trace");
      const sharedStacked = await download("#download-svg", "sample.svg");
      assert.equal(sharedStacked, cliSvg(SAMPLE, await optionValues(), work));
      const fitTraces = await traces();
      await page.select("#fit", "auto");
      await page.waitForFunction((n) => Number(document.body.dataset.traces) > n &&
                                 document.body.dataset.state === "done", { timeout: 60000 }, fitTraces);
    } else {
      assert.match(await page.$eval("#mode-hint", (e) => e.textContent), /one SVG form/);
    }

    const formatsBefore = await traces();
    const json = JSON.parse(await download("#download-json", "sample.json"));
    assert.equal(json.width, 194);
    assert.equal(json.height, 269);
    assert.ok(json.tree && Array.isArray(json.tree.holes), "the record tree");
    const geo = JSON.parse(await download("#download-geojson", "sample.geojson"));
    assert.equal(geo.type, "FeatureCollection");
    assert.ok(geo.features.length > 10 && geo.features[0].geometry.type === "Polygon");
    const dxf = await download("#download-dxf", "sample.dxf");
    assert.match(dxf, /^\s*0\r?\nSECTION/);
    assert.match(dxf, /LWPOLYLINE|POLYLINE/);
    assert.match(dxf.trimEnd(), /EOF$/);
    // The pages: the command line's EPS byte for byte, and the drawing of its PDF (which the
    // page writes without deflating it).
    const options = await optionValues();
    const eps = await download("#download-eps", "sample.eps");
    assert.equal(eps, fs.readFileSync(cliDocument(SAMPLE, options, work, "eps"), "latin1"));
    const pdf = Buffer.from(await download("#download-pdf", "sample.pdf"), "latin1");
    assert.match(pdf.toString("latin1"), /^%PDF-1\.5\n/);
    assert.ok(!pdf.includes("/FlateDecode"), "an ASCII page");
    const drawing = pageDrawing(pdf);
    assert.match(drawing, / rg\n/);
    assert.equal(drawing, pageDrawing(fs.readFileSync(cliDocument(SAMPLE, options, work, "pdf"))));
    assert.equal(await traces(), formatsBefore, "no new trace for another format");
  });

  test("a damaged file or a refused image shows an error and the page keeps working", async () => {
    const png = fs.readFileSync(SAMPLE);
    const damaged = path.join(work, "damaged.png");
    fs.writeFileSync(damaged, png.subarray(0, 900));  // the header and a cut-off first chunk
    const input = await page.$("#file");
    await input.uploadFile(damaged);
    await page.waitForFunction(() => !document.getElementById("error").hidden, { timeout: 20000 });
    const message = await page.$eval("#error", (e) => e.textContent);
    assert.match(message, /damaged\.png/);
    assert.match(message, /could not be read/);
    // The last trace is still shown and offered.
    assert.equal(await page.$eval("#fig-image", (e) => e.textContent), "194 × 269");
    assert.ok(await page.$eval("#download-svg", (a) => !a.classList.contains("disabled")));

    const before = await traces();
    await page.focus("#tolerance");
    await page.keyboard.press("ArrowRight");
    await page.waitForFunction((n) => Number(document.body.dataset.traces) > n &&
                               document.body.dataset.state === "done", { timeout: 60000 }, before);
    assert.ok(await page.$eval("#error", (e) => e.hidden), "the error is gone after a good trace");

    await dropFile(page, Buffer.from("not an image at all"), "notes.png");
    await page.waitForFunction(() => !document.getElementById("error").hidden);

    // An image the browser reads but the library refuses: its message, through the worker.
    const tiny = await page.evaluate(async () => {
      const c = document.createElement("canvas");
      c.width = 2;
      c.height = 2;
      const blob = await new Promise((r) => c.toBlob(r, "image/png"));
      return btoa(String.fromCharCode(...new Uint8Array(await blob.arrayBuffer())));
    });
    await dropFile(page, Buffer.from(tiny, "base64"), "tiny.png");
    await page.waitForFunction(() => document.getElementById("error").textContent.startsWith("tiny.png:"));
    assert.match(await page.$eval("#error", (e) => e.textContent), /too small to trace/);

    await dropFile(page, png, "sample.png");
    await waitForTraces(page, before + 2);
    assert.ok(await page.$eval("#error", (e) => e.hidden));
  });

  test("transparent areas stay transparent, as on the command line", async () => {
    // A red ring with a clear hole on a clear ground (opacity 0 or 255 only).
    const ring = await page.evaluate(async () => {
      const c = document.createElement("canvas");
      c.width = 80;
      c.height = 60;
      const ctx = c.getContext("2d");
      const img = ctx.createImageData(c.width, c.height);
      for (let y = 0, i = 0; y < c.height; ++y) {
        for (let x = 0; x < c.width; ++x, i += 4) {
          const d = Math.hypot(x - 40, y - 30);
          if (d < 25 && d > 10) img.data.set([200, 30, 30, 255], i);
        }
      }
      ctx.putImageData(img, 0, 0);
      const blob = await new Promise((r) => c.toBlob(r, "image/png"));
      return btoa(String.fromCharCode(...new Uint8Array(await blob.arrayBuffer())));
    });
    const file = path.join(work, "ring.png");
    fs.writeFileSync(file, Buffer.from(ring, "base64"));
    const before = await traces();
    await dropFile(page, fs.readFileSync(file), "ring.png");
    await waitForTraces(page, before + 1);
    const svg = await download("#download-svg", "ring.svg");
    assert.ok(!svg.includes("<rect"), "no background");
    assert.ok(svg.includes("evenodd"), "cut out");
    const shape = svgShape(svg);
    assert.deepEqual(shape.paths.map((p) => p[0]), ["#c81e1e"], "the ring alone");
    assert.match(await page.$eval("#mode-hint", (e) => e.textContent), /transparent areas/);
    // The page's settings (stacked), which the command line too writes cut out here.
    assert.deepEqual(shape, svgShape(cliSvg(file, await optionValues(), work)));
  });

  test("a long trace is cancelled and the next one runs", async () => {
    // Smooth colour waves: thousands of regions, seconds of tracing.
    const big = await page.evaluate(async () => {
      const c = document.createElement("canvas");
      c.width = 1200;
      c.height = 800;
      const ctx = c.getContext("2d");
      const img = ctx.createImageData(c.width, c.height);
      for (let y = 0, i = 0; y < c.height; ++y) {
        for (let x = 0; x < c.width; ++x, i += 4) {
          img.data[i] = 127 + 100 * Math.sin(x / 37 + y / 53);
          img.data[i + 1] = 127 + 100 * Math.sin(x / 23 - y / 41);
          img.data[i + 2] = 127 + 100 * Math.sin((x + y) / 61);
          img.data[i + 3] = 255;
        }
      }
      ctx.putImageData(img, 0, 0);
      const blob = await new Promise((r) => c.toBlob(r, "image/png"));
      const bytes = new Uint8Array(await blob.arrayBuffer());
      let s = "";
      for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      return btoa(s);
    });
    const before = await traces();
    await dropFile(page, Buffer.from(big, "base64"), "waves.png");
    await page.waitForFunction(() => document.body.dataset.state === "tracing" &&
                               Number(document.getElementById("progress").value) > 0, { timeout: 20000 });
    await page.click("#cancel");
    await page.waitForFunction(() => document.body.dataset.state === "cancelled", { timeout: 5000 });
    assert.equal(await traces(), before, "the cancelled trace never finished");

    await dropFile(page, fs.readFileSync(SAMPLE), "sample.png");
    await waitForTraces(page, before + 1);
    await page.click("#tab-split");
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.screenshot({ path: path.join(LOGS, "web-page-split.png"), fullPage: true });
    await page.click("#tab-side");
  });

  test("the page loads nothing from anywhere else and raises no script error", () => {
    const foreign = requests.filter((u) => !u.startsWith(server.url) && !u.startsWith("blob:") &&
                                           !u.startsWith("data:"));
    assert.deepEqual(foreign, []);
    assert.deepEqual(pageErrors, []);
  });
});
