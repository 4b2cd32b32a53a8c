// The administration pages in the browser: the overview with "Playing now",
// the look-ups of games, accounts and studios, over validated fixtures, in
// English and German, at both window sizes, and a failed load with its retry.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { signedIn } from "../src/bridge/testing/install_fixtures";
import { signedInUser } from "../src/bridge/testing/fake_bridge";
import {
  GAME_ID, gameDetail, gamePage, gameRow, overview, PLAYER_ID, playerDetail, playerPage, playerRow, playingNow,
  STUDIO_ID, studioDetail, studioPage, studioRow,
} from "../src/screens/admin/testing/fixtures";
import type { ApiTable } from "./fake_api";
import { screenshot, useHarness } from "./harness";

const harness = useHarness();

export async function openAdmin(api: ApiTable, locale = "en") {
  const session = await harness.open({
    storage: { "velmarix.locale": locale },
    model: { session: signedIn({ user: { ...signedInUser()!, roles: ["player", "admin"] } }) },
    api,
  });
  // The failures under test are logged by the web view; they are not faults of the page.
  const problems = session.problems;
  const push = problems.push.bind(problems);
  problems.push = (...items: string[]) =>
    push(...items.filter((p) => !/^console: Failed to load resource: the server responded with a status of (409|428|500|503)/.test(p)));
  return session;
}

export async function noOverflow(page: Page): Promise<number[]> {
  return page.evaluate(() => {
    const main = document.getElementById("main")!;
    return [document.documentElement.scrollWidth - window.innerWidth, main.scrollWidth - main.clientWidth];
  });
}

const long = "Ein sehr langer Titel eines Spiels mit vielen Spielern";
const days = Array.from({ length: 30 }, (_, i) => {
  const d = new Date(Date.now() - i * 86_400_000).toISOString().slice(0, 10);
  return { day: d, playtime_seconds: (i % 7) * 1_800, players: i % 5 };
});

const API: ApiTable = {
  "GET /v1/admin/overview": {
    body: overview({
      accounts: {
        total: 1200,
        seed: 12,
        by_role: { player: 1100, creator: 80, admin: 2 },
        new_per_day: days.map((d) => ({ day: d.day, count: d.players * 3 })).reverse(),
      },
    }),
  },
  "GET /v1/admin/playing-now": { body: playingNow(5, [{ title: long, players: 4 }, { title: "Ash", players: 1 }], true) },
  "GET /v1/admin/games": { body: gamePage([gameRow("Ember Run", 7), gameRow(long, null, { id: STUDIO_ID, status: "in_review" })], "next") },
  [`GET /v1/admin/games/${GAME_ID}`]: { body: gameDetail({ playtime_per_day: days }) },
  "GET /v1/admin/players": {
    body: playerPage([playerRow("Ada Lovelace-Byron", { seed: true, last_active_at: new Date().toISOString() }), playerRow(null, { id: "p2", usage: { games_played: 3, playtime_seconds: 5_400 }, client_version: "0.2.3" })], null),
  },
  [`GET /v1/admin/players/${PLAYER_ID}`]: { body: playerDetail() },
  "GET /v1/admin/studios": { body: studioPage([studioRow("Forge Folk"), studioRow("Sehr lange Studiobezeichnung GmbH", { id: GAME_ID })], null) },
  [`GET /v1/admin/studios/${STUDIO_ID}`]: { body: studioDetail() },
};

const PAGES = [
  ["#/admin", "overview", "[data-table=playing-now] tbody tr"],
  ["#/admin/games", "games", "[data-table=games] tbody tr"],
  [`#/admin/games/${GAME_ID}`, "game", "[data-table=channels] tbody tr"],
  ["#/admin/players", "players", "[data-table=players] tbody tr"],
  [`#/admin/players/${PLAYER_ID}`, "player", "[data-table=sessions] tbody tr"],
  ["#/admin/studios", "studios", "[data-table=studios] tbody tr"],
  [`#/admin/studios/${STUDIO_ID}`, "studio", "[data-table=campaigns] tbody tr"],
] as const;

describe("administration pages at both sizes, in English and German", () => {
  it.each([
    [1180, 760, "en"],
    [940, 600, "de"],
    [1180, 760, "de"],
    [940, 600, "en"],
  ])("%ix%i %s: every look-up lays out without overflow", async (width, height, locale) => {
    const { page } = await openAdmin(API, locale);
    await page.setViewportSize({ width, height });
    for (const [hash, name, selector] of PAGES) {
      await harness.ready(page, hash);
      await page.waitForSelector(selector);
      expect(await noOverflow(page), `${hash} ${width} ${locale}`).toEqual([0, 0]);
      if (width === 1180 || locale === "de") await screenshot(page, `admin-${name}-${locale}-${width}`);
    }
    if (locale === "de") expect(await page.textContent("nav[aria-label='Bereiche der Verwaltung'] [aria-current=page]")).toBe("Studios");
  });
});

describe("administration paths", () => {
  it("the window links, a sort and a search change what is asked", async () => {
    const { page, api } = await openAdmin(API);
    await harness.ready(page, "#/admin");
    await page.waitForSelector(".adm-actions a");
    await page.click(".adm-actions a:first-child");
    await page.waitForFunction(() => location.hash === "#/admin?days=7");
    await harness.ready(page, "#/admin/players");
    await page.waitForSelector("[data-table=players] tbody tr");
    await page.click("th[aria-sort=descending] a");
    await page.waitForSelector("th[aria-sort=ascending]");
    await page.fill("#adm-players-q", "ada");
    await page.click(".adm-search button[type=submit]");
    await page.waitForFunction(() => location.hash.includes("q=ada"));
    await page.waitForTimeout(100);
    const asked = api.calls.filter((c) => c.key === "GET /v1/admin/players").map((c) => c.query);
    expect(asked).toEqual([
      { sort: "signed_up", order: "desc" },
      { sort: "signed_up", order: "asc" },
      { sort: "signed_up", order: "asc", q: "ada" },
    ]);
    expect(api.calls.filter((c) => c.key === "GET /v1/admin/overview").map((c) => c.query)).toEqual([{}, { days: "7" }]);
  });

  it("a list that fails to load offers a retry and never shows the service's own message", async () => {
    let fail = true;
    const { page } = await openAdmin({
      ...API,
      "GET /v1/admin/studios": () =>
        fail ? { status: 500, body: { error: { code: "internal", message: "Database on fire." } } } : { body: studioPage([], null) },
    });
    await harness.ready(page, "#/admin/studios");
    await page.waitForSelector(".vx-notice.is-error");
    const shown = await page.textContent(".vx-notice.is-error");
    expect(shown).toContain("Something went wrong.");
    expect(shown).not.toContain("Database on fire.");
    fail = false;
    await page.click(".vx-notice.is-error button");
    await page.waitForSelector(".adm-empty");
    expect(await page.textContent(".adm-empty")).toBe("Nothing to show.");
  });
});
