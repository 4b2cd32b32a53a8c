// The build output, and the client's own asset code serving it.
import { createHash } from "node:crypto";
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { describe, expect, it } from "vitest";
import { get as httpGet } from "node:http";
import { loaderScript } from "../src/splash/deferred_script";
import { DIST, useHarness } from "./harness";

function files(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const full = join(dir, name);
    return statSync(full).isDirectory() ? files(full) : ["/" + relative(DIST, full)];
  });
}

describe("built dist", () => {
  const all = files(DIST).sort();

  it("holds exactly the document, one script, one stylesheet and three fonts", () => {
    expect(all).toHaveLength(6);
    const patterns = [
      /^\/assets\/archivo-latin-[A-Za-z0-9_-]{8}\.woff2$/,
      /^\/assets\/archivo-latin-ext-[A-Za-z0-9_-]{8}\.woff2$/,
      /^\/assets\/index-[A-Za-z0-9_-]{8}\.css$/,
      /^\/assets\/index-[A-Za-z0-9_-]{8}\.js$/,
      /^\/assets\/jetbrains-mono-latin-[A-Za-z0-9_-]{8}\.woff2$/,
      /^\/index\.html$/,
    ];
    for (const pattern of patterns) expect(all.filter((f) => pattern.test(f)), String(pattern)).toHaveLength(1);
  });

  it("the document's one script is inline and loads the module script, in cross-origin mode, after painting", () => {
    const html = readFileSync(join(DIST, "index.html"), "utf8");
    const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)];
    expect(scripts).toHaveLength(1);
    expect(scripts[0]![1]!.trim()).toBe("");
    const js = all.find((f) => f.endsWith(".js"))!;
    const css = all.find((f) => f.endsWith(".css"))!;
    expect(scripts[0]![2]).toBe(loaderScript(js));
    expect(html).toMatch(new RegExp(`<link rel="stylesheet" crossorigin href="${css}"`));
    expect(html).toContain('<html lang="en">');
    expect(html).toContain('<div id="root"></div>');
    expect(html).toContain('id="splash"');
  });

  it("the stylesheet declares the three fonts by the assets' own keys", () => {
    const css = readFileSync(join(DIST, all.find((f) => f.endsWith(".css"))!), "utf8");
    const faces = css.match(/@font-face\{[^}]*\}/g) ?? [];
    expect(faces).toHaveLength(3);
    for (const font of all.filter((f) => f.endsWith(".woff2"))) expect(css).toContain(`url(${font})`);
    expect(faces.every((f) => f.includes("font-display:swap"))).toBe(true);
  });
});

describe("asset serving", () => {
  const all = files(DIST);
  const css = all.find((k) => k.endsWith(".css"))!;
  const js = all.find((k) => k.endsWith(".js"))!;
  const bytes = (key: string) => readFileSync(join(DIST, key));
  const harness = useHarness();

  // The path goes out exactly as written (fetch would tidy "/./", "\\" and
  // "..") so the server's own look-up sees it, as the window's scheme would.
  function raw(path: string): Promise<{ status: number; headers: Record<string, unknown>; body: Buffer }> {
    const { hostname, port } = new URL(harness.server().url);
    return new Promise((resolve, reject) => {
      httpGet({ hostname, port, path }, (response) => {
        const chunks: Buffer[] = [];
        response.on("data", (c: Buffer) => chunks.push(c));
        response.on("end", () =>
          resolve({ status: response.statusCode!, headers: response.headers, body: Buffer.concat(chunks) }),
        );
      }).on("error", reject);
    });
  }

  it("serves the build that npm run build made", async () => {
    const served = await raw("/index.html");
    expect(served.body.toString("utf8"), "rebuild velmarix-serve-assets: its embedded build is stale").toBe(
      bytes("index.html").toString("utf8"),
    );
  });

  it.each<[string, string]>([
    ["/", "/index.html"],
    ["/index.html", "/index.html"],
    ["/index", "/index.html"],
    ["/library/42", "/index.html"],
    ["/index%2Ehtml", "/index.html"],
    [`${css}/`, css],
    [css.replace("/assets/", "/assets\\"), css],
    [css.replace("/assets/", "/./assets//"), css],
    [css.replace("/assets/", "/assets/%2E/") + "?v=1#x", css],
    ["/%FF%FE", "/index.html"],
    ["/../index.html", "/index.html"],
  ])("%j is served as %s", async (path, key) => {
    const served = await raw(path);
    expect(served.status).toBe(200);
    expect(served.body.equals(bytes(key))).toBe(true);
  });

  it.each<[string, string, boolean]>([
    ["/", "text/html", true],
    ["/library/42", "text/html", true],
    ["JS", "text/javascript", false],
    ["CSS", "text/css", false],
  ])("%s answers %s, with a policy header: %s", async (path, type, policy) => {
    const target = path === "JS" ? js : path === "CSS" ? css : path;
    const response = await fetch(harness.server().url + target);
    expect(response.status).toBe(200);
    expect(response.headers.get("content-type")).toBe(type);
    expect(response.headers.has("content-security-policy")).toBe(policy);
  });

  it("puts the hashes of the script's and the loader's exact bytes under script-src, and the told addresses only", async () => {
    const response = await fetch(harness.server().url + "/");
    const directives = response.headers.get("content-security-policy")!.split("; ");
    const digest = createHash("sha256").update(bytes(js)).digest("base64");
    const loader = createHash("sha256").update(loaderScript(js)).digest("base64");
    expect(directives.find((d) => d.startsWith("script-src "))).toBe(
      `script-src 'self' 'sha256-${digest}' 'sha256-${loader}'`,
    );
    expect(directives).toContain(
      "connect-src 'self' ipc: http://ipc.localhost https://velmarix.test https://content.velmarix.test",
    );
    expect(directives).toContain("media-src 'self' https://content.velmarix.test");
    expect(directives.join("; ")).not.toContain("nonce");
    expect(directives).toHaveLength(11);
  });

  it("serves the fonts as font data", async () => {
    for (const key of all.filter((k) => k.endsWith(".woff2"))) {
      const response = await fetch(harness.server().url + key);
      expect(response.headers.get("content-type")).toBe("application/font-woff");
    }
  });
});
