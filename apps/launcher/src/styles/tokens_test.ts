// The style sheets read only tokens that exist (a misspelt name would only
// look right through its fallback), and the outlines of controls stand out
// from the surfaces they sit on.
import { readdirSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

const SRC = join(dirname(fileURLToPath(import.meta.url)), "..");

function sheets(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const path = join(dir, e.name);
    if (e.isDirectory()) return sheets(path);
    return e.name.endsWith(".css") ? [path] : [];
  });
}

const all = sheets(SRC).map((path) => ({ path: path.slice(SRC.length + 1), text: readFileSync(path, "utf8") }));
const defined = new Set(all.flatMap((s) => [...s.text.matchAll(/(--[a-z0-9-]+)\s*:/g)].map((m) => m[1]!)));
// Set on the element by the component that draws it.
const INLINE = new Set(["--h", "--i", "--rail-columns", "--cl-dock-room"]);

const tokens = readFileSync(join(SRC, "styles/tokens.css"), "utf8");
function colour(name: string): string {
  const m = new RegExp(`${name}:\\s*(#[0-9a-f]{6})\\b`, "i").exec(tokens);
  if (!m) throw new Error(`no colour ${name}`);
  return m[1]!;
}
function luminance(hex: string): number {
  const [r, g, b] = [1, 3, 5].map((i) => {
    const c = parseInt(hex.slice(i, i + 2), 16) / 255;
    return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r! + 0.7152 * g! + 0.0722 * b!;
}
function contrast(a: string, b: string): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi! + 0.05) / (lo! + 0.05);
}

describe("style tokens", () => {
  it("every variable a sheet reads is defined", () => {
    const missing = all.flatMap((s) =>
      [...s.text.matchAll(/var\((--[a-z0-9-]+)/g)].map((m) => m[1]!).filter((v) => !defined.has(v) && !INLINE.has(v)).map((v) => `${s.path} ${v}`),
    );
    expect([...new Set(missing)]).toEqual([]);
  });

  it("the language picker's outline has at least 3:1 against the page, the panels and the side panel", () => {
    const picker = all.find((s) => s.path.endsWith("language_picker.css"))!.text;
    const border = /\.vx-lang-select \{[^}]*border: var\(--border-control\) solid var\((--color-[a-z-]+)\)/.exec(picker)?.[1];
    expect(border).toBeDefined();
    for (const surface of ["--color-bg", "--color-surface", "--color-sunken"]) {
      expect(contrast(colour(border!), colour(surface)), surface).toBeGreaterThanOrEqual(3);
    }
  });
});
