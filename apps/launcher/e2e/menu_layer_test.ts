// A game's "⋯" menu stands above everything around it wherever it opens: a
// click at the place where an item is drawn reaches that item, never the row
// below it (whose entrance movement, or any other layer, might cover the
// menu), never nothing beyond the window's edge. Checked by pointer, in every
// language, for every row of the Library (the last one too, with the window's
// bottom edge right under it) and on the game page.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { signedIn, view } from "../src/bridge/testing/install_fixtures";
import { gameDetail, library, libraryEntry, summary, wishlist } from "../src/screens/store/testing/api_fixtures";
import type { ApiTable } from "./fake_api";
import { useHarness } from "./harness";

const harness = useHarness();

const GAMES = [1, 2, 3].map((n) => summary(n));
const API: ApiTable = {
  "GET /v1/library": { body: library(GAMES.map((g, i) => libraryEntry(g, `2026-1${i}-01T10:00:00Z`, 60 * (i + 1), null))) },
  "GET /v1/wishlist": { body: wishlist([]) },
  "GET /v1/games/ember-run": { body: gameDetail(1, { owned: true }) },
};
const INSTALLS = GAMES.map((g) => view(g.title, { status: "installed", version: "1.0" }, { game_id: g.id, slug: g.slug }));

async function openLibrary(locale: string, viewport: { width: number; height: number }) {
  const session = await harness.open({
    model: { session: signedIn(), installs: INSTALLS },
    api: API,
    storage: { "velmarix.locale": locale },
    viewport,
  });
  return session.page;
}

/** Waits until no movement that ends is still running, so that nothing drawn moves under the pointer. */
async function settled(page: Page) {
  await page.waitForFunction(() =>
    document.getAnimations().every((a) => a.playState !== "running" || a.effect?.getComputedTiming().iterations === Infinity),
  );
}

// While armed, a click is only recorded, as what it reached, and goes no
// further: the items are tried without running their actions.
async function probeClicks(page: Page) {
  await page.evaluate(() => {
    const w = window as unknown as { __reached: string[]; __armed: boolean };
    w.__reached = [];
    w.__armed = false;
    window.addEventListener(
      "click",
      (event) => {
        if (!w.__armed) return;
        w.__armed = false;
        const target = event.target as Element;
        const item = target.closest("[role=menuitem]");
        const row = target.closest(".vx-row")?.querySelector(".vx-row-title")?.textContent;
        const control = target.closest("button, a");
        w.__reached.push(
          item
            ? `item ${item.textContent}`
            : `${row ? `row ${row}: ` : ""}${control?.getAttribute("aria-label") ?? control?.textContent ?? target.tagName}`,
        );
        event.stopPropagation();
        event.preventDefault();
      },
      true,
    );
  });
}

const arm = (page: Page) => page.evaluate(() => ((window as unknown as { __armed: boolean }).__armed = true));
const reached = (page: Page) => page.evaluate(() => (window as unknown as { __reached: string[] }).__reached.splice(0));

/**
 * Opens the menu of its button, then clicks the middle of each item where it
 * is drawn; answers what each click reached beside the items' own labels.
 */
async function clickEveryItem(page: Page, button: string) {
  const open = async () => {
    if ((await page.getAttribute(button, "aria-expanded")) !== "true") await page.click(button);
    await page.waitForSelector(".vx-menu-list:not([hidden]) [role=menuitem]");
    await settled(page);
  };
  await open();
  const items = page.locator(".vx-menu-list:not([hidden]) [role=menuitem]");
  const labels = await items.allTextContents();
  const got: string[] = [];
  for (let i = 0; i < labels.length; i++) {
    await open();
    const box = (await items.nth(i).boundingBox())!;
    await arm(page);
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    got.push(...(await reached(page)));
  }
  await page.keyboard.press("Escape");
  return { labels, got };
}

describe("a game's actions menu stands above its surroundings", () => {
  it.each(["en", "de", "fr", "es"])("%s: each item of each Library row's menu takes the click drawn on it", async (locale) => {
    const page = await openLibrary(locale, { width: 1400, height: 900 });
    await harness.ready(page, "#/library");
    await page.waitForSelector(".st-library .vx-row >> nth=2");
    await settled(page);
    await probeClicks(page);
    for (let row = 0; row < GAMES.length; row++) {
      const { labels, got } = await clickEveryItem(page, `.st-library .vx-row >> nth=${row} >> .vx-menu-button`);
      expect(labels.length, `row ${row}`).toBe(4);
      expect(got, `row ${row}`).toEqual(labels.map((l) => `item ${l}`));
    }
  });

  it("the last row's menu opens inside the window when the window's edge is right below the row", async () => {
    const page = await openLibrary("de", { width: 1400, height: 620 });
    await harness.ready(page, "#/library");
    await page.waitForSelector(".st-library .vx-row >> nth=2");
    await page.evaluate(() => {
      const main = document.getElementById("main")!;
      main.scrollTop = main.scrollHeight;
    });
    await settled(page);
    const last = ".st-library .vx-row >> nth=2 >> .vx-menu-button";
    const below = await page.evaluate(() => {
      const rows = document.querySelectorAll(".st-library .vx-row");
      return window.innerHeight - rows[rows.length - 1]!.getBoundingClientRect().bottom;
    });
    // The fixture is only a test of the edge while the menu cannot fit below the row.
    expect(below).toBeLessThan(150);
    await probeClicks(page);
    const { labels, got } = await clickEveryItem(page, last);
    expect(got).toEqual(labels.map((l) => `item ${l}`));
  });

  it("the game page's menu takes the clicks drawn on it", async () => {
    const page = await openLibrary("en", { width: 1400, height: 900 });
    await harness.ready(page, "#/g/ember-run");
    await page.waitForSelector(".st-game-actions .vx-menu-button");
    await settled(page);
    await probeClicks(page);
    const { labels, got } = await clickEveryItem(page, ".st-game-actions .vx-menu-button");
    expect(labels).toEqual(["Open folder", "Verify files", "Uninstall"]);
    expect(got).toEqual(labels.map((l) => `item ${l}`));
  });

  it("Verify files of the first row verifies the first game and starts no other", async () => {
    const page = await openLibrary("de", { width: 1400, height: 900 });
    await harness.ready(page, "#/library");
    await page.waitForSelector(".st-library .vx-row >> nth=2");
    await settled(page);
    const title = await page.textContent(".st-library .vx-row >> nth=0 >> .vx-row-title");
    const first = GAMES.find((g) => g.title === title)!;
    await page.click(".st-library .vx-row >> nth=0 >> .vx-menu-button");
    await settled(page);
    const verify = page.locator(".vx-menu-list:not([hidden]) [role=menuitem] >> nth=1");
    expect(await verify.textContent()).toBe("Dateien überprüfen");
    const box = (await verify.boundingBox())!;
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    await expect
      .poll(() => page.evaluate(() => window.__velmarixFake!.calls.filter((c) => c.command === "verify").map((c) => c.args.gameId)))
      .toEqual([first.id]);
    expect(await page.evaluate(() => window.__velmarixFake!.calls.filter((c) => c.command === "play").length)).toBe(0);
  });
});
