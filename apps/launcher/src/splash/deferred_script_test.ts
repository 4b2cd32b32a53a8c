import { describe, expect, it } from "vitest";
import { FALLBACK_MS, deferModuleScript, loaderScript } from "./deferred_script";

const HEAD = (scripts: string) =>
  `<!doctype html><html><head><title>Velmarix</title>${scripts}<link rel="stylesheet" crossorigin href="/assets/index-b.css"></head><body><div id="root"></div></body></html>`;
const MODULE = (src: string) => `<script type="module" crossorigin src="${src}"></script>`;

describe("deferModuleScript", () => {
  it("replaces the one module script with the loader and leaves the rest as it was", () => {
    const out = deferModuleScript(HEAD(MODULE("/assets/index-a.js")));
    expect(out).toBe(HEAD(`<script>${loaderScript("/assets/index-a.js")}</script>`));
  });

  it.each([
    ["no module script", HEAD("")],
    ["two module scripts", HEAD(MODULE("/assets/a.js") + MODULE("/assets/b.js"))],
  ])("refuses a document with %s", (_name, html) => {
    expect(() => deferModuleScript(html)).toThrow(/exactly one/);
  });
});

// The loader run against a page whose load, fonts, frames and timers the test
// drives by hand.
function page() {
  const appended: { type: string; crossOrigin: string; src: string }[] = [];
  const frames: (() => void)[] = [];
  const timers: { ms: number; run: () => void }[] = [];
  let onLoad: (() => void) | null = null;
  let fontsLoaded: () => void = () => {};
  const fonts = { ready: new Promise<void>((resolve) => (fontsLoaded = resolve)) };
  const document = {
    fonts,
    createElement: () => ({ type: "", crossOrigin: "", src: "" }),
    head: { append: (s: (typeof appended)[number]) => appended.push(s) },
  };
  new Function("addEventListener", "document", "requestAnimationFrame", "setTimeout", loaderScript("/assets/x.js"))(
    (name: string, f: () => void) => name === "load" && (onLoad = f),
    document,
    (f: () => void) => frames.push(f),
    (run: () => void, ms: number) => timers.push({ ms, run }),
  );
  const settle = () => new Promise((r) => setTimeout(r, 0));
  return {
    appended,
    load: () => onLoad?.(),
    fontsLoaded: async () => {
      fontsLoaded();
      await settle();
    },
    frame: () => frames.splice(0).forEach((f) => f()),
    timer: (ms: number) => {
      const due = timers.filter((t) => t.ms === ms);
      timers.splice(0, timers.length, ...timers.filter((t) => t.ms !== ms));
      due.forEach((t) => t.run());
    },
  };
}

describe("the loader", () => {
  it("adds the module script, in cross-origin mode, two frames after the load and the fonts", async () => {
    const p = page();
    await p.fontsLoaded();
    expect(p.appended).toHaveLength(0);
    p.load();
    await p.fontsLoaded();
    p.frame();
    p.timer(0);
    expect(p.appended).toHaveLength(0);
    p.frame();
    expect(p.appended).toHaveLength(0);
    p.timer(0);
    expect(p.appended).toEqual([{ type: "module", crossOrigin: "anonymous", src: "/assets/x.js" }]);
    p.timer(FALLBACK_MS);
    expect(p.appended).toHaveLength(1);
  });

  it("adds it by the timer when no frame comes, and only once", async () => {
    const p = page();
    p.load();
    await p.fontsLoaded();
    p.timer(FALLBACK_MS);
    expect(p.appended).toHaveLength(1);
    p.frame();
    p.frame();
    p.timer(0);
    expect(p.appended).toHaveLength(1);
  });
});
