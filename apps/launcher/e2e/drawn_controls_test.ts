// Controls as they are drawn: a focus ring whole around its control (not cut
// by a scrolling container, not wider than the control), and the curation
// file's outcome choices that read as chosen only when chosen and answer the
// arrow keys.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { signedInUser } from "../src/bridge/testing/fake_bridge";
import { signedIn } from "../src/bridge/testing/install_fixtures";
import { curationFile, GAME_ID as CURATION_GAME } from "../src/screens/curation/testing/fixtures";
import { library, libraryEntry, summary, wishlist } from "../src/screens/store/testing/api_fixtures";
import {
  buildList, GAME_ID as WORKSHOP_GAME, publishAccess, STUDIO_ID, workshopGame,
} from "../src/screens/workshop/testing/fixtures";
import { screenshot, useHarness } from "./harness";
import { press } from "./keys";

const harness = useHarness();

/**
 * The focused element's ring, as its outline is drawn around its box, and
 * every ancestor that clips its content and would cut the ring: each as the
 * ancestor's class and the sides it cuts.
 */
function focusRing(page: Page) {
  return page.evaluate(() => {
    const el = document.activeElement as HTMLElement;
    const style = getComputedStyle(el);
    const reach = parseFloat(style.outlineOffset) + parseFloat(style.outlineWidth);
    const box = el.getBoundingClientRect();
    const ring = { left: box.left - reach, right: box.right + reach, top: box.top - reach, bottom: box.bottom + reach };
    const cut: string[] = [];
    for (let up = el.parentElement; up && up !== document.body; up = up.parentElement) {
      const s = getComputedStyle(up);
      if (s.overflowX === "visible" && s.overflowY === "visible") continue;
      const clip = up.getBoundingClientRect();
      const sides: string[] = (["left", "top"] as const).filter((side) => ring[side] < clip[side] - 0.5);
      sides.push(...(["right", "bottom"] as const).filter((side) => ring[side] > clip[side] + 0.5));
      if (sides.length > 0) cut.push(`${up.className}: ${sides.join(" ")}`);
    }
    return { style: style.outlineStyle, width: ring.right - ring.left, cut };
  });
}

describe("focus rings drawn whole", () => {
  it("the Library's focused tab, inside its scrolling tab list", async () => {
    const { page } = await harness.open({
      model: { session: signedIn() },
      api: {
        "GET /v1/library": { body: library([libraryEntry(summary(1), "2026-11-01T10:00:00Z", 0, null)]) },
        "GET /v1/wishlist": { body: wishlist([]) },
      },
    });
    await harness.ready(page, "#/library");
    await page.waitForSelector(".vx-tabs [role=tab][aria-selected=true]");
    await page.focus(".vx-tabs [role=tab][aria-selected=true]");
    await page.keyboard.press("ArrowRight");
    await screenshot(page, "library-tab-focus");
    const ring = await focusRing(page);
    expect(ring.style).not.toBe("none");
    expect(ring.cut).toEqual([]);
  });

  it("a link of the workshop's checklist, as wide as its text", async () => {
    const game = workshopGame({ status: "draft", checklist: { build: false, page: true, recipe: false, charter: false } });
    const { page } = await harness.open({
      model: {
        session: signedIn({ user: { ...signedInUser()!, studios: [{ id: STUDIO_ID, name: "Forge Folk", role: "owner", publish_access: "approved" }] } }),
      },
      api: {
        [`GET /v1/workshop/games/${WORKSHOP_GAME}`]: { body: game },
        [`GET /v1/workshop/games/${WORKSHOP_GAME}/builds`]: { body: buildList([]) },
        [`GET /v1/studios/${STUDIO_ID}/publish-access`]: { body: publishAccess("approved") },
      },
    });
    await harness.ready(page, `#/workshop/${WORKSHOP_GAME}`);
    const link = page.locator(".ws-check a").first();
    await link.waitFor();
    await link.focus();
    await press(page, "Shift+Tab");
    await page.keyboard.press("Tab");
    await screenshot(page, "workshop-checklist-focus");
    const text = await link.evaluate((a) => {
      const range = document.createRange();
      range.selectNodeContents(a);
      return range.getBoundingClientRect().width;
    });
    const ring = await focusRing(page);
    expect(ring.style).not.toBe("none");
    // The ring reaches twice its own reach past the text, no more.
    expect(ring.width).toBeLessThan(text + 2 * 8);
  });
});

describe("the curation file's outcome", () => {
  it("is chosen with the arrow keys, drawn by the page, and a choice takes its error away", async () => {
    const { page } = await harness.open({
      model: { session: signedIn({ user: { ...signedInUser()!, roles: ["player", "curator"] } }) },
      api: { [`GET /v1/curation/games/${CURATION_GAME}`]: { body: curationFile("in_review") } },
    });
    await harness.ready(page, `#/curation/${CURATION_GAME}`);
    await page.waitForSelector(".cu-form");
    const radios = page.locator(".cu-form input[name=outcome]");
    const checked = () => radios.evaluateAll((all) => all.map((r) => (r as HTMLInputElement).checked));
    const focusedIndex = () => radios.evaluateAll((all) => all.findIndex((r) => r === document.activeElement));
    await page.click(".cu-form button[type=submit]");
    await page.waitForSelector("#cu-outcome-error");
    await screenshot(page, "curation-outcome-none");

    // From the reason field, Shift+Tab reaches the group; the arrows choose.
    await page.focus("#cu-reason");
    await press(page, "Shift+Tab");
    expect(await focusedIndex()).toBeGreaterThanOrEqual(0);
    await radios.first().focus();
    await page.keyboard.press("ArrowDown");
    expect(await checked()).toEqual([false, true, false]);
    expect(await focusedIndex()).toBe(1);
    await expect.poll(() => page.locator("#cu-outcome-error").count()).toBe(0);
    expect(await page.getAttribute(".cu-choices", "aria-describedby")).toBeNull();
    await page.keyboard.press("ArrowUp");
    await page.keyboard.press("ArrowUp");
    expect(await checked()).toEqual([false, false, true]);
    await page.keyboard.press("ArrowRight");
    expect(await checked()).toEqual([true, false, false]);
    // Each is drawn by the page's own style, as in every engine, not by the
    // engine's, which in the desktop window drew the unchosen as filled dots.
    expect(await radios.evaluateAll((all) => all.map((r) => getComputedStyle(r).appearance))).toEqual(["none", "none", "none"]);
    const fills = await radios.evaluateAll((all) => all.map((r) => getComputedStyle(r, "::before").backgroundColor));
    expect(fills[1]).toBe(fills[2]);
    expect(fills[0]).not.toBe(fills[1]);
    await screenshot(page, "curation-outcome-chosen");
  });
});
