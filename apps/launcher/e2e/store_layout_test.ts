// Layout details of the store screens in the browser at the small window size
// (and the largest): the Library's tabs and panels, the price on narrow cards
// and the prices of a rail on one line, the filter chip
// rows in a language with long labels, and the focus ring of a result reached
// with the arrow keys.
import { describe, expect, it } from "vitest";
import { signedIn } from "../src/bridge/testing/install_fixtures";
import { library, libraryEntry, manyGames, rail, searchPage, showcase, summary, wishlist } from "../src/screens/store/testing/api_fixtures";
import type { ApiTable } from "./fake_api";
import { settledView, useHarness } from "./harness";

const harness = useHarness();

async function open(hash: string, api: ApiTable = {}, locale = "en") {
  const session = await harness.open({
    model: { session: signedIn() },
    storage: { "velmarix.locale": locale },
    api,
    viewport: { width: 1024, height: 700 },
  });
  await harness.ready(session.page, hash);
  return session.page;
}

describe("store layout at 1024 x 700", () => {
  it("Library: hidden tab panels take no room and the tab bar does not scroll", async () => {
    const page = await open("#/library?tab=owned", {
      "GET /v1/library": { body: library([libraryEntry(summary(1), "2026-11-01T10:00:00Z", 0, null)]) },
      "GET /v1/wishlist": { body: wishlist([summary(5)]) },
    });
    await page.waitForSelector("#st-library-panel-owned .vx-row");
    const layout = await page.evaluate(() => {
      const bar = document.querySelector<HTMLElement>("[role=tablist]")!;
      const hidden = [...document.querySelectorAll<HTMLElement>("[role=tabpanel][hidden]")];
      const shown = document.querySelector<HTMLElement>("[role=tabpanel]:not([hidden])")!;
      return {
        hidden: hidden.map((p) => p.getBoundingClientRect().height),
        gap: shown.getBoundingClientRect().top - bar.getBoundingClientRect().bottom,
        barOverflow: [bar.scrollHeight - bar.clientHeight, bar.scrollWidth - bar.clientWidth],
      };
    });
    expect(layout.hidden).toEqual([0, 0]);
    expect(layout.gap).toBeLessThan(40);
    expect(layout.barOverflow).toEqual([0, 0]);
  });

  it("Showcase: four cards to a rail, and every card's price keeps to the card's right edge, stamp or not", async () => {
    const page = await open("#/");
    await page.waitForSelector(".st-rail a.vx-card");
    const columns = await page.evaluate(() => getComputedStyle(document.querySelector(".st-rail .vx-rail-items")!).gridTemplateColumns.split(" ").length);
    expect(columns).toBe(4);
    const offsets = await page.evaluate(() =>
      [...document.querySelectorAll(".st-rail a.vx-card")].map((card) => {
        const price = card.querySelector(".vx-card-price")!.getBoundingClientRect();
        return Math.round(card.getBoundingClientRect().right - price.right);
      }),
    );
    expect(new Set(offsets)).toEqual(new Set([0]));
  });

  it("Showcase at 1920 px: the prices of a rail line up whatever the length of the titles", async () => {
    const long = "A title long enough to take a second line under its cover";
    const page = await open("#/", {
      "GET /v1/showcase": { body: showcase([rail("picked", "picked", [summary(1), summary(2, { title: long }), summary(3), summary(4)])]) },
    });
    await page.setViewportSize({ width: 1920, height: 1080 });
    await page.waitForSelector(".st-rail a.vx-card");
    // The cards rise in one after another: measured during that, each stands
    // at another height of its movement (a loaded machine measures mid-way).
    await page.evaluate(() => document.fonts.ready);
    await settledView(page);
    const layout = await page.evaluate(() =>
      [...document.querySelectorAll(".st-rail a.vx-card")].map((card) => ({
        titleHeight: Math.round(card.querySelector(".vx-card-title")!.getBoundingClientRect().height),
        priceTop: Math.round(card.querySelector(".vx-card-price")!.getBoundingClientRect().top),
      })),
    );
    expect(new Set(layout.map((c) => c.titleHeight)).size).toBeGreaterThan(1);
    expect(new Set(layout.map((c) => c.priceTop)).size).toBe(1);
  });

  it("Browse in Spanish: the chips of the three filter rows start on one line", async () => {
    const page = await open("#/browse", {}, "es");
    await page.waitForSelector(".st-chip-row");
    const starts = await page.evaluate(() =>
      [...document.querySelectorAll(".st-chip-row")].map((row) => Math.round(row.querySelector("button")!.getBoundingClientRect().left)),
    );
    expect(starts).toHaveLength(3);
    expect(new Set(starts).size).toBe(1);
  });

  it.each([
    [1024, 700],
    [1920, 1080],
  ])("Browse at %i px: a result card not yet drawn holds the height of a drawn one", async (width, height) => {
    const { page } = await harness.open({
      model: { session: signedIn() },
      api: { "GET /v1/games": { body: searchPage(manyGames(60), "q") } },
      viewport: { width, height },
    });
    await harness.ready(page, "#/browse");
    await page.waitForSelector(".st-results a.vx-card");
    // The first card is drawn; the last, some screens below, is not yet.
    const heights = await page.evaluate(() => {
      const items = [...document.querySelectorAll(".st-results-grid > li")];
      return [items[0]!, items.at(-1)!].map((li) => li.getBoundingClientRect().height);
    });
    expect(Math.abs(heights[1]! - heights[0]!)).toBeLessThan(4);
  });

  it("Browse: Arrow Down from the search field moves to a card whose focus ring lies inside the box the card paints in", async () => {
    const page = await open("#/browse", { "GET /v1/games": { body: searchPage(manyGames(12), "q-all") } });
    await page.waitForSelector(".st-results a.vx-card");
    await page.focus("#st-search");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    const ring = await page.evaluate(() => {
      const card = document.activeElement as HTMLElement;
      // Result cards sit in items that paint only inside their own box (content-visibility).
      const item = card.closest("li")!;
      const style = getComputedStyle(card);
      const reach = parseFloat(style.outlineOffset) + parseFloat(style.outlineWidth);
      const c = card.getBoundingClientRect();
      const i = item.getBoundingClientRect();
      return {
        card: card.matches(".st-results-grid > li > a.vx-card:focus-visible"),
        drawn: style.outlineStyle !== "none" && parseFloat(style.outlineWidth) > 0,
        inside: c.left - reach >= i.left - 0.5 && c.right + reach <= i.right + 0.5 && c.top - reach >= i.top - 0.5 && c.bottom + reach <= i.bottom + 0.5,
      };
    });
    expect(ring).toEqual({ card: true, drawn: true, inside: true });
  });

  it("Browse: a result the arrows reach shows the ring also when the engine does not take the page's move for keyboard focus", async () => {
    // After a pointer press, keys that the page hears but the browser did not
    // see typed leave focus the page moves without :focus-visible, as the
    // desktop window's engine leaves every move of the page's own.
    const page = await open("#/browse", { "GET /v1/games": { body: searchPage(manyGames(12), "q-all") } });
    for (const view of ["grid", "list"]) {
      await page.evaluate((v) => (location.hash = `#/browse?view=${v}`), view);
      await page.waitForSelector(`.st-results-${view} a`);
      await page.click("#st-search");
      const ring = await page.evaluate(() => {
        const press = (key: string) =>
          document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
        press("ArrowDown");
        press("ArrowRight");
        const focused = document.activeElement as HTMLElement;
        const style = getComputedStyle(focused);
        return {
          result: focused.matches(".st-results a") && focused !== document.querySelector(".st-results a"),
          engineRing: focused.matches(":focus-visible"),
          drawn: style.outlineStyle !== "none" && parseFloat(style.outlineWidth) >= 2,
        };
      });
      expect(ring, view).toEqual({ result: true, engineRing: false, drawn: true });
    }
  });
});
