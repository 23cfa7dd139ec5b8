// The page: reads the image with the browser's own decoder, hands its RGBA pixels to the
// tracing worker (worker.js), shows the source and the SVG, and offers the downloads.
//
// The worker traces one image at a time. A new trace while one is running (a control moved,
// another file dropped) and the Cancel button end the worker and start a fresh one: a
// WebAssembly trace cannot be interrupted from outside, and a new worker starts in a few
// milliseconds from the module compiled once here.
//
// For tests and scripts, <body> carries data-state ("starting", "ready", "tracing", "done",
// "error", "cancelled") and data-traces (the number of traces finished so far).
"use strict";

const $ = (id) => document.getElementById(id);

// Larger images would need more memory than a browser tab should take; the command line
// traces them.
const MAX_PIXELS = 30_000_000;

const STAGES = {
  trace: { label: "Tracing regions", from: 0, to: 0.6 },
  regions: { label: "Building regions", from: 0.6, to: 0.8 },
  curves: { label: "Fitting curves", from: 0.8, to: 1 },
};

// Writers beyond the SVG, as the worker names them: file extension and media type.
const FORMAT_INFO = {
  json: { label: "JSON", ext: ".json", type: "application/json" },
  dxf: { label: "DXF", ext: ".dxf", type: "application/dxf" },
  geojson: { label: "GeoJSON", ext: ".geojson", type: "application/geo+json" },
  pdf: { label: "PDF", ext: ".pdf", type: "application/pdf", form: true },
  eps: { label: "EPS", ext: ".eps", type: "application/postscript", form: true },
};

const state = {
  module: null,        // Promise of the compiled limn.wasm
  worker: null,
  ready: false,
  startFailures: 0,    // workers in a row that failed before they were ready
  formats: ["svg"],
  speckleTouched: false,
  presets: [],
  // minLength is set by the preset (the page has no control of its own for it) and kept on the
  // form as data-min-length.
  image: null,         // {name, base, width, height, pixels, url}
  nextId: 1,
  running: null,       // id of the trace the worker is running
  wantTrace: false,    // a trace is waiting for the worker to be ready
  hasResult: false,    // the worker holds the result of the latest finished trace
  svgUrl: null,
  traces: 0,
  writes: new Map(),   // id -> {resolve, reject} of pending writes
};

// ---- page state and messages ----

function setState(name) {
  document.body.dataset.state = name;
}

function setStatus(text) {
  $("status").textContent = text;
}

function showError(text) {
  const el = $("error");
  el.textContent = text;
  el.hidden = false;
}

function hideError() {
  $("error").hidden = true;
  $("error").textContent = "";
}

function sentence(text) {
  const t = String(text || "").trim();
  if (!t) return "";
  return period(t[0].toUpperCase() + t.slice(1));
}

function period(text) {
  const t = String(text || "").trim();
  return /[.!?]$/.test(t) ? t : t + ".";
}

function formatBytes(n) {
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KB`;
  return `${(n / 1024 / 1024).toFixed(2)} MB`;
}

function formatMs(ms) {
  return ms < 1000 ? `${Math.round(ms)} ms` : `${(ms / 1000).toFixed(2)} s`;
}

// ---- the worker ----

function compileModule() {
  state.module = (async () => {
    if (WebAssembly.compileStreaming) {
      try {
        return await WebAssembly.compileStreaming(fetch("limn.wasm"));
      } catch (e) {
        // Served without the application/wasm type, or not there: try the plain way, which
        // tells which.
      }
    }
    const response = await fetch("limn.wasm");
    if (!response.ok) throw new Error(`limn.wasm: HTTP ${response.status}`);
    return WebAssembly.compile(await response.arrayBuffer());
  })();
}

async function startWorker() {
  state.ready = false;
  let module;
  try {
    module = await state.module;
  } catch (e) {
    setState("error");
    setStatus("The tracer could not be loaded.");
    showError("Could not load limn.wasm (" + (e.message || e) + "). Build it with " +
              "scripts/build-wasm.sh and serve this folder over HTTP.");
    return;
  }
  const worker = new Worker("worker.js");
  state.worker = worker;
  worker.onmessage = (event) => onWorkerMessage(worker, event.data);
  worker.onerror = (event) => {
    event.preventDefault();
    if (worker === state.worker) workerFailed(event.message || "the tracer stopped");
  };
  worker.postMessage({ type: "init", module });
}

function stopWorker() {
  if (state.worker) state.worker.terminate();
  state.worker = null;
  state.ready = false;
  state.running = null;
  state.hasResult = false;
  for (const pending of state.writes.values()) pending.reject(new Error("the tracer was restarted"));
  state.writes.clear();
}

function restartWorker() {
  stopWorker();
  startWorker();
}

function workerFailed(message) {
  const wasReady = state.ready;
  const wasTracing = state.running !== null;
  stopWorker();
  $("cancel").disabled = true;
  setState("error");
  showError(sentence("The tracer failed: " + message) +
            (wasTracing ? " The image may be too large for the browser; the command line traces it." : ""));
  setStatus("Ready for another image or other options.");
  state.startFailures = wasReady ? 0 : state.startFailures + 1;
  if (state.startFailures < 2) startWorker();
  else setStatus("The tracer could not be started in this browser.");
}

function onWorkerMessage(worker, msg) {
  if (worker !== state.worker) return;  // a message of a worker that was ended
  switch (msg.type) {
    case "ready":
      state.ready = true;
      state.startFailures = 0;
      $("version").textContent = `limn ${msg.version}, WebAssembly`;
      if (!state.speckleTouched && Number.isInteger(msg.defaultSpeckle)) {
        $("speckle").value = String(msg.defaultSpeckle);
        showValue("speckle");
      }
      setFormats(msg.formats || ["svg"]);
      setPresets(msg.presets || []);
      if (state.wantTrace) runTrace();
      else if (document.body.dataset.state === "starting") {
        setState("ready");
        setStatus("Ready: drop an image.");
      }
      break;
    case "progress":
      if (msg.id === state.running) showProgress(msg.stage, msg.fraction);
      break;
    case "traced":
      if (msg.id === state.running) traced(msg);
      break;
    case "written": {
      const pending = state.writes.get(msg.id);
      if (pending) {
        state.writes.delete(msg.id);
        if (msg.text === null) pending.reject(new Error("out of memory while writing"));
        else pending.resolve(msg.text);
      }
      break;
    }
    case "fatal":
      workerFailed(msg.message);
      break;
  }
}

function setFormats(formats) {
  state.formats = formats;
  const box = $("more-downloads");
  box.textContent = "";
  for (const name of formats) {
    if (name === "svg") continue;
    const info = FORMAT_INFO[name] || { label: name.toUpperCase(), ext: "." + name, type: "text/plain" };
    const button = document.createElement("button");
    button.type = "button";
    button.id = "download-" + name;
    button.textContent = info.label;
    button.title = "Download the " + info.label;
    button.disabled = !state.hasResult;
    button.addEventListener("click", () => downloadFormat(name, info));
    box.appendChild(button);
  }
}

// ---- options ----

// The command line's presets, as the worker lists them; the first is the default.
function setPresets(presets) {
  const select = $("preset");
  const chosen = select.value;
  state.presets = presets;
  select.textContent = "";
  for (const p of presets) {
    const option = document.createElement("option");
    option.value = p.name;
    option.textContent = p.name;
    option.title = p.description;
    select.appendChild(option);
  }
  if (presets.some((p) => p.name === chosen)) select.value = chosen;
  showPresetHint();
}

function showPresetHint() {
  const p = state.presets.find((q) => q.name === $("preset").value);
  $("preset-hint").textContent = p ? p.description[0].toUpperCase() + p.description.slice(1) + "." : "";
}

// Sets the controls to the preset's options.
function applyPreset(name) {
  const p = state.presets.find((q) => q.name === name);
  if (!p) return;
  $("tolerance").value = String(p.tolerance);
  $("curve-tolerance").value = String(p.curveTolerance);
  $("colors").value = String(p.colors > 0 ? p.colors : 1);
  $("bw").checked = p.threshold >= 0;
  if (p.threshold >= 0) $("threshold").value = String(p.threshold);
  $("options").dataset.minLength = String(p.minLength);
  for (const id of ["tolerance", "curve-tolerance", "colors", "threshold"]) showValue(id);
  colourModeChanged();
  showPresetHint();
}

// Black and white and a colour count exclude each other, as on the command line.
function colourModeChanged() {
  const bw = $("bw").checked;
  $("threshold").disabled = !bw;
  $("colors").disabled = bw;
}

// The curve fit a trace for the current output takes: the choice, or for "auto" shared
// boundaries for cut-out paths (which must neither overlap nor leave gaps) and smooth rings for
// stacked ones, as the command line chooses. 0 smooth, 1 shared.
function currentFit() {
  const choice = $("fit").value;
  if (choice === "auto") return currentOutput().cutout ? 1 : 0;
  return choice === "shared" ? 1 : 0;
}

function currentOptions() {
  const colors = Number($("colors").value);
  return {
    tolerance: Number($("tolerance").value),
    minLength: Number($("options").dataset.minLength),
    speckle: Number($("speckle").value),
    curveTolerance: Number($("curve-tolerance").value),
    geometry: 0,
    fit: currentFit(),
    colors: $("bw").checked || colors < 2 ? 0 : colors,
    threshold: $("bw").checked ? Number($("threshold").value) : -1,
    alphaThreshold: $("transparency").checked ? 128 : 0,
  };
}

function currentOutput() {
  return {
    cutout: document.querySelector('input[name="mode"]:checked').value === "cutout",
    groupColors: $("group-colors").checked,
  };
}

function showValue(id) {
  $(id + "-value").textContent = id === "colors" && Number($(id).value) < 2 ? "all" : $(id).value;
}

// ---- tracing ----

function requestTrace() {
  if (!state.image) return;
  state.wantTrace = true;
  if (state.running !== null) restartWorker();  // drop the trace of the old settings
  else if (state.ready) runTrace();
}

function runTrace() {
  state.wantTrace = false;
  const img = state.image;
  const id = state.nextId++;
  state.running = id;
  state.hasResult = false;
  state.resultFit = currentFit();
  const pixels = img.pixels.slice().buffer;
  state.worker.postMessage(
    { type: "trace", id, width: img.width, height: img.height, pixels,
      options: currentOptions(), output: currentOutput() },
    [pixels]);
  setState("tracing");
  $("cancel").disabled = false;
  showProgress("trace", 0);
  enableDownloads(false);
}

function showProgress(stage, fraction) {
  const s = STAGES[stage] || { label: stage, from: 0, to: 1 };
  const f = Math.min(Math.max(fraction || 0, 0), 1);
  $("progress").value = s.from + (s.to - s.from) * f;
  setStatus(`${s.label}… ${Math.round(f * 100)} %`);
}

function traced(msg) {
  state.running = null;
  $("cancel").disabled = true;
  $("progress").value = msg.status === 0 ? 1 : 0;
  if (msg.status !== 0) {
    state.hasResult = false;
    setState("error");
    showError(`${state.image.name}: ${period(msg.message || "the trace failed")}`);
    setStatus(msg.status === 2 ? "Choose another image." : "Try other options.");
    return;
  }
  state.hasResult = true;
  hideError();
  setFormsAvailable(msg.geometry === "exact", msg.transparent);
  showSvg(msg.svg);
  $("fig-regions").textContent = msg.regions.toLocaleString("en");
  $("fig-segments").textContent = msg.segments.toLocaleString("en");
  $("fig-time").textContent = formatMs(msg.traceMs);
  $("fig-time").title = `trace ${msg.traceMs.toFixed(1)} ms (${stageTimes(msg.stages, msg.traceMs)}), ` +
                        `SVG written in ${msg.writeMs.toFixed(1)} ms`;
  state.traces += 1;
  document.body.dataset.traces = String(state.traces);
  setStatus(`Traced in ${formatMs(msg.traceMs)}.`);
  setState("done");
}

// The SVG forms and colour groups are those of exact regions; a result of pixel-centre
// outlines has one form only.
// With transparent areas the SVG is always cut out: a stacked region would paint over them.
function setFormsAvailable(exact, transparent) {
  for (const input of document.querySelectorAll('input[name="mode"]')) input.disabled = !exact || transparent;
  $("group-colors").disabled = !exact;
  $("fit").disabled = !exact;
  $("svg-options").classList.toggle("unavailable", !exact || transparent);
  if (!exact) $("mode-hint").textContent = "This trace has pixel-centre outlines, which have one SVG form.";
  else if (transparent) $("mode-hint").textContent = "The image has transparent areas: the SVG is cut out, so that nothing paints over them.";
  else showModeHint();
}

function showModeHint() {
  $("mode-hint").textContent = currentOutput().cutout
    ? "Cut-out: each region one path with its holes cut out; no two paths overlap."
    : "Stacked: regions painted over the regions that hold them.";
}

// "trace 120 ms, regions 30 ms, curves 50 ms" from the times the stages began.
function stageTimes(starts, total) {
  const list = Object.entries(starts || {}).sort((a, b) => a[1] - b[1]);
  return list.map(([name, at], i) => {
    const end = i + 1 < list.length ? list[i + 1][1] : total;
    return `${name} ${Math.round(end - at)} ms`;
  }).join(", ");
}

function showSvg(text) {
  if (state.svgUrl) URL.revokeObjectURL(state.svgUrl);
  state.svgUrl = URL.createObjectURL(new Blob([text], { type: "image/svg+xml" }));
  $("result").src = state.svgUrl;
  $("split-result").src = state.svgUrl;
  $("fig-size").textContent = formatBytes(new TextEncoder().encode(text).length);
  const a = $("download-svg");
  a.href = state.svgUrl;
  a.download = state.image.base + ".svg";
  enableDownloads(true);
}

function enableDownloads(on) {
  const a = $("download-svg");
  a.classList.toggle("disabled", !on);
  a.setAttribute("aria-disabled", on ? "false" : "true");
  for (const b of $("more-downloads").querySelectorAll("button")) b.disabled = !on;
}

function writeKept(format, output) {
  return new Promise((resolve, reject) => {
    const id = state.nextId++;
    state.writes.set(id, { resolve, reject });
    state.worker.postMessage({ type: "write", id, format, output });
  });
}

// The SVG form changed: write the kept result again, or trace when there is none.
async function outputChanged() {
  showModeHint();
  if (!state.image) return;
  // Another curve fit needs another trace; the rest is only writing.
  if (!state.hasResult || state.running !== null || currentFit() !== state.resultFit) {
    requestTrace();
    return;
  }
  try {
    showSvg(await writeKept("svg", currentOutput()));
  } catch (e) {
    requestTrace();
  }
}

async function downloadFormat(name, info) {
  if (!state.hasResult) return;
  try {
    // A page takes the form the SVG has (stacked or cut out).
    const text = await writeKept(name, info.form ? { cutout: currentOutput().cutout } : {});
    const url = URL.createObjectURL(new Blob([text], { type: info.type }));
    const a = document.createElement("a");
    a.href = url;
    a.download = state.image.base + info.ext;
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60_000);
  } catch (e) {
    showError(sentence("Could not write the " + info.label + ": " + (e.message || e)));
  }
}

function cancel() {
  if (state.running === null) return;
  state.wantTrace = false;
  restartWorker();
  $("cancel").disabled = true;
  $("progress").value = 0;
  setState("cancelled");
  setStatus("Cancelled. Move a control or drop an image to trace again.");
}

// ---- reading images ----

async function openFile(file) {
  if (!file) return;
  let bitmap;
  try {
    bitmap = await createImageBitmap(file, { premultiplyAlpha: "none", colorSpaceConversion: "none" });
  } catch (e) {
    showError(`${file.name}: the file could not be read. It is damaged or not an image this ` +
              "browser can decode (PNG, JPEG, WebP, GIF).");
    setState("error");
    setStatus(state.image ? `Still showing ${state.image.name}.` : "Ready: drop an image.");
    return;
  }
  const width = bitmap.width, height = bitmap.height;
  if (width * height > MAX_PIXELS) {
    bitmap.close();
    showError(`${file.name}: ${width} x ${height} pixels is more than this page traces ` +
              `(${MAX_PIXELS / 1e6} million pixels); use the limn command line.`);
    setState("error");
    return;
  }
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext("2d", { willReadFrequently: true });
  ctx.drawImage(bitmap, 0, 0);
  bitmap.close();
  const pixels = ctx.getImageData(0, 0, width, height).data;

  hideError();
  if (state.image && state.image.url) URL.revokeObjectURL(state.image.url);
  const url = URL.createObjectURL(file);
  const base = (file.name || "image").replace(/\.[^./\\]*$/, "") || "image";
  state.image = { name: file.name || "image", base, width, height, pixels, url };
  $("source").src = url;
  $("split-source").src = url;
  $("result").removeAttribute("src");
  $("split-result").removeAttribute("src");
  $("empty").hidden = true;
  $("fig-image").textContent = `${width} × ${height}`;
  $("split-frame").style.setProperty("--ratio", String(width / height));
  for (const id of ["fig-regions", "fig-segments", "fig-size", "fig-time"]) $(id).textContent = "–";
  requestTrace();
}

async function openSample() {
  try {
    const response = await fetch("sample.png");
    if (!response.ok) throw new Error(`HTTP ${response.status}`);
    const blob = await response.blob();
    await openFile(new File([blob], "sample.png", { type: blob.type || "image/png" }));
  } catch (e) {
    showError("The sample is not in this folder (scripts/build-wasm.sh copies it here).");
  }
}

// ---- wiring ----

function wire() {
  const drop = $("drop");
  const file = $("file");
  file.addEventListener("change", () => {
    openFile(file.files[0]);
    file.value = "";
  });
  drop.addEventListener("keydown", (e) => {
    if (e.key === "Enter" || e.key === " ") { e.preventDefault(); file.click(); }
  });
  // A file dropped anywhere on the page opens; the browser never navigates to it.
  window.addEventListener("dragover", (e) => {
    e.preventDefault();
    drop.classList.add("over");
  });
  window.addEventListener("dragleave", (e) => {
    if (!e.relatedTarget) drop.classList.remove("over");
  });
  window.addEventListener("drop", (e) => {
    e.preventDefault();
    drop.classList.remove("over");
    const f = e.dataTransfer && e.dataTransfer.files[0];
    if (f) openFile(f);
  });
  window.addEventListener("paste", (e) => {
    const item = [...(e.clipboardData ? e.clipboardData.items : [])].find((i) => i.type.startsWith("image/"));
    if (item) openFile(item.getAsFile());
  });
  $("sample").addEventListener("click", openSample);

  // Sliders re-trace while they move (a moment after the last step) and when let go.
  let timer = 0;
  for (const id of ["tolerance", "speckle", "curve-tolerance", "colors", "threshold"]) {
    const input = $(id);
    input.addEventListener("input", () => {
      if (id === "speckle") state.speckleTouched = true;
      showValue(id);
      clearTimeout(timer);
      timer = setTimeout(requestTrace, 150);
    });
    input.addEventListener("change", () => {
      clearTimeout(timer);
      requestTrace();
    });
  }
  for (const input of document.querySelectorAll('input[name="mode"]'))
    input.addEventListener("change", outputChanged);
  $("preset").addEventListener("change", () => {
    applyPreset($("preset").value);
    requestTrace();
  });
  $("bw").addEventListener("change", () => {
    colourModeChanged();
    requestTrace();
  });
  $("transparency").addEventListener("change", requestTrace);
  $("group-colors").addEventListener("change", outputChanged);
  $("fit").addEventListener("change", outputChanged);
  $("options").addEventListener("submit", (e) => e.preventDefault());
  $("cancel").addEventListener("click", cancel);

  const tabs = { side: $("tab-side"), split: $("tab-split") };
  for (const [name, tab] of Object.entries(tabs)) {
    tab.addEventListener("click", () => {
      for (const [other, t] of Object.entries(tabs)) t.setAttribute("aria-selected", String(other === name));
      $("side").hidden = name !== "side";
      $("split").hidden = name !== "split";
    });
  }
  $("split-pos").addEventListener("input", () => {
    $("split-frame").style.setProperty("--split", $("split-pos").value + "%");
  });
}

wire();
compileModule();
startWorker();
