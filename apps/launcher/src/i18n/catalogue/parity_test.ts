import { describe, expect, it } from "vitest";
import { CATALOGUES } from "../bundle";

type Shape = Array<[path: string, kind: string]>;

// Every entry by path, in catalogue order, with its kind; functions also by arity.
function shape(node: unknown, path = ""): Shape {
  if (node === null) return [[path, "null"]];
  if (Array.isArray(node)) return [[path, `list(${node.length})`]];
  if (typeof node === "function") return [[path, `function/${node.length}`]];
  if (typeof node === "object") {
    return Object.entries(node as Record<string, unknown>).flatMap(([key, value]) =>
      shape(value, path ? `${path}.${key}` : key),
    );
  }
  return [[path, typeof node]];
}

describe("catalogue parity", () => {
  const english = shape(CATALOGUES.en);

  it("holds 1,304 entries (the texts of the service's own pages are left out)", () => {
    expect(english).toHaveLength(1_304);
  });

  it.each(["fr", "es", "de"] as const)("%s has the English keys, order, kinds and arities", (locale) => {
    expect(shape(CATALOGUES[locale])).toEqual(english);
  });

  it.each(["fr", "es", "de"] as const)("%s texts are written, not copied from English", (locale) => {
    // A handful of words are the same in several languages; a long run of
    // English left in a catalogue is a missed translation.
    const other = new Map(shape(CATALOGUES[locale]).map(([p]) => [p, p]));
    // Texts that are the same in every language on purpose.
    const shared = new Set(["labels.SIGNATURE"]);
    const copied: string[] = [];
    const walk = (a: unknown, b: unknown, path: string) => {
      if (typeof a === "string" && typeof b === "string") {
        if (a === b && a.split(" ").length >= 4 && !shared.has(path)) copied.push(path);
      } else if (a && b && typeof a === "object" && typeof b === "object") {
        for (const key of Object.keys(a)) walk((a as never)[key], (b as never)[key], path ? `${path}.${key}` : key);
      }
    };
    walk(CATALOGUES.en, CATALOGUES[locale], "");
    expect(other.size).toBeGreaterThan(0);
    expect(copied).toEqual([]);
  });

  it("the signature line is the same sentence in every language", () => {
    expect(new Set(Object.values(CATALOGUES).map((c) => c.labels.SIGNATURE))).toEqual(new Set(["Made with AI. Chosen by people."]));
  });

  it("every function entry gives text for sample values in every locale", () => {
    // Walked by key rather than by joined path: some keys hold a "." themselves.
    const functions = (node: unknown, path: string): [string, (...args: unknown[]) => unknown][] => {
      if (typeof node === "function") return [[path, node as (...args: unknown[]) => unknown]];
      if (node && typeof node === "object" && !Array.isArray(node)) {
        return Object.entries(node).flatMap(([key, value]) => functions(value, path ? `${path}.${key}` : key));
      }
      return [];
    };
    for (const [locale, catalogue] of Object.entries(CATALOGUES)) {
      for (const [path, fn] of functions(catalogue, "")) {
        const out = fn(...Array.from({ length: fn.length }, (_, i) => (i === 0 ? "2" : "x")));
        expect(typeof out, `${locale}:${path}`).toBe("string");
        expect(out as string, `${locale}:${path}`).not.toMatch(/undefined|\[object/);
      }
    }
  });
});

describe("French typography", () => {
  // Every text of an entry, functions given sample values.
  const texts = (node: unknown, path: string): [string, string][] => {
    if (typeof node === "string") return [[path, node]];
    if (typeof node === "function") {
      const fn = node as (...args: unknown[]) => unknown;
      const out = fn(...Array.from({ length: fn.length }, (_, i) => (i === 0 ? "2" : "x")));
      return typeof out === "string" ? [[path, out]] : [];
    }
    if (node && typeof node === "object" && !Array.isArray(node)) {
      return Object.entries(node).flatMap(([key, value]) => texts(value, path ? `${path}.${key}` : key));
    }
    return [];
  };

  it("puts a space before every colon, question mark and semicolon, and inside guillemets", () => {
    const wrong = texts(CATALOGUES.fr, "").filter(([, text]) => {
      // Addresses ("https://") and clock times ("14:05") are not punctuation.
      const plain = text.replace(/[a-z]+:\/\/\S*/g, "").replace(/\d:\d/g, "");
      return /[^\s\u00a0\u202f][:?;]/.test(plain) || /«[^\s\u00a0\u202f]|[^\s\u00a0\u202f]»/.test(plain);
    });
    expect(wrong.map(([path, text]) => `${path}: ${text}`)).toEqual([]);
  });
});
