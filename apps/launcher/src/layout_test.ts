// The folders of the page depend on each other in one direction: the kit
// (components/) on nothing of the bridge, the web API or the stores; stores on
// no screen; a screen group on no other screen group. Checked on the import
// lines of every source file, so a new screen that breaks the rule fails here.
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
  });

  it("keeps the kit free of the bridge, the web API, records, stores, screens and the shell", () => {
    const outside = ["bridge/", "api/", "schemas/", "stores/", "screens/", "app/"];
    expect(breaks(under("components/"), (t) => outside.some((o) => t.startsWith(o)))).toEqual([]);
  });

  it("keeps stores below the screens and the shell", () => {
    expect(breaks(under("stores/"), (t) => t.startsWith("screens/") || t.startsWith("app/"))).toEqual([]);
  });

  it("lets no screen group import another", () => {
    const group = (path: string) => path.split("/")[1];
    expect(
      breaks(under("screens/"), (t, from) => t.startsWith("screens/") && group(t) !== group(from)),
    ).toEqual([]);
  });
});
