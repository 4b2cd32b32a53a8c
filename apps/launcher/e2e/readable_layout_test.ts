// What must stay readable where it is drawn: badges on a game's own colours,
// the Recipe's selects at every window width and language, number badges
// beside prices, long German headings in a narrow column, and the page under
// the main region when that region holds the focus.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { signedInUser } from "../src/bridge/testing/fake_bridge";
import { signedIn } from "../src/bridge/testing/install_fixtures";
import { RECIPE_DOMAINS } from "../src/schemas/values";
import { accessPage, accessRow } from "../src/screens/admin/testing/fixtures";
import { gameDetail } from "../src/screens/store/testing/api_fixtures";
import { GAME_ID, STUDIO_ID, TOOLS, workshopGame } from "../src/screens/workshop/testing/fixtures";
import { screenshot, useHarness } from "./harness";

const harness = useHarness();

const AXE_SOURCE = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

// The contrast of each element's text with what shows behind it: the first
// ancestor (or itself) that paints a background.
function textContrasts(page: Page, selector: string): Promise<Record<string, number>> {
  return page.evaluate((sel) => {
    const rgb = (c: string) => (c.match(/\d+(\.\d+)?/g) ?? []).map(Number);
    const lum = (c: string) => {
      const [r, g, b] = rgb(c).slice(0, 3).map((v) => (v / 255 <= 0.04045 ? v / 255 / 12.92 : ((v / 255 + 0.055) / 1.055) ** 2.4)) as [number, number, number];
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    const backdrop = (el: Element | null): string => {
      for (let at = el; at; at = at.parentElement) {
        const bg = getComputedStyle(at).backgroundColor;
        const alpha = rgb(bg)[3];
        if (bg !== "transparent" && alpha !== 0) return bg;
      }
      return "rgb(255, 255, 255)";
    };
    const out: Record<string, number> = {};
    for (const el of document.querySelectorAll<HTMLElement>(sel)) {
      const [hi, lo] = [lum(getComputedStyle(el).color), lum(backdrop(el))].sort((a, b) => b - a) as [number, number];
      out[el.textContent!.trim()] = Math.round(((hi + 0.05) / (lo + 0.05)) * 100) / 100;
    }
    return out;
  }, selector);
}

async function colourViolations(page: Page): Promise<string[]> {
  await page.waitForSelector("#splash", { state: "detached" });
  await page.waitForFunction(() =>
    document.getAnimations().every((a) => a.playState !== "running" || a.effect?.getTiming().iterations === Infinity),
  );
  if (!(await page.evaluate(() => "axe" in window))) await page.evaluate(AXE_SOURCE);
  return page.evaluate(async () => {
    type Result = { violations: { id: string; nodes: { target: string[] }[] }[] };
    const axe = (window as unknown as { axe: { run(context: Document, options: object): Promise<Result> } }).axe;
    const result = await axe.run(document, { runOnly: { type: "rule", values: ["color-contrast"] }, resultTypes: ["violations"] });
    return result.violations.flatMap((v) => v.nodes.map((n) => `${v.id}: ${n.target.join(" ")}`));
  });
}

describe("badges on a game's own colours", () => {
  // Passes the four checks of a palette; the interface's neutral badge
  // colour, #b8a698, reaches only 2.35 on its white.
  const light = { bg: "#ffffff", surface: "#f2f2f2", text: "#111111", muted: "#595959", action: "#ffd21f", on_action: "#111111" };

  it.each(["skipped_local", "passed"] as const)("a %s build's security badge reads on a light palette", async (scan) => {
    const game = gameDetail(1, { palette: light });
    const detail = { ...game, channels: game.channels.map((c) => ({ ...c, scan_status: scan })) };
    const { page } = await harness.open({ model: { session: signedIn() }, api: { "GET /v1/games/ember-run": { body: detail } } });
    await harness.ready(page, "#/g/ember-run");
    await page.waitForSelector(".st-security");
    const contrasts = await textContrasts(page, ".st-game .vx-badge");
    expect(Object.keys(contrasts).length).toBeGreaterThan(0);
    expect(Object.entries(contrasts).filter(([, ratio]) => ratio < 4.5)).toEqual([]);
    expect(await colourViolations(page)).toEqual([]);
  });
});

describe("the Recipe's selects", () => {
  // Every domain in a row of its own; the tools of the catalogue with a long name among them.
  const tools = { items: [...TOOLS.items, { ...TOOLS.items[0]!, id: "0a000003-0000-4000-8000-000000000003", slug: "painter", name: "Adobe Substance 3D Painter" }] };
  const game = workshopGame({
    status: "draft",
    recipe: {
      entries: RECIPE_DOMAINS.map((domain, i) => ({
        domain,
        tool: i % 2 === 0 ? tools.items[i % 3] : null,
        tool_version: null,
        level: (["human", "assisted", "generated"] as const)[i % 3],
        human_part: "Made by hand.",
      })),
    },
  });
  const api = {
    [`GET /v1/workshop/games/${GAME_ID}`]: { body: game },
    "GET /v1/tools": { body: tools },
  };

  // Each select's choices, by the width of their text in the select's font,
  // against the room the select gives its text (its inner width less the
  // padding, which holds the drawn arrow): "select: choice" for each that
  // does not fit.
  const cutChoices = (page: Page) =>
    page.evaluate(() => {
      const canvas = document.createElement("canvas").getContext("2d")!;
      const cut: string[] = [];
      for (const select of document.querySelectorAll<HTMLSelectElement>(".ws-recipe-row select")) {
        const style = getComputedStyle(select);
        canvas.font = style.font;
        canvas.letterSpacing = style.letterSpacing;
        const room = select.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
        for (const option of select.options) {
          if (canvas.measureText(option.text).width > room + 0.5) cut.push(`${select.id}: ${option.text}`);
        }
      }
      return [...new Set(cut.map((c) => c.replace(/^ws-recipe-\d+-/, "")))];
    });

  it.each(["en", "fr", "es", "de"])("%s: no choice is cut at any window width from the smallest", async (locale) => {
    const { page } = await harness.open({
      storage: { "velmarix.locale": locale },
      viewport: { width: 1180, height: 760 },
      model: { session: signedIn({ user: { ...signedInUser()!, studios: [{ id: STUDIO_ID, name: "Forge Folk", role: "owner", publish_access: "approved" }] } }) },
      api,
    });
    await harness.ready(page, `#/workshop/${GAME_ID}?tab=recipe`);
    await page.waitForFunction(() => document.querySelectorAll(".ws-recipe-row").length === 9 && document.fonts.status === "loaded");
    await page.waitForFunction(() => [...document.querySelectorAll(".ws-recipe-row option")].some((o) => o.textContent === "Adobe Substance 3D Painter"));
    const found: Record<number, string[]> = {};
    // The smallest window, the default one, both sides of each width where the layout changes, and a wide screen.
    for (const width of [940, 999, 1000, 1001, 1100, 1180, 1280, 1440, 1920]) {
      await page.setViewportSize({ width, height: width === 940 ? 600 : 760 });
      if (width === 1180 || width === 940) await screenshot(page, `workshop-recipe-${locale}-${width}`);
      const cut = await cutChoices(page);
      if (cut.length > 0) found[width] = cut;
      const overflow = await page.evaluate(() => {
        const main = document.getElementById("main")!;
        return main.scrollWidth - main.clientWidth;
      });
      expect(overflow, `${width}`).toBe(0);
    }
    expect(found).toEqual({});
  });
});

describe("number stamps beside prices", () => {
  it.each(["#/", "#/browse"])("%s: in a wide window a card's stamp and price share a line, with room to spare", async (hash) => {
    const { page } = await harness.open({ viewport: { width: 1920, height: 1080 }, model: { session: signedIn() } });
    await harness.ready(page, hash);
    await page.waitForSelector(".vx-card .vx-stamp");
    await page.waitForFunction(() => document.fonts.status === "loaded");
    const feet = await page.evaluate(() =>
      [...document.querySelectorAll(".vx-card-foot")].filter((f) => f.querySelector(".vx-stamp")).map((foot) => {
        const stamp = foot.querySelector(".vx-card-mark")!.getBoundingClientRect();
        const price = foot.querySelector(".vx-card-price")!.getBoundingClientRect();
        const gap = parseFloat(getComputedStyle(foot).columnGap);
        return { sameLine: Math.abs(stamp.top - price.top) < stamp.height, spare: Math.floor(foot.getBoundingClientRect().width - stamp.width - gap - price.width) };
      }),
    );
    expect(feet.length).toBeGreaterThan(0);
    // The window's engine draws the stamp and the price a few pixels wider than
    // this browser does (183 and 55 px where this one has 179 and 53): the
    // line must hold them with room to spare, or there they wrap.
    expect(feet.filter((f) => !f.sameLine || f.spare < 12)).toEqual([]);
  });
});

describe("long words in headings", () => {
  // Headings whose lines break between two letters of a word, unless at a
  // soft hyphen (which the line shows as a hyphen).
  const brokenWords = (page: Page) =>
    page.evaluate(() => {
      const found: string[] = [];
      for (const heading of document.querySelectorAll<HTMLElement>("#main h1, #main h2")) {
        const walker = document.createTreeWalker(heading, NodeFilter.SHOW_TEXT);
        let top: number | null = null;
        let before = "";
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          const text = node.textContent ?? "";
          for (let i = 0; i < text.length; i++) {
            const range = document.createRange();
            range.setStart(node, i);
            range.setEnd(node, i + 1);
            // The letter after a soft hyphen taken also reports the hyphen drawn at the end of the line before.
            const box = [...range.getClientRects()].filter((r) => r.width > 0).at(-1);
            // A soft hyphen not taken has no box, and still counts as what comes before.
            if (box) {
              if (top !== null && box.top > top + 2 && /\p{L}/u.test(before) && /\p{L}/u.test(text[i]!)) {
                found.push(`"${heading.textContent}" at ${i}`);
              }
              top = box.top;
            }
            before = text[i]!;
          }
        }
      }
      return found;
    });

  it("a German heading breaks only where its word may, in a column of 640 px", async () => {
    const { page } = await harness.open({
      storage: { "velmarix.locale": "de" },
      viewport: { width: 640, height: 760 },
      model: { session: signedIn({ user: { ...signedInUser()!, roles: ["player", "admin"] } }) },
      api: { "GET /v1/admin/publish-access": { body: accessPage([accessRow("Pixel Forge", "requested")], null) } },
    });
    await harness.ready(page, "#/admin/publish-requests");
    await page.waitForSelector("[data-table=publish-requests] tbody tr");
    await page.waitForFunction(() => document.fonts.status === "loaded");
    // The heading is wider than its column: it takes two lines, broken where the compound joins.
    expect(await page.evaluate(() => document.querySelector("#main h1")!.getBoundingClientRect().height)).toBeGreaterThan(40);
    await screenshot(page, "admin-publish-requests-de-640");
    expect(await brokenWords(page)).toEqual([]);
  });
});

describe("the main region", () => {
  it("takes the focus that falls back to it without a ring across the page", async () => {
    const { page } = await harness.open({ model: { session: signedIn() } });
    await harness.ready(page, "#/library");
    await page.waitForSelector(".st-library");
    // Focus moved by the page after a key press shows its ring on controls;
    // the region it falls back to when its control left is none.
    await page.keyboard.press("Tab");
    const ring = await page.evaluate(() => {
      const main = document.getElementById("main")!;
      main.focus();
      const style = getComputedStyle(main);
      return { focused: document.activeElement === main, outline: style.outlineStyle === "none" ? "none" : `${style.outlineWidth} ${style.outlineStyle}` };
    });
    expect(ring).toEqual({ focused: true, outline: "none" });
  });
});
