// Benchmark, reported and not asserted: the time from navigating to Browse
// until 200 game cards have rendered, beside the same with 8 games; and the
// gzip size of the built script and style sheet beside a build of the page
// with the store screens left out. Runs on a shared machine: read the ratios.
import { readdirSync, readFileSync } from "node:fs";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { deflateSync, gzipSync } from "node:zlib";
import type { Page } from "playwright-core";
import { build, type Plugin } from "vite";
import { describe, expect, it } from "vitest";
import { signedIn } from "../src/bridge/testing/install_fixtures";
import { CONTENT, manyGames, searchPage } from "../src/screens/store/testing/api_fixtures";
import { useHarness } from "../e2e/harness";

const harness = useHarness();
const ROOT = fileURLToPath(new URL("..", import.meta.url));
const RUNS = 7;

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)]!;
}

// From the Showcase to Browse; done when `count` cards are in the page and a frame has been drawn.
function navigateToBrowse(page: Page, count: number, query: string): Promise<number> {
  return page.evaluate(
    ({ count, query }) =>
      new Promise<number>((resolve) => {
        const start = performance.now();
        location.hash = `#/browse?q=${query}`;
        const check = () => {
          if (document.querySelectorAll(".st-results a.vx-card").length >= count) {
            requestAnimationFrame(() => resolve(performance.now() - start));
          } else requestAnimationFrame(check);
        };
        requestAnimationFrame(check);
      }),
    { count, query },
  );
}

// A small raster cover (a solid 2x3 PNG), decoded the way real cover art is,
// so the figure is the page's and not the cost of drawing test vector art.
function coverPng(): Buffer {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf: Buffer) => {
    let c = 0xffffffff;
    for (const byte of buf) c = crcTable[(c ^ byte) & 0xff]! ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type: string, data: Buffer) => {
    const head = Buffer.alloc(4);
    head.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
    const tail = Buffer.alloc(4);
    tail.writeUInt32BE(crc(body));
    return Buffer.concat([head, body, tail]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(2, 0);
  ihdr.writeUInt32BE(3, 4);
  ihdr[8] = 8;
  ihdr[9] = 2;
  const rows = Buffer.from([0, 200, 90, 40, 200, 90, 40, 0, 180, 70, 30, 180, 70, 30, 0, 120, 40, 20, 120, 40, 20]);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr),
    chunk("IDAT", deflateSync(rows)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

function gzipSizes(dir: string): { script: number; sheet: number } {
  const assets = join(dir, "assets");
  const size = (ext: string) =>
    readdirSync(assets).filter((f) => f.endsWith(ext)).reduce((sum, f) => sum + gzipSync(readFileSync(join(assets, f)), { level: 9 }).length, 0);
  return { script: size(".js"), sheet: size(".css") };
}

const withoutStoreScreens: Plugin = {
  name: "without-store-screens",
  enforce: "pre",
  resolveId(source) {
    if (source.endsWith("/screens/store/store_screen")) return fileURLToPath(new URL("./reference_store_screen.tsx", import.meta.url));
    return null;
  },
};

describe("benchmark", () => {
  it("Browse with 200 games: navigation to first full render", async () => {
    const many = manyGames(200);
    const few = many.slice(0, 8);
    const { page } = await harness.open({
      model: { session: signedIn() },
      api: {
        "GET /v1/games": (_m, _b, url) => {
          const q = url.searchParams.get("q") ?? "";
          return { body: searchPage(q.startsWith("many") ? many : few, `q-${q}`) };
        },
      },
    });
    const png = coverPng();
    await page.context().route(CONTENT + "/**", (route) => route.fulfill({ status: 200, contentType: "image/png", body: png }));
    await harness.ready(page, "#/");
    await page.waitForSelector(".st-hero");
    await page.waitForSelector("#splash", { state: "detached", timeout: 10_000 });
    const times = { many: [] as number[], few: [] as number[] };
    for (let run = 0; run < RUNS; run++) {
      for (const kind of ["many", "few"] as const) {
        await page.evaluate(() => (location.hash = "#/"));
        await page.waitForSelector(".st-hero");
        times[kind].push(await navigateToBrowse(page, kind === "many" ? 200 : 8, `${kind}${run}`));
      }
    }
    const many200 = median(times.many);
    const few8 = median(times.few);
    console.log(
      `[bench] browse first full render, median of ${RUNS}: 200 games ${many200.toFixed(1)} ms, ` +
        `8 games ${few8.toFixed(1)} ms, ratio ${(many200 / few8).toFixed(2)} (goal: 200 games within 150 ms)`,
    );
    expect(times.many).toHaveLength(RUNS);
  });

  it("bundle size, gzip, beside the page without the store screens", async () => {
    const withScreens = await mkdtemp(join(tmpdir(), "velmarix-bundle-"));
    const without = await mkdtemp(join(tmpdir(), "velmarix-bundle-"));
    // Vitest runs with NODE_ENV "test", which would build the libraries' development code.
    const env = process.env.NODE_ENV;
    process.env.NODE_ENV = "production";
    try {
      const options = (outDir: string, plugins: Plugin[]) => ({
        root: ROOT,
        configFile: join(ROOT, "vite.config.ts"),
        mode: "production",
        logLevel: "silent" as const,
        plugins,
        build: { outDir, emptyOutDir: true },
      });
      await build(options(withScreens, []));
      await build(options(without, [withoutStoreScreens]));
      const now = gzipSizes(withScreens);
      const before = gzipSizes(without);
      const total = (s: { script: number; sheet: number }) => s.script + s.sheet;
      console.log(
        `[bench] bundle gzip: with the store screens script ${now.script} B + sheet ${now.sheet} B = ${total(now)} B; ` +
          `without them ${before.script} B + ${before.sheet} B = ${total(before)} B; ` +
          `growth ${(((total(now) - total(before)) / total(before)) * 100).toFixed(1)}% (goal: at most 35%)`,
      );
      expect(total(before)).toBeGreaterThan(0);
    } finally {
      process.env.NODE_ENV = env;
      await rm(withScreens, { recursive: true, force: true });
      await rm(without, { recursive: true, force: true });
    }
  });
});
