// Serves dist/ the way the shell does (every unknown path answers the page; HTML carries
// a policy without inline scripts or eval, with the digests of the script files), and
// optionally puts a demo back end in front of the bundle, so the page can be looked at
// in an ordinary browser: node scripts/serve-strict.mjs [port] [--demo]
import { createServer } from "node:http";
import { createHash } from "node:crypto";
import { readFileSync, readdirSync, existsSync } from "node:fs";
import { extname, join } from "node:path";

const dist = new URL("../dist/", import.meta.url).pathname;
const port = Number(process.argv.find((a) => /^\d+$/.test(a)) ?? 4173);
const demo = process.argv.includes("--demo");

const scripts = readdirSync(join(dist, "assets")).filter((f) => f.endsWith(".js") || f.endsWith(".mjs"));
const digests = scripts.map((f) => `'sha256-${createHash("sha256").update(readFileSync(join(dist, "assets", f))).digest("base64")}'`);
const demoScript = demo ? readFileSync(new URL("demo-shell.js", import.meta.url)) : null;
if (demoScript) digests.push(`'sha256-${createHash("sha256").update(demoScript).digest("base64")}'`);

const policy = [
  "default-src 'self' ipc: http://ipc.localhost",
  "connect-src 'self' ipc: http://ipc.localhost ws://localhost:*",
  "img-src 'self' data: blob: https:",
  "style-src 'self' 'unsafe-inline'",
  `script-src 'self' 'unsafe-inline' ${digests.join(" ")}`,
  "frame-src 'self' data: blob: http://veltalink.localhost",
].join("; ");

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".mjs": "text/javascript", ".css": "text/css", ".png": "image/png", ".ico": "image/vnd.microsoft.icon", ".woff2": "font/woff2" };

createServer((req, res) => {
  const path = decodeURIComponent(new URL(req.url, "http://x").pathname);
  if (demoScript && path === "/demo-shell.js") {
    res.writeHead(200, { "content-type": "text/javascript" });
    return res.end(demoScript);
  }
  let file = join(dist, path);
  if (!file.startsWith(dist) || !existsSync(file) || path.endsWith("/")) file = join(dist, "index.html");
  let body = readFileSync(file);
  const headers = { "content-type": TYPES[extname(file)] ?? "application/octet-stream" };
  if (file.endsWith(".html")) {
    headers["content-security-policy"] = policy;
    if (demoScript) body = Buffer.from(body.toString().replace("<title>", '<script src="/demo-shell.js"></script><title>'));
  }
  res.writeHead(200, headers);
  res.end(body);
}).listen(port, "127.0.0.1", () => console.log(`http://127.0.0.1:${port}/`));
