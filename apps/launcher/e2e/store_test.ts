// The store screens in the browser: Showcase, Browse, the game page and the
// Library, with the game actions and the store dialogs, over validated
// fixtures of the web API and the fake back end, in English and German, at
// both window sizes.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import type { FakeModel } from "../src/bridge/testing/fake_bridge";
import { signedIn, view } from "../src/bridge/testing/install_fixtures";
import { checkUsageEvent } from "../src/schemas/usage_events";
import {
  acquired, gameDetail, library, libraryEntry, manyGames, requiresPayment, searchPage, summary, wishlist,
} from "../src/screens/store/testing/api_fixtures";
import type { ApiTable } from "./fake_api";
import { screenshot, searchedTooSoon, useHarness, watchTyping } from "./harness";
import { press } from "./keys";
import { TYPING_DELAY_MS } from "../src/screens/store/browse";

const harness = useHarness();

async function openStore(options: { api?: ApiTable; model?: Partial<FakeModel>; storage?: Record<string, string> } = {}) {
  const session = await harness.open({
    model: { session: signedIn(), ...options.model },
    ...(options.api ? { api: options.api } : {}),
    ...(options.storage ? { storage: options.storage } : {}),
  });
  // The web view logs every answer outside 200..299 that a test asks the fake
  // service for; those are the failures under test, not faults of the page.
  const problems = session.problems;
  const push = problems.push.bind(problems);
  problems.push = (...items: string[]) =>
    push(...items.filter((p) => !/^console: Failed to load resource: the server responded with a status of (402|404|500|503)/.test(p)));
  return session;
}

const tracked = (page: Page) => page.evaluate(() => window.__velmarixFake!.model.tracked);
const focused = (page: Page) => page.evaluate(() => {
  const el = document.activeElement as HTMLElement | null;
  return el ? el.id || el.getAttribute("aria-label") || el.textContent?.trim() || el.tagName : "";
});
// Whether the focused element has an outline: the search field marks focus
// with its border alone, and a ring as well would frame it twice.
const outlined = (page: Page) => page.evaluate(() => getComputedStyle(document.activeElement!).outlineStyle !== "none");

/** Every recorded usage event is one the service takes from the client, with valid props. */
async function expectValidEvents(page: Page) {
  const events = await tracked(page);
  const problems = events
    .map((e) => checkUsageEvent({ name: e.name, source: "launcher", ids: { game_id: e.gameId }, props: e.props as Record<string, unknown> }))
    .filter((r) => !r.ok);
  expect(problems).toEqual([]);
  return events;
}

async function noOverflow(page: Page): Promise<number[]> {
  return page.evaluate(() => {
    const main = document.getElementById("main")!;
    return [document.documentElement.scrollWidth - window.innerWidth, main.scrollWidth - main.clientWidth];
  });
}

const ember = gameDetail(1, { palette: { bg: "#14100e", surface: "#221a16", text: "#f4ede6", muted: "#b8aca1", action: "#ff8a3d", on_action: "#14100e" } });
const GAME_API: ApiTable = {
  "GET /v1/games/ember-run": { body: ember },
  "GET /v1/games/ashen-road": { body: gameDetail(2, { owned: true }) },
  "GET /v1/library": { body: library([
    libraryEntry(summary(1), "2026-11-01T10:00:00Z", 5400, "2026-12-12T10:00:00Z"),
    libraryEntry(summary(2), "2026-12-01T10:00:00Z", 0, null),
    libraryEntry(summary(3), "2026-10-01T10:00:00Z", 40, "2026-10-02T10:00:00Z"),
  ]) },
  "GET /v1/wishlist": { body: wishlist([summary(5, { has_demo: true }), summary(6)]) },
};

describe("store screens at both sizes, in English and German", () => {
  it.each([
    [1180, 760, "en"],
    [940, 600, "de"],
    [1180, 760, "de"],
    [940, 600, "en"],
  ])("%ix%i %s: every store screen lays out without overflow or policy violation", async (width, height, locale) => {
    const { page } = await openStore({
      api: GAME_API,
      storage: { "velmarix.locale": locale },
      model: { installs: [
        view("Ember Run", { status: "downloading", progress: 0.42 }, { game_id: summary(1).id, slug: "ember-run" }),
        view("Ashen Road", { status: "installed", version: "1.0" }, { game_id: summary(2).id, slug: "ashen-road" }),
      ] },
    });
    await page.setViewportSize({ width, height });
    for (const [hash, name, selector] of [
      ["#/", "showcase", ".st-hero"],
      ["#/browse", "browse", ".st-results .vx-card"],
      ["#/browse?view=list", "browse-list", ".st-results .vx-row"],
      ["#/g/ember-run", "game", ".st-game-head"],
      ["#/library", "library", ".st-library .vx-row"],
      ["#/library?tab=owned", "library-owned", ".st-library .vx-row"],
      ["#/library?tab=wishlist", "library-wishlist", ".st-wish"],
    ] as const) {
      await harness.ready(page, hash);
      await page.waitForSelector(selector);
      expect(await noOverflow(page), `${hash} ${width}`).toEqual([0, 0]);
      const shot = (width === 1180 && locale === "en") || (width === 940 && locale === "de" && (hash === "#/" || hash === "#/g/ember-run"));
      if (shot) await screenshot(page, `store-${name}-${locale}-${width}`);
    }
    if (locale === "de") expect(await page.textContent(".st-library h1")).toBe("Bibliothek");
    // The dialogs fit the window too.
    await harness.ready(page, "#/g/ember-run");
    await page.click(".st-secondary button:nth-child(2)");
    await page.waitForSelector("dialog[open] textarea");
    expect(await page.evaluate(() => {
      const dialog = document.querySelector("dialog[open]")!;
      return [dialog.scrollWidth - dialog.clientWidth, document.documentElement.scrollWidth - window.innerWidth];
    })).toEqual([0, 0]);
    if (width === 940 && locale === "de") await screenshot(page, "store-report-dialog-de-940");
  });
});

describe("showcase", () => {
  it("reports impressions of the rails in view, and a card leads to its game page with the rail as referrer", async () => {
    const { page } = await openStore({ api: GAME_API });
    await harness.ready(page, "#/");
    await page.waitForSelector(".st-hero");
    await expect.poll(async () => new Set((await tracked(page)).map((e) => (e.props as { slot: string }).slot))).toEqual(new Set(["picked"]));
    await page.evaluate(() => document.querySelector("[data-rail=late-night]")!.scrollIntoView());
    await expect.poll(async () => (await tracked(page)).filter((e) => (e.props as { slot: string }).slot === "late-night").length).toBe(2);
    // Back at the top, once the frame after the scroll has delivered what came into view.
    await page.evaluate(async () => {
      document.getElementById("main")!.scrollTo(0, 0);
      for (let i = 0; i < 2; i++) await new Promise((resolve) => requestAnimationFrame(resolve));
    });
    const before = (await tracked(page)).length;
    await page.click(".st-hero-title a");
    await page.waitForSelector(".st-game-head");
    expect(await page.evaluate(() => location.hash)).toBe("#/g/ember-run");
    const events = await expectValidEvents(page);
    expect(events.slice(before)).toEqual([{ name: "game.viewed", gameId: ember.id, props: { referrer_type: "slot", slot: "picked" } }]);
    // Keyboard: the hero's button is reachable and opens the page like a click.
    await page.goBack();
    await page.waitForSelector(".st-hero");
    await page.focus(".st-hero-actions a");
    await page.keyboard.press("Enter");
    await expect.poll(() => page.evaluate(() => location.hash)).toBe("#/g/ember-run");
  });

  it("says so when the store has no games, and offers a retry after a failure", async () => {
    let fail = true;
    const { page } = await openStore({
      api: {
        "GET /v1/showcase": () => (fail ? { status: 503, body: { error: { code: "unavailable", message: "Down for a moment." } } } : { body: { rails: [] } }),
      },
    });
    await harness.ready(page, "#/");
    await page.waitForSelector(".st-showcase .vx-notice-error");
    expect(await page.textContent(".st-showcase .vx-notice-text")).toBe("Down for a moment.");
    fail = false;
    await page.click(".st-showcase button:has-text('Try again')");
    await page.waitForSelector(".st-showcase .vx-empty");
    expect(await page.textContent(".vx-empty-title")).toBe("No games here yet.");
    await screenshot(page, "store-showcase-empty");
    await page.click(".vx-empty button:has-text('Browse all games')");
    await expect.poll(() => page.evaluate(() => location.hash)).toBe("#/browse");
  });
});

describe("browse", () => {
  it("searches as you type, moves through results with the keyboard, and reports the search and the click", async () => {
    const games = manyGames(30);
    const { page, api } = await openStore({
      api: {
        "GET /v1/games": (_m, _b, url) => {
          const q = url.searchParams.get("q") ?? "";
          const cursor = url.searchParams.get("cursor");
          if (q === "nothing") return { body: searchPage([], "q-none") };
          if (cursor) return { body: searchPage(games.slice(24), `q-${q}`) };
          return { body: searchPage(games.slice(0, 24), `q-${q}`, "c2"), delay: q.length === 1 ? 600 : 0 };
        },
        "GET /v1/games/brine-lantern": { body: gameDetail(3) },
      },
    });
    await harness.ready(page, "#/browse");
    await page.waitForSelector(".st-results .vx-card");
    expect(await page.textContent(".st-results-line")).toBe("24 games");
    // The first answer's search is reported 800 ms after it arrived.
    await expect.poll(async () => (await tracked(page)).map((e) => e.name)).toEqual(["search.performed"]);
    await page.click("#main h1");
    await page.keyboard.press("/");
    expect(await focused(page)).toBe("st-search");
    expect(await outlined(page)).toBe(false);
    const typedTexts = await watchTyping(page, "#st-search");
    await page.keyboard.type("em", { delay: 40 });
    await expect.poll(() => page.evaluate(() => location.hash)).toBe("#/browse?q=em");
    await page.waitForSelector(".st-results-line:has-text('for “em”')");
    // A partial text asked for is replaced by the whole one before its slow
    // answer (the requests are checked below), so that answer never shows.
    expect(await page.textContent(".st-results-line")).toBe("24 games for “em”");
    await page.keyboard.press("ArrowDown");
    expect(await page.evaluate(() => document.activeElement?.classList.contains("vx-card"))).toBe(true);
    await page.keyboard.press("ArrowRight");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowLeft");
    expect(await page.evaluate(() => [...document.querySelectorAll(".st-results a.vx-card")].indexOf(document.activeElement!))).toBe(1);
    await page.keyboard.press("ArrowUp");
    await page.keyboard.press("ArrowUp");
    expect(await focused(page)).toBe("st-search");
    expect(await outlined(page)).toBe(false);
    await page.click("button:has-text('Show more')");
    await expect.poll(() => page.locator(".st-results a.vx-card").count()).toBe(30);
    expect(await page.locator("button:has-text('Show more')").count()).toBe(0);
    await page.click(".st-results li:nth-child(3) a.vx-card");
    await page.waitForSelector(".st-game-head");
    const events = await expectValidEvents(page);
    expect(events.map((e) => [e.name, (e.props as { query_id?: string }).query_id, (e.props as { position?: number }).position])).toEqual([
      ["search.performed", "q-", undefined],
      ["search.performed", "q-em", undefined],
      ["search.result_clicked", "q-em", 2],
      ["game.viewed", undefined, undefined],
    ]);
    expect(events[1]!.props).toEqual({ query_id: "q-em", q: "em", filters: {}, sort: "new", result_count: 24 });
    expect(events[3]!.props).toEqual({ referrer_type: "search" });
    // The partial text is searched for only if it stood for the whole pause
    // (a busy machine can be that slow between two keys).
    const searches = api.calls.filter((c) => c.key === "GET /v1/games").map((c) => c.query);
    const partial = searches.flatMap((q) => (q.q === "e" ? [q.q] : []));
    expect(searchedTooSoon(await typedTexts(), partial, TYPING_DELAY_MS)).toEqual([]);
    expect(searches.filter((q) => q.q !== "e")).toEqual([{}, { q: "em" }, { q: "em", cursor: "c2" }]);
  });

  it("filters with chips and selects, clears them, lists rows, and says when nothing matches", async () => {
    const { page, api } = await openStore({
      api: {
        "GET /v1/games": (_m, _b, url) =>
          url.searchParams.get("price") === "free" && url.searchParams.get("q")
            ? { body: searchPage([], "q-empty") }
            : { body: searchPage(manyGames(6), `q-${url.search}`) },
      },
    });
    await harness.ready(page, "#/browse?q=run&view=list");
    await page.waitForSelector(".st-results .vx-row");
    await page.selectOption("#st-sort", "title");
    await page.click(".st-chips button:has-text('Free')");
    await page.waitForSelector(".vx-empty");
    expect(await page.textContent(".vx-empty-title")).toBe("No games match these filters.");
    await screenshot(page, "store-browse-empty");
    await page.click(".vx-empty button:has-text('Search all games for “run”')");
    await expect.poll(() => page.evaluate(() => location.hash)).toBe("#/browse?q=run&sort=title&view=list");
    await page.selectOption("#st-genre", "puzzle");
    await page.selectOption("#st-tool", "godot");
    await page.click(".st-results-tools button:has-text('Clear filters')");
    await expect.poll(() => page.evaluate(() => location.hash)).toBe("#/browse?sort=title&view=list");
    expect(api.calls.filter((c) => c.key === "GET /v1/games").at(-1)!.query).toEqual({ sort: "title" });
    // Escape in the search field empties it.
    await page.fill("#st-search", "ember");
    await page.keyboard.press("Escape");
    expect(await page.inputValue("#st-search")).toBe("");
  });

  it("shows the failure of a search with a retry", async () => {
    let fail = true;
    const { page } = await openStore({
      api: { "GET /v1/games": () => (fail ? { status: 500, body: { error: { code: "internal", message: "Search is down." } } } : { body: searchPage(manyGames(2), "q") }) },
    });
    await harness.ready(page, "#/browse");
    await page.waitForSelector(".st-results .vx-notice-error");
    expect(await page.textContent(".st-results .vx-notice-text")).toBe("Search is down.");
    fail = false;
    await page.click(".st-results button:has-text('Try again')");
    await page.waitForSelector(".st-results .vx-card");
  });
});

describe("game page", () => {
  it("buys in test mode with the keyboard, then installs and follows the install", async () => {
    let purchases = 0;
    const { page, api } = await openStore({
      api: {
        ...GAME_API,
        "GET /v1/meta": { body: { env: "production", simulated: ["payment"], charter_version: "1", manifest_keys: [], stats_min_cohort: 5 } },
        "POST /v1/library": () => (++purchases === 1
          ? { status: 402, body: { error: { code: "payment_failed", message: "The card was declined." } } }
          : { body: acquired(summary(1)) }),
      },
    });
    await harness.ready(page, "#/g/ember-run");
    await page.waitForSelector(".st-game-head");
    // The game's own colours apply.
    expect(await page.evaluate(() => getComputedStyle(document.querySelector(".st-game")!).getPropertyValue("--color-bg").trim())).toBe("#14100e");
    await page.focus(".st-acquire button:has-text('Buy')");
    await page.keyboard.press("Enter");
    await page.waitForSelector("dialog[open] >> text=Test mode. No payment is taken.");
    await screenshot(page, "store-purchase-dialog");
    // Escape closes; opening again asks again.
    await page.keyboard.press("Escape");
    await expect.poll(() => page.locator("dialog[open]").count()).toBe(0);
    await page.keyboard.press("Enter");
    await page.waitForSelector("dialog[open]");
    await page.click("dialog[open] button:has-text('Confirm')");
    await page.waitForSelector("dialog[open] .vx-notice-error");
    expect(await page.textContent("dialog[open] .vx-notice-error")).toBe("The card was declined.");
    await page.click("dialog[open] button:has-text('Confirm')");
    await expect.poll(() => page.locator("dialog[open]").count()).toBe(0);
    expect(await page.textContent(".st-owned")).toBe("In your library");
    const keys = api.calls.filter((c) => c.key === "POST /v1/library").map((c) => c.idempotencyKey);
    expect(keys).toHaveLength(2);
    expect(keys[0]).toBe(keys[1]);
    const checkouts = (await expectValidEvents(page)).filter((e) => e.name === "checkout.started");
    expect(checkouts).toEqual([
      { name: "checkout.started", gameId: ember.id, props: { price_cents: 999, currency: "EUR" } },
      { name: "checkout.started", gameId: ember.id, props: { price_cents: 999, currency: "EUR" } },
    ]);
    await page.click(".st-acquire button:has-text('Install')");
    await expect.poll(() => page.locator(".st-acquire .st-install button").first().textContent()).toBe("Queued");
    await page.evaluate((id) => {
      const fake = window.__velmarixFake!;
      fake.model.installs.find((v) => v.game_id === id)!.state = { status: "downloading", progress: 0.5 };
      fake.emit("installs-changed");
    }, ember.id);
    await expect.poll(() => page.locator(".st-acquire .st-install button").first().textContent()).toBe("Downloading · 50%");
    expect(await page.getAttribute(".st-acquire [role=progressbar]", "aria-label")).toBe("Downloading \u2068Ember Run\u2069");
  });

  it("draws its links readably when the game's action colour does not read on its background", async () => {
    // Passes the four checks of a palette, but #ffd21f as text on white reaches only 1.44.
    const light = gameDetail(1, { palette: { bg: "#ffffff", surface: "#f2f2f2", text: "#111111", muted: "#595959", action: "#ffd21f", on_action: "#111111" } });
    const { page } = await openStore({ api: { ...GAME_API, "GET /v1/games/ember-run": { body: light } } });
    await harness.ready(page, "#/g/ember-run");
    await page.waitForSelector(".st-game-head");
    const contrasts = await page.evaluate(() => {
      const rgb = (c: string) => (c.match(/\d+(\.\d+)?/g) ?? []).slice(0, 3).map(Number);
      const lum = (c: string) => {
        const [r, g, b] = rgb(c).map((v) => (v / 255 <= 0.04045 ? v / 255 / 12.92 : ((v / 255 + 0.055) / 1.055) ** 2.4)) as [number, number, number];
        return 0.2126 * r + 0.7152 * g + 0.0722 * b;
      };
      const bg = getComputedStyle(document.querySelector(".st-game")!).backgroundColor;
      const out: Record<string, number> = {};
      for (const el of document.querySelectorAll<HTMLElement>(".st-serial a, .st-facts a, .st-secondary .vx-btn-ghost")) {
        const [hi, lo] = [lum(getComputedStyle(el).color), lum(bg)].sort((a, b) => b - a) as [number, number];
        out[el.textContent!.trim()] = Math.round(((hi + 0.05) / (lo + 0.05)) * 100) / 100;
      }
      return out;
    });
    expect(Object.keys(contrasts)).toEqual(expect.arrayContaining(["By Forge Folk", "Report this game", "Copy link"]));
    expect(Object.entries(contrasts).filter(([, ratio]) => ratio < 4.5)).toEqual([]);
  });

  it("requires payment: opens only an https checkout page in the browser", async () => {
    const { page } = await openStore({
      api: { ...GAME_API, "POST /v1/library": { body: requiresPayment("https://pay.velmarix.test/checkout/1") } },
    });
    await harness.ready(page, "#/g/ember-run");
    await page.click(".st-acquire button:has-text('Buy')");
    await page.click("dialog[open] button:has-text('Continue to payment')");
    await expect.poll(() => page.evaluate(() => window.__velmarixFake!.model.opened)).toEqual(["https://pay.velmarix.test/checkout/1"]);
    expect(await page.locator(".st-owned").count()).toBe(0);
  });

  it("reports the game and uses the actions menu with the keyboard", async () => {
    const { page, api } = await openStore({
      api: { ...GAME_API, "POST /v1/reports": { body: { id: "0a1b2c3d-4e5f-4a6b-8c7d-8e9f0a1b2c3d" } } },
      model: { installs: [view("Ashen Road", { status: "installed", version: "1.0" }, { game_id: summary(2).id, slug: "ashen-road" })] },
    });
    await harness.ready(page, "#/g/ashen-road");
    await page.waitForSelector(".st-game-head");
    await page.click("button:has-text('Report this game')");
    await page.waitForSelector("dialog[open] >> text=What's wrong with this game?");
    await page.click("dialog[open] button:has-text('Send report')");
    expect(await page.textContent("dialog[open] .vx-field-error")).toBe("Describe the problem in a few words.");
    await page.focus("dialog[open] select");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Tab");
    await page.keyboard.type("It copies another game.");
    await screenshot(page, "store-report-dialog");
    await page.click("dialog[open] button:has-text('Send report')");
    await page.waitForSelector("dialog[open] >> text=Report received. Thank you.");
    expect(api.calls.find((c) => c.key === "POST /v1/reports")!.body).toEqual({
      game_id: summary(2).id, reason: "intellectual_property", text: "It copies another game.",
    });
    await page.keyboard.press("Escape");
    await expect.poll(() => page.locator("dialog[open]").count()).toBe(0);

    // The menu: opens on Enter, arrows move, Escape returns to its button, Uninstall asks first.
    await page.focus(".st-game-actions .vx-menu-button");
    await page.keyboard.press("Enter");
    expect(await focused(page)).toBe("Open folder");
    await page.keyboard.press("ArrowDown");
    expect(await focused(page)).toBe("Verify files");
    await page.keyboard.press("Escape");
    expect(await focused(page)).toBe("More actions for \u2068Ashen Road\u2069");
    await page.keyboard.press("Enter");
    await page.keyboard.press("End");
    expect(await focused(page)).toBe("Uninstall");
    await page.keyboard.press("Enter");
    await page.waitForSelector("dialog[open] >> text=Uninstall Ashen Road? Your saves are kept.");
    await screenshot(page, "store-uninstall-dialog");
    await page.click("dialog[open] button.vx-btn-danger");
    await expect.poll(() => page.locator("dialog[open]").count()).toBe(0);
    await expect.poll(() => page.locator(".st-acquire .st-install button").first().textContent()).toBe("Install");
    expect(await page.locator(".st-game-actions .vx-menu").count()).toBe(0);
  });

  it("a missing game suggests a search; the studio page opens only over https unless the build is local", async () => {
    const { page } = await openStore({ api: { ...GAME_API, "GET /v1/games/lost-game": { status: 404, body: { error: { code: "not_found", message: "x" } } } } });
    await harness.ready(page, "#/g/lost-game");
    await page.waitForSelector(".st-game .vx-notice-error");
    expect(await page.locator(".st-game .vx-notice-error button").allTextContents()).toEqual(["Search for “lost game”", "Back to Showcase"]);
    await screenshot(page, "store-game-missing");
    await page.click("button:has-text('Search for “lost game”')");
    await expect.poll(() => page.evaluate(() => location.hash)).toBe("#/browse?q=lost+game");
    await harness.ready(page, "#/g/ember-run");
    await page.click(".st-serial a");
    await expect.poll(() => page.evaluate(() => window.__velmarixFake!.model.opened)).toEqual(["https://velmarix.test/studio/forge-folk"]);
  });

  it.each([
    ["production", false, []],
    ["local", true, ["http://velmarix.test/studio/forge-folk"]],
  ])("a plain-http studio address of a %s build opens: %s", async (env, local, opened) => {
    const appInfo = {
      version: "0.2.3", build_env: env, forced_locale: null, api_url: "https://velmarix.test",
      web_url: "http://velmarix.test", install_id: "3f1b2a9c-0d4e-4b7a-9c2e-5a6b7c8d9e0f", local,
      simulated: [], signing_key_ids: ["prod-2026"], library_dir: "/games",
    };
    const { page } = await openStore({ api: GAME_API, model: { appInfo } });
    await harness.ready(page, "#/g/ember-run");
    await page.waitForSelector(".st-serial");
    expect(await page.locator(".st-serial a").count()).toBe(local ? 1 : 0);
    // The click hands the address to the back end at once (the call is recorded
    // then); the back end's answer follows.
    const asked = await page.evaluate(() => {
      document.querySelector<HTMLElement>(".st-serial a, .st-serial span")?.click();
      return window.__velmarixFake!.calls.filter((c) => c.command === "open_external").length;
    });
    expect(asked).toBe(opened.length);
    await expect.poll(() => page.evaluate(() => window.__velmarixFake!.model.opened)).toEqual(opened);
  });
});

describe("error and offline views", () => {
  it.each<[string, string, Partial<FakeModel>, ApiTable]>([
    ["a game that does not exist", "#/g/lost-game", {}, { "GET /v1/games/lost-game": { status: 404, body: { error: { code: "not_found", message: "x" } } } }],
    ["the game page with the service down", "#/g/ember-run", {}, { "GET /v1/games/ember-run": { status: 503, body: { error: { code: "unavailable", message: "x" } } } }],
    ["the showcase offline", "#/", { session: signedIn({ online: false }) }, {}],
    ["the library offline", "#/library", { session: signedIn({ online: false }) }, {}],
  ])("%s has one level-one heading, its notice", async (_name, hash, model, api) => {
    const { page } = await openStore({ api: { ...GAME_API, ...api }, model });
    await harness.ready(page, hash);
    await page.waitForSelector("main .vx-notice-error");
    expect(await page.locator("main h1").allTextContents()).toEqual([await page.textContent("main .vx-notice-error .vx-notice-text")]);
  });
});

describe("library", () => {
  it("moves between tabs with the keyboard, filters, and removes from the wishlist", async () => {
    const { page } = await openStore({
      api: { ...GAME_API, [`DELETE /v1/wishlist/${summary(6).id}`]: { status: 204, body: null } },
      model: { installs: [
        view("Ember Run", { status: "installed", version: "1.0" }, { game_id: summary(1).id, slug: "ember-run" }),
        view("Dusk Relay", { status: "paused", progress: 0.3 }, { game_id: summary(5).id, slug: "dusk-relay", channel: "demo" }),
      ], playtime: { [summary(1).id]: 600 } },
    });
    await harness.ready(page, "#/library");
    await page.waitForSelector(".st-library .vx-row");
    expect(await page.locator("[role=tab]").allTextContents()).toEqual(["Installed 2", "Owned 3", "Wishlist 2"]);
    expect(await page.locator(".vx-row-subtitle").allTextContents()).toEqual([expect.stringMatching(/^Played 1 h 40 min · Last played /), "Demo"]);
    expect(await page.locator(".vx-row .st-install button").allTextContents()).toEqual(["Play"]);
    expect(await page.locator(".vx-row .vx-menu-button").evaluateAll((b) => b.map((e) => e.getAttribute("aria-label")))).toEqual([
      "More actions for \u2068Ember Run\u2069", "More actions for \u2068Dusk Relay\u2069",
    ]);
    await page.focus("[role=tab][aria-selected=true]");
    await page.keyboard.press("ArrowRight");
    await expect.poll(() => page.evaluate(() => location.hash)).toBe("#/library?tab=owned");
    await page.waitForSelector(".st-tools");
    await page.fill(".st-tools input", "ashen");
    expect(await page.locator(".vx-row-title").allTextContents()).toEqual(["Ashen Road"]);
    expect(await page.textContent(".st-tools .vx-numeric")).toBe("1 of 3");
    await page.keyboard.press("Escape");
    expect(await page.locator(".vx-row-title").count()).toBe(3);
    await page.selectOption(".st-tools select", "title");
    expect(await page.locator(".vx-row-title").allTextContents()).toEqual(["Ashen Road", "Brine Lantern", "Ember Run"]);
    expect(await page.evaluate(() => localStorage.getItem("velmarix.pref.library.sort"))).toBe("title");
    await press(page, "Shift+Tab");
    await page.focus("[role=tab][aria-selected=true]");
    await page.keyboard.press("End");
    await expect.poll(() => page.evaluate(() => location.hash)).toBe("#/library?tab=wishlist");
    await page.click(`.st-wish:has-text('${summary(6).title}') button:has-text('Remove')`);
    await expect.poll(() => page.locator(".st-wish").count()).toBe(1);
  });

  it("shows row skeletons while loading, then the empty states", async () => {
    // The library's answer waits until the skeletons have been seen.
    let answer = () => {};
    const seen = new Promise<void>((resolve) => (answer = resolve));
    const { page } = await openStore({
      api: { "GET /v1/library": { body: library([]), until: seen }, "GET /v1/wishlist": { body: wishlist([]) } },
    });
    await harness.ready(page, "#/library");
    await page.waitForSelector(".st-library [role=status][aria-label='Loading…']");
    answer();
    await page.waitForSelector(".vx-empty");
    expect(await page.textContent(".vx-empty-title")).toBe("Nothing installed yet.");
    await screenshot(page, "store-library-empty");
    await page.click(".vx-empty button:has-text('Go to Showcase')");
    await expect.poll(() => page.evaluate(() => location.hash)).toBe("#/");
  });
});
