// A local stand-in for the shell's asset protocol: serves the built dist the
// way the client serves its embedded table (lookup with fallbacks, content
// types, and the content security policy with the script hashes on documents).
import { createHash } from "node:crypto";
import { readdirSync, readFileSync, statSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { join, relative, sep } from "node:path";

export const WEB_HOST = "velmarix.test";
export const CONTENT_HOST = "content.velmarix.test";

const BASE_POLICY: Record<string, string> = {
  "base-uri": "'self'",
  "connect-src": `'self' ipc: http://ipc.localhost https://${WEB_HOST} https://${CONTENT_HOST}`,
  "default-src": "'self'",
  "font-src": "'self' data:",
  "form-action": "'none'",
  "frame-src": "'none'",
  "img-src": `'self' data: blob: https://${WEB_HOST} https://${CONTENT_HOST}`,
  "media-src": `'self' https://${CONTENT_HOST}`,
  "object-src": "'none'",
  "script-src": "'self'",
  "style-src": "'self' 'unsafe-inline'",
};

export type AssetTable = Map<string, Buffer>;

export function loadAssets(dist: string): AssetTable {
  const table: AssetTable = new Map();
  const walk = (dir: string) => {
    for (const name of readdirSync(dir)) {
      const full = join(dir, name);
      if (statSync(full).isDirectory()) walk(full);
      else table.set("/" + relative(dist, full).split(sep).join("/"), readFileSync(full));
    }
  };
  walk(dist);
  return table;
}

function keyOf(path: string): string {
  const parts = path.split(/[/\\]/).filter((p) => p !== "" && p !== ".");
  return "/" + parts.join("/");
}

function decodePath(raw: string): string {
  // Invalid UTF-8 after decoding becomes U+FFFD, as the shell does.
  const bytes: number[] = [];
  for (let i = 0; i < raw.length; i++) {
    const c = raw[i]!;
    const hex = raw.slice(i + 1, i + 3);
    if (c === "%" && /^[0-9a-fA-F]{2}$/.test(hex)) {
      bytes.push(parseInt(hex, 16));
      i += 2;
    } else {
      for (const b of Buffer.from(c, "utf8")) bytes.push(b);
    }
  }
  return Buffer.from(bytes).toString("utf8");
}

export function resolveKey(table: AssetTable, requestPath: string): string {
  let path = requestPath.endsWith("/") ? requestPath.slice(0, -1) : requestPath;
  path = decodePath(path);
  if (path === "") path = "index.html";
  else if (path.startsWith("/")) path = path.slice(1);
  for (const candidate of [path, path + ".html", path + "/index.html", "index.html"]) {
    const key = keyOf(candidate);
    if (table.has(key)) return key;
  }
  return "/index.html";
}

export function scriptHashes(table: AssetTable): string[] {
  return [...table]
    .filter(([key]) => key.endsWith(".js"))
    .map(([, body]) => `'sha256-${createHash("sha256").update(body).digest("base64")}'`);
}

export function policyFor(table: AssetTable): string {
  const policy = { ...BASE_POLICY };
  const hashes = scriptHashes(table);
  if (hashes.length) policy["script-src"] = [policy["script-src"], ...hashes].join(" ");
  return Object.entries(policy)
    .map(([directive, sources]) => `${directive} ${sources}`)
    .join("; ");
}

const WOFF2_SIGNATURE = Buffer.from("wOF2");

export function contentType(key: string, body: Buffer): string {
  if (key.endsWith(".html")) return "text/html";
  if (key.endsWith(".js")) return "text/javascript";
  if (key.endsWith(".css")) return "text/css";
  if (body.subarray(0, 4).equals(WOFF2_SIGNATURE)) return "application/font-woff";
  return "application/octet-stream";
}

export interface RunningServer {
  url: string;
  table: AssetTable;
  close(): Promise<void>;
}

export async function serveDist(dist: string): Promise<RunningServer> {
  const table = loadAssets(dist);
  const policy = policyFor(table);
  const server: Server = createServer((req, res) => {
    const rawPath = (req.url ?? "/").split(/[?#]/)[0] ?? "/";
    const key = resolveKey(table, rawPath);
    const body = table.get(key)!;
    const headers: Record<string, string> = {
      "Content-Type": contentType(key, body),
      "Cache-Control": "no-store",
    };
    if (key.endsWith(".html")) headers["Content-Security-Policy"] = policy;
    res.writeHead(200, headers);
    res.end(body);
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${port}`,
    table,
    close: () => new Promise((resolve) => server.close(() => resolve())),
  };
}
