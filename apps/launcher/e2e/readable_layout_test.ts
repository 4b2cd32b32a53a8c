// Texts that must stay readable where they are drawn: badges on a game's own
// colours, the Recipe's selects at every window width and language, number
// badges beside prices, and long German headings in a narrow column.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { signedIn } from "../src/bridge/testing/install_fixtures";
import { gameDetail } from "../src/screens/store/testing/api_fixtures";
import { useHarness } from "./harness";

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
