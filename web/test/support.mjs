// Shared pieces of the browser test and the browser benchmark: a static server for web/ on
// 127.0.0.1, finding and starting Debian's Chromium headless, and dropping a file on the page.
import { createServer } from "node:http";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

export const HERE = path.dirname(fileURLToPath(import.meta.url));
export const WEB = path.resolve(HERE, "..");
export const ROOT = path.resolve(WEB, "..");

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".mjs": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".wasm": "application/wasm",
  ".png": "image/png",
  ".svg": "image/svg+xml",
  ".json": "application/json",
};

// Serves |root| on 127.0.0.1 at a free port; resolves to {url, close}. Only files below root,
// never node_modules, and nothing is cached.
export function serve(root) {
  const server = createServer((req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    let rel = decodeURIComponent(url.pathname);
    if (rel.endsWith("/")) rel += "index.html";
    const file = path.resolve(root, "." + rel);
    if (!file.startsWith(root + path.sep) || file.includes(`${path.sep}node_modules${path.sep}`)) {
      res.writeHead(403).end();
      return;
    }
    fs.readFile(file, (err, data) => {
      if (err) {
        res.writeHead(404, { "Content-Type": "text/plain" }).end("not found");
        return;
      }
      res.writeHead(200, {
        "Content-Type": TYPES[path.extname(file)] || "application/octet-stream",
        "Cache-Control": "no-store",
      });
      res.end(data);
    });
  });
  return new Promise((resolve, reject) => {
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      resolve({
        url: `http://127.0.0.1:${port}/`,
        close: () => new Promise((r) => server.close(() => r())),
      });
    });
  });
}

// The Chromium to drive: LIMN_CHROMIUM, else chromium (or another Chrome) on PATH, else
// /usr/bin/chromium; null when there is none.
export function findChromium() {
  const candidates = [];
  if (process.env.LIMN_CHROMIUM) candidates.push(process.env.LIMN_CHROMIUM);
  for (const dir of (process.env.PATH || "").split(path.delimiter)) {
    if (!dir) continue;
    for (const name of ["chromium", "chromium-browser", "google-chrome", "google-chrome-stable"])
      candidates.push(path.join(dir, name));
  }
  candidates.push("/usr/bin/chromium");
  for (const c of candidates) {
    try {
      fs.accessSync(c, fs.constants.X_OK);
      if (fs.statSync(c).isFile()) return c;
    } catch {
      // not this one
    }
  }
  return null;
}

// Starts Chromium headless with a fresh profile and no connections of its own (this machine's
// network refuses them). Resolves to {browser, close}.
export async function launch(puppeteer, executablePath) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "limn-chromium-"));
  const args = [
    "--headless",
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    `--user-data-dir=${profile}`,
  ];
  // Chromium does not start as root with its sandbox on; users are not root.
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  const browser = await puppeteer.launch({
    executablePath,
    headless: true,
    args,
    defaultViewport: { width: 1280, height: 860 },
  });
  return {
    browser,
    close: async () => {
      await browser.close().catch(() => {});
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Drops |bytes| as a file named |name| on the page's drop zone, as a drag from the desktop.
export async function dropFile(page, bytes, name, type = "image/png") {
  await page.evaluate(
    (b64, fileName, fileType) => {
      const data = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      const dt = new DataTransfer();
      dt.items.add(new File([data], fileName, { type: fileType }));
      const zone = document.getElementById("drop");
      for (const kind of ["dragenter", "dragover", "drop"])
        zone.dispatchEvent(new DragEvent(kind, { bubbles: true, cancelable: true, dataTransfer: dt }));
    },
    Buffer.from(bytes).toString("base64"), name, type);
}

// Waits until the page has finished |count| traces and is idle.
export async function waitForTraces(page, count, timeout = 120000) {
  await page.waitForFunction(
    (n) => Number(document.body.dataset.traces) >= n && document.body.dataset.state === "done",
    { timeout, polling: 50 }, count);
}

// The lines of `limn --help`, to learn which flags this command line has.
export function cliHelp(cli) {
  const r = spawnSync(cli, ["--help"], { encoding: "utf8" });
  return r.status === 0 ? r.stdout : "";
}
