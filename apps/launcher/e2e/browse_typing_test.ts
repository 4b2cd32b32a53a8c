// Browse's search field under a fast typist, in the browser: each key shows in
// the field without the result list being redrawn, a chip pressed right after
// typing (even before the last keys reached the page, even after the typing
// pause ended with keys still on their way) searches for the whole text, and
// an answer that comes after a newer
// one was asked for never shows.
import type { Request } from "playwright-core";
import { describe, expect, it } from "vitest";
import { signedIn } from "../src/bridge/testing/install_fixtures";
import { ROUTE_DELAY_MS, TYPING_DELAY_MS } from "../src/screens/store/browse";
import { manyGames, searchPage } from "../src/screens/store/testing/api_fixtures";
import type { ApiTable } from "./fake_api";
import { searchedTooSoon, useHarness, watchTyping } from "./harness";

const harness = useHarness();

async function openBrowse(api: ApiTable) {
  const session = await harness.open({ model: { session: signedIn() }, api });
  await harness.ready(session.page, "#/browse");
  await session.page.waitForSelector(".st-results a.vx-card");
  return session;
}

/** Browse with 20 games (3 for any search), on a clock of the test's own. */
async function openWithClock() {
  const games = manyGames(20);
  const session = await harness.open({
    model: { session: signedIn() },
    api: { "GET /v1/games": (_m, _b, url) => ({ body: searchPage(games.slice(0, url.searchParams.has("q") ? 3 : 20), "q") }) },
  });
  await session.page.clock.install();
  await harness.ready(session.page, "#/browse");
  await session.page.waitForSelector(".st-results a.vx-card");
  return session;
}

describe("typing in Browse", () => {
  it("shows every key at once, leaves the results alone meanwhile, and a chip right after takes the whole text", async () => {
    const games = manyGames(200);
    const { page, api } = await openBrowse({
      "GET /v1/games": (_m, _b, url) => {
        const q = url.searchParams.get("q");
        if (q === null) return { body: searchPage(games, "q-all") };
        // Slower than the typing, so that no answer lands between two keys.
        return { body: searchPage(games.slice(0, 3), `q-${q}-${url.searchParams.get("session") ?? ""}`), delay: 1_500 };
      },
    });
    await page.evaluate(() => {
      const w = window as unknown as { __resultMutations: number };
      w.__resultMutations = 0;
      new MutationObserver((records) => (w.__resultMutations += records.length)).observe(document.querySelector(".st-results")!, {
        childList: true,
        subtree: true,
        characterData: true,
      });
    });
    const typedTexts = await watchTyping(page, "#st-search");
    await page.focus("#st-search");
    const word = "lantern";
    for (let i = 0; i < word.length; i++) {
      await page.keyboard.press(word[i]!);
      expect(await page.inputValue("#st-search")).toBe(word.slice(0, i + 1));
      await page.waitForTimeout(60);
    }
    // Typing redrew the field, not the 200 cards under it.
    expect(await page.evaluate(() => (window as unknown as { __resultMutations: number }).__resultMutations)).toBe(0);
    await page.click("button:has-text('Under 15 min')");
    await page.waitForSelector(".st-results-line:has-text('3 games for “lantern”')");
    // A part of the word is searched for only after it stood for the whole
    // pause; the chip's search carries all of it (a search for the word alone
    // may have gone out if the click came after the pause).
    const typed = await typedTexts();
    expect(typed.map((t) => t.value)).toEqual([...word].map((_, i) => word.slice(0, i + 1)));
    const searches = api.calls.filter((c) => c.key === "GET /v1/games").map((c) => c.query);
    const partial = searches.flatMap((q) => (q.q !== undefined && q.q !== word ? [q.q] : []));
    expect(searchedTooSoon(typed, partial, TYPING_DELAY_MS)).toEqual([]);
    expect(searches.at(-1)).toEqual({ q: "lantern", session: "lt15" });
    await expect.poll(() => page.evaluate(() => location.hash)).toBe("#/browse?q=lantern&session=lt15");
  });

  it("a chip pressed before the last keys reached the page acts on the whole text and leaves those keys in the field", async () => {
    // The desktop window's engine may hand the page a click before keys typed
    // ahead of it; here the keys after the click come late on purpose. The
    // page's clock stands still, so the typing pause cannot end in between.
    const { page, api } = await openWithClock();
    const chip = (await page.locator("button:has-text('Under 15 min')").boundingBox())!;
    await page.clock.pauseAt(Date.now() + 1_000);
    await page.focus("#st-search");
    await page.keyboard.type("lan");
    await page.mouse.click(chip.x + chip.width / 2, chip.y + chip.height / 2);
    await page.keyboard.type("tern");
    expect(await page.inputValue("#st-search")).toBe("lantern");
    expect(await page.evaluate(() => document.activeElement?.id)).toBe("st-search");
    await page.clock.runFor(TYPING_DELAY_MS + 50);
    await page.clock.resume();
    await page.waitForSelector(".st-results-line:has-text('3 games for “lantern”')");
    const searches = api.calls.filter((c) => c.key === "GET /v1/games").map((c) => c.query);
    expect(searches.slice(1)).toEqual([{ q: "lantern", session: "lt15" }]);
    expect(await page.getAttribute("button:has-text('Under 15 min')", "aria-pressed")).toBe("true");
  });

  it.each([
    ["l", ["a", "n", "t", "e", "r", "n"], "lantern"],
    ["ash", [" ", "g", "a", "r", "d", "e", "n"], "ash garden"],
    ["lanx", ["Backspace", "t", "e", "r", "n"], "lantern"],
  ])("a chip pressed after the typing pause ended: the keys that reach it after %j go to the field", async (before, after, word) => {
    // Under load the window's engine may hand the page the click later than
    // the typing pause, and the keys typed after it come later still: the
    // chip has focus when they arrive. The page's clock is moved on by hand
    // past the pause (and the route's delay) before the click.
    const { page, api } = await openWithClock();
    const chip = "button:has-text('Under 15 min')";
    const box = (await page.locator(chip).boundingBox())!;
    await page.clock.pauseAt(Date.now() + 1_000);
    await page.focus("#st-search");
    await page.keyboard.type(before);
    await page.clock.runFor(TYPING_DELAY_MS + ROUTE_DELAY_MS + 50);
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe("Under 15 min");
    for (const key of after) await page.keyboard.press(key);
    expect(await page.inputValue("#st-search")).toBe(word);
    expect(await page.evaluate(() => document.activeElement?.id)).toBe("st-search");
    await page.clock.runFor(TYPING_DELAY_MS + ROUTE_DELAY_MS + 50);
    await page.clock.resume();
    await page.waitForSelector(`.st-results-line:has-text('3 games for “${word}”')`);
    const searches = api.calls.filter((c) => c.key === "GET /v1/games").map((c) => c.query);
    expect(searches.at(-1)).toEqual({ q: word, session: "lt15" });
    expect(await page.getAttribute(chip, "aria-pressed")).toBe("true");
    await expect.poll(() => page.evaluate(() => location.hash)).toBe(`#/browse?${new URLSearchParams({ q: word, session: "lt15" })}`);
  });

  it("drops the answer of a search that a newer one replaced", async () => {
    const { page } = await openBrowse({
      "GET /v1/games": (_m, _b, url) => {
        const q = url.searchParams.get("q") ?? "";
        if (q === "ab") return { body: searchPage(manyGames(5), "q-ab"), delay: 1_200 };
        return { body: searchPage(manyGames(q === "" ? 12 : 2), `q-${q}`) };
      },
    });
    // How the search for "ab" ended: aborted by the page, or answered.
    const replaced = new Promise<string>((resolve) => {
      const isAb = (r: Request) => r.method() === "GET" && new URL(r.url()).searchParams.get("q") === "ab";
      page.on("requestfailed", (r) => isAb(r) && resolve(r.failure()?.errorText ?? "failed"));
      page.on("requestfinished", (r) => isAb(r) && resolve("answered"));
    });
    await page.focus("#st-search");
    await page.keyboard.type("ab");
    // The pause lets the search for "ab" go out; its answer is slow.
    await expect.poll(() => page.evaluate(() => location.hash)).toBe("#/browse?q=ab");
    await page.keyboard.type("c");
    await page.waitForSelector(".st-results-line:has-text('2 games for “abc”')");
    // Its answer can no longer reach the page.
    expect(await replaced).toBe("net::ERR_ABORTED");
    expect(await page.textContent(".st-results-line")).toBe("2 games for “abc”");
    expect(await page.locator(".st-results a.vx-card").count()).toBe(2);
  });
});
