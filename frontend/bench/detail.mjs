// Browser benchmark: how long the detail view of a long meeting takes to draw. Serves the built
// page on a loopback port with a stand-in shell and reads the timings from headless Chromium.
// Usage: npm run build && node bench/detail.mjs [utterances]
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";

const n = Number(process.argv[2] ?? 2000);
const root = fileURLToPath(new URL("..", import.meta.url));
const dist = join(root, "dist");
const types = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".woff2": "font/woff2",
  ".png": "image/png",
  ".svg": "image/svg+xml",
};

const server = createServer((req, res) => {
  const path = new URL(req.url, "http://x").pathname;
  try {
    if (path === "/" || path === "/index.html") {
      const html = readFileSync(join(dist, "index.html"), "utf8").replace(
        "<head>",
        '<head><script src="./bench-fake.js"></script>',
      );
      res.writeHead(200, { "content-type": "text/html" }).end(html);
    } else if (path === "/bench-fake.js") {
      res
        .writeHead(200, { "content-type": "text/javascript" })
        .end(readFileSync(join(root, "bench", "detail-fake.js")));
    } else {
      const file = normalize(join(dist, path));
      if (!file.startsWith(dist)) throw new Error("outside");
      res
        .writeHead(200, { "content-type": types[extname(file)] ?? "application/octet-stream" })
        .end(readFileSync(file));
    }
  } catch {
    res.writeHead(404).end();
  }
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const url = `http://127.0.0.1:${server.address().port}/?n=${n}`;
const profile = mkdtempSync(join(tmpdir(), "murlowen-bench-"));
const browser = spawn(
  "chromium",
  [
    "--headless",
    "--no-sandbox",
    "--disable-gpu",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--no-first-run",
    `--user-data-dir=${profile}`,
    "--enable-logging=stderr",
    "--v=0",
    "--window-size=1280,860",
    "--remote-debugging-port=0",
    url,
  ],
  { stdio: ["ignore", "ignore", "pipe"], detached: true },
);
const result = await new Promise((resolve, reject) => {
  const timer = setTimeout(() => reject(new Error("no result within 60 s")), 60_000);
  let buffer = "";
  browser.stderr.on("data", (d) => {
    buffer += d;
    const m = /BENCH (\[.*?\])"/.exec(buffer);
    if (m) {
      clearTimeout(timer);
      resolve(JSON.parse(m[1]));
    }
  });
});
const exited = new Promise((r) => browser.on("exit", r));
process.kill(-browser.pid, "SIGTERM"); // the browser and its helper processes
await exited;
server.close();
rmSync(profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
const median = (key) => result.map((r) => r[key]).sort((a, b) => a - b)[Math.floor(result.length / 2)];
console.log(`detail view of a ${n}-utterance meeting (headless Chromium, ms, 5 runs):`);
console.log(JSON.stringify(result));
console.log(`median: open ${median("open")}, first rows ${median("firstRows")}, all rows ${median("allRows")}`);
