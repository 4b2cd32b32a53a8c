// The build output and the way the client serves it.
import { createHash } from "node:crypto";
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { describe, expect, it } from "vitest";
import { loadAssets, resolveKey } from "./asset_server";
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

  it("the document has no inline script and refers to the script and sheet in cross-origin mode", () => {
    const html = readFileSync(join(DIST, "index.html"), "utf8");
    const scripts = [...html.matchAll(/<script\b[^>]*>([\s\S]*?)<\/script>/g)];
    expect(scripts).toHaveLength(1);
    expect(scripts[0]![0]).toMatch(/type="module"/);
    expect(scripts[0]![0]).toMatch(/\bcrossorigin\b/);
    expect(scripts[0]![1]!.trim()).toBe("");
    const js = all.find((f) => f.endsWith(".js"))!;
    const css = all.find((f) => f.endsWith(".css"))!;
    expect(html).toContain(`src="${js}"`);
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
  const table = loadAssets(DIST);
  const css = [...table.keys()].find((k) => k.endsWith(".css"))!;
  const js = [...table.keys()].find((k) => k.endsWith(".js"))!;

  it.each<[string, string]>([
    ["/", "/index.html"],
    ["", "/index.html"],
    ["/index.html", "/index.html"],
    ["/index", "/index.html"],
    ["/library/42", "/index.html"],
    ["/index%2Ehtml", "/index.html"],
    [`${css}/`, css],
    [css.replace("/assets/", "/assets\\"), css],
    [css.replace("/assets/", "/./assets//"), css],
    ["/%FF%FE", "/index.html"],
    ["/../index.html", "/index.html"],
  ])("%j is served as %s", (path, key) => {
    expect(resolveKey(table, path)).toBe(key);
  });

  const harness = useHarness();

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

  it("puts the hash of the script's exact bytes under script-src, and no nonce", async () => {
    const response = await fetch(harness.server().url + "/");
    const header = response.headers.get("content-security-policy")!;
    const digest = createHash("sha256").update(table.get(js)!).digest("base64");
    const scriptSrc = header.split("; ").find((d) => d.startsWith("script-src "));
    expect(scriptSrc).toBe(`script-src 'self' 'sha256-${digest}'`);
    expect(header).not.toContain("nonce");
    expect(header.split("; ")).toHaveLength(11);
  });

  it("serves the fonts as font data", async () => {
    for (const key of [...table.keys()].filter((k) => k.endsWith(".woff2"))) {
      const response = await fetch(harness.server().url + key);
      expect(response.headers.get("content-type")).toBe("application/font-woff");
    }
  });
});
