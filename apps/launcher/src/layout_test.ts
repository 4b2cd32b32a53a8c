// The folders of the page depend on each other in one direction: the kit
// (components/) on nothing of the bridge, the web API or the stores; the
// locales (i18n/) on nothing of the bridge; stores on no screen; navigation
// (routes, the hosts, the route link) below the screens; a screen on nothing
// of the shell (app/) and on no other screen group. Checked on the import
// lines of every source file, tests included, so a new screen that breaks the
// rule fails here.
import { readdirSync, readFileSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

const SRC = dirname(fileURLToPath(import.meta.url));

function sources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return sources(path);
    return /\.tsx?$/.test(entry.name) ? [path] : [];
  });
}

// Every relative import of a file, as a path under src/ ("stores/install").
function imports(file: string): string[] {
  const text = readFileSync(file, "utf8");
  const found = [...text.matchAll(/^\s*(?:import|export)\b[^;]*?from\s+"(\.[^"]+)"/gms)].map((m) => m[1]!);
  return found.map((spec) => relative(SRC, resolve(dirname(file), spec)).split("\\").join("/"));
}

const files = sources(SRC).map((path) => ({ path: relative(SRC, path).split("\\").join("/"), imports: imports(path) }));
const under = (prefix: string) => files.filter((f) => f.path.startsWith(prefix));
const breaks = (list: typeof files, forbidden: (target: string, from: string) => boolean) =>
  list.flatMap((f) => f.imports.filter((target) => forbidden(target, f.path)).map((target) => `${f.path} -> ${target}`));

describe("source layout", () => {
  it("finds the folders it checks", () => {
    expect(under("components/").length).toBeGreaterThan(5);
    expect(under("screens/").length).toBeGreaterThan(5);
    expect(under("stores/").length).toBeGreaterThan(3);
    expect(under("navigation/").length).toBeGreaterThan(3);
    expect(under("i18n/").length).toBeGreaterThan(5);
  });

  it("keeps the kit free of the bridge, the web API, records, stores, navigation, screens and the shell", () => {
    const outside = ["bridge/", "api/", "schemas/", "stores/", "navigation/", "screens/", "app/"];
    expect(breaks(under("components/"), (t) => outside.some((o) => t.startsWith(o)))).toEqual([]);
  });

  it("keeps stores below the screens and the shell", () => {
    expect(breaks(under("stores/"), (t) => t.startsWith("screens/") || t.startsWith("app/"))).toEqual([]);
  });

  it("keeps the locales free of the bridge", () => {
    expect(breaks(under("i18n/"), (t) => t.startsWith("bridge/"))).toEqual([]);
  });

  it("keeps navigation below the screens and the shell", () => {
    expect(breaks(under("navigation/"), (t) => t.startsWith("screens/") || t.startsWith("app/"))).toEqual([]);
  });

  it("lets no screen import anything from the shell", () => {
    expect(breaks(under("screens/"), (t) => t.startsWith("app/"))).toEqual([]);
  });

  it("lets no screen group import another", () => {
    const group = (path: string) => path.split("/")[1];
    expect(
      breaks(under("screens/"), (t, from) => t.startsWith("screens/") && group(t) !== group(from)),
    ).toEqual([]);
  });
});
