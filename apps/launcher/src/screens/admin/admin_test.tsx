// @vitest-environment jsdom
import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { consoleUser, failure, mountConsole, settleConsole, type MountedConsole, type ServiceAnswer } from "../../navigation/testing/console_test_host";
import type { Route } from "../../navigation/routes";
import { AdminScreen } from "./admin_screen";
import { lastDays } from "./games/game_page";
import {
  GAME_ID, gameDetail, gamePage, gameRow, overview, PLAYER_ID, playerDetail, playerPage, playerRow, playingNow, STUDIO_ID,
  studioDetail, studioPage, studioRow,
} from "./testing/fixtures";

let mounted: MountedConsole | null = null;
afterEach(() => {
  mounted?.unmount();
  mounted = null;
  vi.useRealTimers();
  delete (document as { visibilityState?: unknown }).visibilityState;
});

const ADMIN = consoleUser(["player", "admin"]);
const mount = (route: Route, options: Parameters<typeof mountConsole>[2] = {}) =>
  mountConsole(route, () => <AdminScreen />, { user: ADMIN, ...options });
const text = (m: MountedConsole) => m.container.textContent ?? "";
const texts = (m: MountedConsole, selector: string) => [...m.container.querySelectorAll(selector)].map((e) => e.textContent);
const sent = (m: MountedConsole, path: string) => m.requests.filter((r) => r.path === path);
const button = (m: MountedConsole, label: string) =>
  [...m.container.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent === label);

async function press(m: MountedConsole, label: string) {
  await act(async () => button(m, label)!.click());
  await settleConsole();
}

const OVERVIEW_TABLE = {
  "GET /admin/overview": { body: overview() },
  "GET /admin/playing-now": { body: playingNow(0) },
};

describe("loading frame", () => {
  it.each<[string, ServiceAnswer, string]>([
    ["404", failure(404, "not_found"), "This page does not exist."],
    ["401", failure(401, "unauthenticated"), "Sign in with an admin account."],
    ["403 with a known code", failure(403, "forbidden"), "You don't have access to this."],
    ["an unknown code, never the service's message", failure(500, "internal"), "Something went wrong."],
  ])("%s on the first load", async (_name, answer, shown) => {
    mounted = await mount({ name: "admin.studios", query: {} }, { table: { "GET /admin/studios": answer } });
    await settleConsole();
    expect(text(mounted)).toContain(shown);
    expect(text(mounted)).not.toContain("Service says");
  });

  it("a failed first load offers Try again, which loads again", async () => {
    let answer: ServiceAnswer = failure(500, "internal");
    mounted = await mount({ name: "admin.studios", query: {} }, { table: { "GET /admin/studios": () => answer } });
    await settleConsole();
    answer = { body: studioPage([studioRow("Forge Folk")], null) };
    await press(mounted, "Try again");
    expect(texts(mounted, "[data-table=studios] tbody td:first-child a")).toEqual(["Forge Folk"]);
  });

  it("a network failure reads as unreachable", async () => {
    mounted = await mount({ name: "admin.studios", query: {} }, {
      table: { "GET /admin/studios": () => Promise.reject(new TypeError("offline")) },
    });
    await settleConsole();
    expect(text(mounted)).toContain("Can't reach Velmarix. Your installed games still work.");
  });

  it.each([
    ["https", "https://velmarix.test/", "production", "https://velmarix.test/admin/games?status=draft"],
    ["local http", "http://localhost:3000", "local", "http://localhost:3000/admin/games?status=draft"],
    ["plain http outside local", "http://velmarix.test", "production", null],
  ])("browser_required on %s", async (_name, webUrl, env, opens) => {
    mounted = await mount({ name: "admin.games", query: { status: "draft" } }, {
      webUrl,
      env,
      table: { "GET /admin/games": failure(403, "browser_required") },
    });
    await settleConsole();
    const go = button(mounted, "Continue on the website");
    if (opens === null) {
      expect(go).toBeUndefined();
    } else {
      await press(mounted, "Continue on the website");
      expect(mounted.opened).toEqual([opens]);
    }
    expect(mounted.container.querySelector(".vx-notice.is-error")).toBeNull();
  });

  it("every page carries the section tabs with its own marked", async () => {
    mounted = await mount({ name: "admin.player", id: PLAYER_ID }, { table: { [`GET /admin/players/${PLAYER_ID}`]: { body: playerDetail() } } });
    await settleConsole();
    expect(texts(mounted, "nav[aria-label='Admin sections'] a")).toEqual([
      "Overview", "Games", "Players", "Studios", "Publish requests", "Pro requests",
    ]);
    expect(texts(mounted, "nav [aria-current=page]")).toEqual(["Players"]);
  });
});

describe("overview", () => {
  it.each<[number | undefined, Record<string, string>]>([
    [undefined, {}],
    [7, { days: "7" }],
  ])("days %s asks the service for %j", async (days, query) => {
    mounted = await mount(days === undefined ? { name: "admin.overview" } : { name: "admin.overview", days }, { table: OVERVIEW_TABLE });
    await settleConsole();
    expect(sent(mounted, "/admin/overview").map((r) => r.query)).toEqual([query]);
  });

  it("shows the window, its links, every role and only statuses that count", async () => {
    mounted = await mount({ name: "admin.overview" }, { table: OVERVIEW_TABLE });
    await settleConsole();
    expect(mounted.container.querySelector(".adm-sub")!.textContent).toBe("Last 30 days");
    expect(texts(mounted, ".adm-actions a")).toEqual(["Last 7 days", "Last 30 days", "Last 90 days"]);
    expect(texts(mounted, ".adm-actions [aria-current=page]")).toEqual(["Last 30 days"]);
    expect(texts(mounted, "[aria-label='By role'] .vx-bar-label")).toEqual(["Player", "Creator", "Pro", "Curator", "Moderator", "Admin"]);
    expect(texts(mounted, "[aria-label='By role'] .vx-bar-value")).toEqual(["1,100", "80", "0", "0", "0", "2"]);
    expect(texts(mounted, "[aria-label='Games by status'] .vx-bar-label")).toEqual(["Draft", "Released"]);
    expect(texts(mounted, "[aria-label='Games by status'] .vx-bar-share")).toEqual([" 38%", " 63%"]);
    expect(texts(mounted, "[data-table=purchases] tbody td:first-child")).toEqual(["Test mode", "Stripe"]);
    // A playtime of nothing is the number 0, not a duration.
    const playtime = [...mounted.container.querySelectorAll(".vx-stat")].find((t) => t.textContent?.startsWith("Playtime"))!;
    expect(playtime.querySelector(".vx-visually-hidden")!.textContent).toBe("0");
  });

  it("a reload that fails keeps the figures shown", async () => {
    let answer: ServiceAnswer = { body: playingNow(3, [{ title: "Ember Run", players: 2 }]) };
    mounted = await mount({ name: "admin.overview" }, { table: { ...OVERVIEW_TABLE, "GET /admin/playing-now": () => answer } });
    await settleConsole();
    answer = failure(500, "internal");
    await press(mounted, "Refresh");
    expect(texts(mounted, "[data-table=playing-now] tbody a")).toEqual(["Ember Run"]);
    expect(mounted.container.querySelector("[data-block=playing-now] .vx-notice")).toBeNull();
  });
});

describe("playing now", () => {
  function setVisible(visible: boolean) {
    Object.defineProperty(document, "visibilityState", { configurable: true, get: () => (visible ? "visible" : "hidden") });
  }

  it("polls every 45 s while visible, stops while hidden and reloads at once when shown", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    setVisible(true);
    mounted = await mount({ name: "admin.overview" }, { table: OVERVIEW_TABLE });
    await settleConsole();
    const polls = () => sent(mounted!, "/admin/playing-now").length;
    expect(polls()).toBe(1);
    await act(async () => vi.advanceTimersByTimeAsync(44_000));
    expect(polls()).toBe(1);
    await act(async () => vi.advanceTimersByTimeAsync(1_000));
    await settleConsole();
    expect(polls()).toBe(2);
    setVisible(false);
    await act(async () => document.dispatchEvent(new Event("visibilitychange")));
    await act(async () => vi.advanceTimersByTimeAsync(180_000));
    expect(polls()).toBe(2);
    setVisible(true);
    await act(async () => document.dispatchEvent(new Event("visibilitychange")));
    await settleConsole();
    expect(polls()).toBe(3);
    // The overview itself is not polled.
    expect(sent(mounted, "/admin/overview")).toHaveLength(1);
    // Leaving the page ends the polling.
    const requests = mounted.requests;
    mounted.unmount();
    mounted = null;
    await act(async () => vi.advanceTimersByTimeAsync(90_000));
    expect(requests.filter((r) => r.path === "/admin/playing-now")).toHaveLength(3);
  });

  it("the game page polls its record the same way, keeping it when a poll fails", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    setVisible(true);
    let answer: ServiceAnswer = { body: gameDetail() };
    mounted = await mount({ name: "admin.game", id: GAME_ID }, { table: { [`GET /admin/games/${GAME_ID}`]: () => answer } });
    await settleConsole();
    answer = failure(500, "internal");
    await act(async () => vi.advanceTimersByTimeAsync(45_000));
    await settleConsole();
    expect(sent(mounted, `/admin/games/${GAME_ID}`)).toHaveLength(2);
    expect(mounted.container.querySelector(".adm-title")!.textContent).toBe("Ember Run");
    expect(mounted.container.querySelector(".vx-notice")).toBeNull();
  });

  it.each<[string, ServiceAnswer, string[]]>([
    ["nobody", { body: playingNow(0) }, ["Nobody is playing right now."]],
    ["nobody who shares", { body: playingNow(2, [], true) }, ["No game to show: nobody playing shares usage data.", "estimate"]],
    ["players by game", { body: playingNow(5, [{ title: "Ember Run", players: 4 }, { title: "Ash", players: 1 }]) }, ["Only players who share usage data", "Ember Run"]],
    ["a first failure", failure(503, "rate_limited"), ["Too many attempts. Wait a minute and try again.", "Try again"]],
  ])("%s", async (_name, answer, shown) => {
    mounted = await mount({ name: "admin.overview" }, { table: { ...OVERVIEW_TABLE, "GET /admin/playing-now": answer } });
    await settleConsole();
    const block = mounted.container.querySelector("[data-block=playing-now]")!.textContent!;
    for (const s of shown) expect(block).toContain(s);
  });
});

describe("game list", () => {
  it("asks with its filters, pads numbers and appends pages, keeping the list when one fails", async () => {
    let second: ServiceAnswer = failure(500, "internal");
    mounted = await mount({ name: "admin.games", query: { status: "released", q: "ember" } }, {
      table: {
        "GET /admin/games": (r) =>
          r.query.cursor === "c2" ? second : { body: gamePage([gameRow("Ember Run", 7), gameRow("Ash", null, { id: STUDIO_ID })], "c2") },
      },
    });
    await settleConsole();
    expect(texts(mounted, "[data-table=games] tbody td:nth-child(4)")).toEqual(["No. 007", "—"]);
    await press(mounted, "Load more");
    expect(text(mounted)).toContain("Something went wrong.");
    expect(mounted.container.querySelectorAll("[data-table=games] tbody tr")).toHaveLength(2);
    second = { body: gamePage([gameRow("Coal", 12, { id: "1f2a3b4c-5d6e-4f7a-8b9c-0d1e2f3a4b5c" })], null) };
    await press(mounted, "Load more");
    expect(texts(mounted, "[data-table=games] tbody td:first-child")).toEqual(["Ember Run", "Ash", "Coal"]);
    expect(button(mounted, "Load more")).toBeUndefined();
    expect(sent(mounted, "/admin/games").map((r) => r.query)).toEqual([
      { status: "released", q: "ember" },
      { cursor: "c2", status: "released", q: "ember" },
      { cursor: "c2", status: "released", q: "ember" },
    ]);
  });

  it("choosing a status navigates at once with the current search", async () => {
    mounted = await mount({ name: "admin.games", query: { q: "ember" } }, { table: { "GET /admin/games": { body: gamePage([], null) } } });
    await settleConsole();
    const select = mounted.container.querySelector<HTMLSelectElement>("#adm-games-status")!;
    await act(async () => {
      select.value = "in_review";
      select.dispatchEvent(new Event("change", { bubbles: true }));
    });
    expect(mounted.navigations).toEqual([{ name: "admin.games", query: { status: "in_review", q: "ember" } }]);
    expect(text(mounted)).toContain("Nothing to show.");
  });
});

describe("game page", () => {
  it("lays the playtime over 31 days ending today, with zero days where nothing was played", () => {
    const days = lastDays([{ day: "2026-12-10", playtime_seconds: 600, players: 2 }], new Date("2026-12-13T23:59:00Z"));
    expect(days).toHaveLength(31);
    expect(days[0]!.day).toBe("2026-11-13");
    expect(days[30]!.day).toBe("2026-12-13");
    expect(days.filter((d) => d.playtime_seconds > 0).map((d) => d.day)).toEqual(["2026-12-10"]);
    expect(lastDays([], new Date("2026-12-13T00:00:00Z")).every((d) => d.playtime_seconds === 0 && d.players === 0)).toBe(true);
  });

  it("shows the live line, the number and the store page of a released game", async () => {
    mounted = await mount({ name: "admin.game", id: GAME_ID }, { table: { [`GET /admin/games/${GAME_ID}`]: { body: gameDetail() } } });
    await settleConsole();
    expect(mounted.container.querySelector(".adm-sub")!.textContent).toBe("Released · No. 007 · Forge Folk");
    expect(mounted.container.querySelector(".adm-live")!.textContent).toBe("Playing now: 3, of which 2 share usage data" + "estimate");
    expect(mounted.container.querySelectorAll(".vx-daily-col")).toHaveLength(31);
    await press(mounted, "Open store page");
    expect(mounted.opened).toEqual(["https://velmarix.test/g/ember-run"]);
  });

  it("offers no store page before release", async () => {
    mounted = await mount({ name: "admin.game", id: GAME_ID }, {
      table: { [`GET /admin/games/${GAME_ID}`]: { body: gameDetail({ status: "accepted", velmarix_no: null }) } },
    });
    await settleConsole();
    expect(button(mounted, "Open store page")).toBeUndefined();
    expect(mounted.container.querySelector(".adm-sub")!.textContent).toBe("Accepted · Forge Folk");
  });
});

describe("account list", () => {
  it.each<[Record<string, string>, Record<string, string>, string, string]>([
    [{}, { sort: "signed_up", order: "desc" }, "Signed up", "asc"],
    [{ sort: "signed_up", order: "asc" }, { sort: "signed_up", order: "asc" }, "Signed up", "desc"],
    [{ sort: "owned", order: "desc", q: "ada" }, { sort: "owned", order: "desc", q: "ada" }, "Games played", "desc"],
  ])("route %j asks %j; %s then sorts %s", async (query, asked, header, order) => {
    mounted = await mount({ name: "admin.players", query }, { table: { "GET /admin/players": { body: playerPage([playerRow("Ada")], null) } } });
    await settleConsole();
    expect(sent(mounted, "/admin/players").map((r) => r.query)).toEqual([asked]);
    const link = [...mounted.container.querySelectorAll<HTMLAnchorElement>("th a")].find((a) => a.textContent!.startsWith(header))!;
    await act(async () => link.click());
    expect(mounted.navigations.at(-1)).toEqual({
      name: "admin.players",
      query: { sort: header === "Signed up" ? "signed_up" : "played", order, ...(query.q ? { q: query.q } : {}) },
    });
  });

  it("marks the current sort for the eye and for screen readers, and hides usage that is not shared", async () => {
    mounted = await mount({ name: "admin.players", query: {} }, {
      table: { "GET /admin/players": { body: playerPage([playerRow(null, { seed: true })], null) } },
    });
    await settleConsole();
    const sorted = mounted.container.querySelector("th[aria-sort=descending]")!;
    expect(sorted.textContent).toBe("Signed up ↓");
    expect(sorted.querySelector("a")!.getAttribute("aria-label")).toBe("Signed up, sorted descending");
    expect(mounted.container.querySelectorAll("th[aria-sort=none]")).toHaveLength(4);
    expect(texts(mounted, "[data-table=players] tbody td:first-child")).toEqual(["No nameTest account"]);
    expect(texts(mounted, "[data-table=players] tbody td:nth-child(6)")).toEqual(["Not shared"]);
    expect(texts(mounted, "[data-table=players] tbody td:nth-child(4)")).toEqual(["Never"]);
  });

  it("a search keeps the sort", async () => {
    mounted = await mount({ name: "admin.players", query: { sort: "owned", order: "asc" } }, {
      table: { "GET /admin/players": { body: playerPage([], null) } },
    });
    await settleConsole();
    const field = mounted.container.querySelector<HTMLInputElement>("#adm-players-q")!;
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
    await act(async () => {
      setter.call(field, "  grace  ");
      field.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await press(mounted, "Search");
    expect(mounted.navigations).toEqual([{ name: "admin.players", query: { sort: "owned", order: "asc", q: "grace" } }]);
  });
});

describe("account and studio pages", () => {
  it("an account's record: consents, studios, a removed game and the current session", async () => {
    mounted = await mount({ name: "admin.player", id: PLAYER_ID }, { table: { [`GET /admin/players/${PLAYER_ID}`]: { body: playerDetail() } } });
    await settleConsole();
    const terms = mounted.container.querySelector(".adm-terms")!.textContent!;
    expect(terms).toContain("Forge Folk (Owner)");
    expect(terms).toContain("Analytics: Yes · Ads: No · Diagnostics: No · Last changed Nov 2, 2026");
    expect(text(mounted)).toContain("Game no longer available");
    expect(text(mounted)).toMatch(/Playing Ember Run since \d\d:\d\d:\d\d/);
    expect(texts(mounted, "[data-table=installs] tbody td:nth-child(4)")).toEqual(["InstalledUpdate pending"]);
    expect(texts(mounted, "[data-table=sessions] tbody td")).toEqual(["Ember Run", "—", "—", "crashed", "No"]);
    expect(text(mounted)).toContain("Latest sessions (50 at most)");
  });

  it("a studio: its status summary, members, charter and campaigns", async () => {
    mounted = await mount({ name: "admin.studio", id: STUDIO_ID }, { table: { [`GET /admin/studios/${STUDIO_ID}`]: { body: studioDetail() } } });
    await settleConsole();
    expect(mounted.container.querySelector(".adm-sub")!.textContent).toBe("forge-folk · Identity: Simulated · Created Sep 1, 2026");
    expect(text(mounted)).toContain("Draft 1 · Released 2");
    expect(texts(mounted, "[data-table=members] tbody td")).toEqual(["No name", "Creator, can publish", "Sep 2, 2026"]);
    expect(texts(mounted, "[data-table=studio-games] tbody td:last-child")).toEqual(["Version 3, Sep 3, 2026"]);
    expect(texts(mounted, "[data-table=campaigns] tbody td:nth-child(3)")).toEqual(["Ember Run", "—"]);
    await press(mounted, "Open creator page");
    expect(mounted.opened).toEqual(["https://velmarix.test/studio/forge-folk"]);
  });

  it("a studio without games reads a dash in the list", async () => {
    mounted = await mount({ name: "admin.studios", query: {} }, {
      table: { "GET /admin/studios": { body: studioPage([studioRow("Quiet", { games_by_status: {} })], null) } },
    });
    await settleConsole();
    expect(texts(mounted, "[data-table=studios] tbody td:nth-child(4)")).toEqual(["—"]);
  });
});
