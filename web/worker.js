// The tracing worker: runs limn (limn.js + limn.wasm) off the page's thread.
//
// Messages in:
//   {type: "init", module}                 a compiled WebAssembly.Module of limn.wasm (optional:
//                                          without it the worker fetches limn.wasm itself)
//   {type: "trace", id, width, height, pixels, options, output}
//                                          pixels: an ArrayBuffer of RGBA bytes (transferred)
//   {type: "write", id, format, output}    the kept result again: "svg", "json", "dxf", "geojson",
//                                          "pdf", "eps"
// Messages out:
//   {type: "ready", version, formats, defaultSpeckle, presets}
//   {type: "progress", id, stage, fraction, outlines}
//   {type: "traced", id, status, message, width, height, geometry, transparent, regions,
//    segments, records, traceMs, stages, svg, writeMs}
//                                          stages: when each stage began, in ms into the trace
//   {type: "written", id, format, text}
//   {type: "fatal", message}               the module could not start or aborted
//
// A trace runs to its end once started: the page cancels it by ending this worker and starting
// a new one.
"use strict";

importScripts("limn.js");

let limn = null;
let currentId = 0;

// When each stage of the running trace began (ms since the trace started).
let stageStarts = {};
let traceStarted = 0;

self.limnProgress = (stage, fraction, outlines) => {
  if (!(stage in stageStarts)) stageStarts[stage] = performance.now() - traceStarted;
  postMessage({ type: "progress", id: currentId, stage, fraction, outlines });
};

function fatal(message) {
  postMessage({ type: "fatal", message: String(message) });
}

function start(module) {
  const settings = {
    onAbort: (what) => fatal("the tracer stopped: " + what),
    print: () => {},
    printErr: (text) => console.warn("limn:", text),
  };
  if (module) {
    settings.instantiateWasm = (imports, receive) => {
      WebAssembly.instantiate(module, imports).then(
        (instance) => receive(instance, module),
        (error) => fatal("could not start the tracer: " + error),
      );
      return {};
    };
  }
  createLimn(settings).then(
    (m) => {
      limn = m;
      postMessage({
        type: "ready",
        version: m.UTF8ToString(m._limn_web_version()),
        formats: m.UTF8ToString(m._limn_web_formats()).split(","),
        defaultSpeckle: m._limn_web_default_speckle(),
        presets: JSON.parse(m.UTF8ToString(m._limn_web_presets())),
      });
    },
    (error) => fatal("could not start the tracer: " + error),
  );
}

const FORMATS = { svg: 0, json: 1, dxf: 2, geojson: 3, pdf: 4, eps: 5 };

function write(format, output) {
  const started = performance.now();
  const ptr = limn._limn_web_write(
    FORMATS[format] ?? -1,
    output && output.cutout ? 1 : 0,
    output && output.groupColors ? 1 : 0,
    output && Number.isInteger(output.precision) ? output.precision : -1,
  );
  const text = ptr ? limn.UTF8ToString(ptr, limn._limn_web_text_length()) : null;
  return { text, ms: performance.now() - started };
}

function trace(msg) {
  const o = msg.options || {};
  const bytes = new Uint8Array(msg.pixels);
  currentId = msg.id;
  const ptr = limn._malloc(bytes.length);
  if (!ptr) {
    postMessage({ type: "traced", id: msg.id, status: 6, message: "out of memory" });
    return;
  }
  limn.HEAPU8.set(bytes, ptr);
  stageStarts = {};
  const started = traceStarted = performance.now();
  const status = limn._limn_web_trace(
    ptr, msg.width, msg.height,
    o.tolerance ?? 5, o.minLength ?? 4, o.curveTolerance ?? 1,
    o.speckle ?? -1, o.geometry ?? 0, o.fit ?? 0, o.colors ?? 0, o.threshold ?? -1,
    o.alphaThreshold ?? 128,
  );
  const traceMs = performance.now() - started;
  limn._free(ptr);
  const reply = {
    type: "traced", id: msg.id, status,
    message: limn.UTF8ToString(limn._limn_web_message()),
    width: limn._limn_web_width(), height: limn._limn_web_height(),
    geometry: limn._limn_web_geometry() === 0 ? "exact" : "pixel-centres",
    transparent: limn._limn_web_transparent() === 1,
    regions: limn._limn_web_region_count(), segments: limn._limn_web_segment_count(),
    records: limn._limn_web_record_count(), traceMs, stages: stageStarts,
  };
  if (status === 0) {
    const svg = write("svg", msg.output);
    if (svg.text === null) {
      reply.status = 6;
      reply.message = "out of memory while writing the SVG";
    } else {
      reply.svg = svg.text;
      reply.writeMs = svg.ms;
    }
  }
  postMessage(reply);
}

self.onmessage = (event) => {
  const msg = event.data;
  try {
    if (msg.type === "init") {
      start(msg.module || null);
    } else if (!limn) {
      fatal("the tracer is not ready");
    } else if (msg.type === "trace") {
      trace(msg);
    } else if (msg.type === "write") {
      const r = write(msg.format, msg.output);
      postMessage({ type: "written", id: msg.id, format: msg.format, text: r.text });
    }
  } catch (error) {
    fatal(error && error.message ? error.message : error);
  }
};
