// Browse's "Show more" on a slow service, in the browser: a page asked for
// under an earlier search that comes back (or fails) late changes nothing under
// the newer search, whose own "Show more" stays busy until its own page is in.
import type { Request } from "playwright-core";
import { describe, expect, it } from "vitest";
import { signedIn } from "../src/bridge/testing/install_fixtures";
import { manyGames, searchPage } from "../src/screens/store/testing/api_fixtures";
import type { ApiAnswer } from "./fake_api";
import { useHarness } from "./harness";

const harness = useHarness();

/** A service answer the test lets go when it chooses. */
function held() {
  let release!: () => void;
  const until = new Promise<void>((resolve) => (release = resolve));
  return { until, release };
}

const cards = ".st-results a.vx-card";
const showMore = ".st-more button";

describe("Show more in Browse", () => {
  it.each<[string, ApiAnswer["status"], unknown]>([
    ["answers", 200, null],
    ["fails", 500, { error: { code: "internal", message: "Down for a moment." } }],
  ])("an earlier search's page that %s late changes nothing under the newer search", async (_name, status, failure) => {
    const games = manyGames(40);
    const oldPage = held();
    const newPage = held();
    const { page, api } = await harness.open({
      model: { session: signedIn() },
      api: {
        "GET /v1/games": (_m, _b, url) => {
          const more = url.searchParams.has("cursor");
          if (url.searchParams.get("q") === "comet") {
            return more
              ? { body: searchPage(games.slice(32, 38), "q-comet-2"), until: newPage.until }
              : { body: searchPage(games.slice(26, 32), "q-comet", "c-comet") };
          }
          return more
            ? { status, body: failure ?? searchPage(games.slice(20, 26), "q-all-2"), until: oldPage.until }
            : { body: searchPage(games.slice(0, 20), "q-all", "c-all") };
        },
      },
    });
    await harness.ready(page, "#/browse");
    await page.waitForSelector(cards);

    const asked = page.waitForRequest((r) => r.url().includes("cursor=c-all"));
    await page.click(showMore);
    const oldRequest: Request = await asked;
    await page.fill("#st-search", "comet");
    await page.waitForSelector(".st-results-line:has-text('for “comet”')");
    await expect.poll(() => page.locator(cards).count()).toBe(6);
    await page.click(showMore);
    expect(await page.getAttribute(showMore, "aria-busy")).toBe("true");

    // The earlier page comes back while the newer one is still on its way.
    oldPage.release();
    await oldRequest.response();
    await page.evaluate(() => new Promise((done) => setTimeout(() => requestAnimationFrame(done), 200)));
    expect(await page.getAttribute(showMore, "aria-busy")).toBe("true");
    expect(await page.getByText("Down for a moment.").count()).toBe(0);
    // A busy button is announced as unavailable; the click reaches it anyway,
    // as a user's would, and must not ask for the page a second time.
    await page.click(showMore, { force: true });

    newPage.release();
    await expect.poll(() => page.locator(cards).count()).toBe(12);
    const shown = await page.locator(cards).evaluateAll((links) => links.map((a) => a.getAttribute("href")));
    expect(new Set(shown).size).toBe(12);
    expect(await page.getByText("Down for a moment.").count()).toBe(0);
    expect(api.calls.filter((c) => c.query.cursor === "c-comet")).toHaveLength(1);
  });
});
