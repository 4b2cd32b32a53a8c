// @vitest-environment jsdom
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { TYPING_DELAY_MS } from "./browse";
import { normaliseBrowse, queryText, requestQuery } from "./browse_query";
import { manyGames, searchPage, summary, TOOLS } from "./testing/api_fixtures";
import { mountStore, settle, type Answer, type Mounted, type Request } from "./testing/store_host";

// Browse draws its chips on every render of its own: counting them counts the
// screen's renders, which a key in the search field must not cause.
const screenRenders = vi.hoisted(() => ({ chips: 0 }));
vi.mock("../../components", async (importOriginal) => {
  const actual = await importOriginal<typeof import("../../components")>();
  return {
    ...actual,
    Chip: (props: Parameters<typeof actual.Chip>[0]) => {
      screenRenders.chips++;
      return actual.Chip(props);
    },
  };
});

let mounted: Mounted | null = null;
beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
  localStorage.clear();
});
afterEach(() => {
  mounted?.unmount();
  mounted = null;
  vi.useRealTimers();
});

async function type(input: HTMLInputElement, value: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  await act(async () => {
    setter.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

const searchField = (m: Mounted) => m.container.querySelector<HTMLInputElement>("#st-search")!;
const gamesRequests = (m: Mounted) => m.service.requests.filter((r) => r.path === "/games");
const resultsLine = (m: Mounted) => m.container.querySelector(".st-results-line")?.textContent;
const titles = (m: Mounted) => [...m.container.querySelectorAll(".st-results .vx-card-title, .st-results .vx-row-title")].map((e) => e.textContent);

function answersByQuery(answer: (request: Request) => Answer | Promise<Answer>) {
  return { "GET /games": answer, "GET /tools": { body: TOOLS } };
}

describe("browse state and request", () => {
  it.each<[string, Record<string, string>, Record<string, string>, Record<string, string>]>([
    ["defaults are the same as no query", { sort: "new", view: "grid" }, {}, {}],
    ["unknown keys and empty values drop", { q: " a ", x: "1", sort: "" } as Record<string, string>, { q: "a" }, { q: "a" }],
    ["a session outside the buckets is not sent", { session: "long" }, { session: "long" }, {}],
    ["known values are sent", { session: "lt15", price: "free", mode: "multi", sort: "price", view: "list" },
      { session: "lt15", price: "free", mode: "multi", sort: "price", view: "list" }, { session: "lt15", price: "free", mode: "multi", sort: "price" }],
    ["a long search text is cut for the request", { q: "x".repeat(150) }, { q: "x".repeat(150) }, { q: "x".repeat(100) }],
  ])("%s", (_name, route, state, request) => {
    const normalised = normaliseBrowse(route);
    expect(normalised).toEqual(state);
    expect(requestQuery(normalised)).toEqual(request);
    expect(queryText(normaliseBrowse({ ...route }))).toBe(queryText(state));
  });
});

describe("browse screen", () => {
  it("typing quickly replaces the route once, 200 ms after the last key, and searches only the text typed before a pause", async () => {
    mounted = await mountStore({ name: "browse", query: {} }, {
      table: answersByQuery((r) => new Promise((resolve) => setTimeout(() => resolve({ body: searchPage(manyGames(3), `q-${r.query.q ?? ""}`) }), 500))),
    });
    const input = searchField(mounted);
    for (const text of ["e", "em", "emb"]) {
      await type(input, text);
      await advance(100);
    }
    await advance(99);
    expect(mounted.navigations).toEqual([]);
    await advance(1);
    expect(mounted.navigations).toEqual([{ route: { name: "browse", query: { q: "emb" } }, replace: true }]);
    const searches = gamesRequests(mounted);
    // Partial texts are never asked for; the search still running is dropped.
    expect(searches.map((r) => r.query.q ?? "")).toEqual(["", "emb"]);
    expect(searches.map((r) => r.signal!.aborted)).toEqual([true, false]);
    await advance(500);
    expect(resultsLine(mounted)).toBe("3 games for “emb”");
    // The route's own change does not reset what the user is typing.
    await mounted.setRoute({ name: "browse", query: { q: "emb" } });
    expect(searchField(mounted).value).toBe("emb");
  });

  it("keys typed render the field alone, and a chip pressed right after typing takes the whole text", async () => {
    const pending: ((answer: Answer) => void)[] = [];
    mounted = await mountStore({ name: "browse", query: {} }, {
      table: answersByQuery((r) =>
        r.query.q === undefined ? { body: searchPage(manyGames(3), "q-all") } : new Promise((resolve) => pending.push(resolve)),
      ),
    });
    await settle();
    const firstCard = mounted.container.querySelector(".st-results a.vx-card");
    expect(firstCard).not.toBeNull();
    const input = searchField(mounted);
    const chipsBefore = screenRenders.chips;
    for (let i = 1; i <= "lantern".length; i++) await type(input, "lantern".slice(0, i));
    expect(input.value).toBe("lantern");
    expect(screenRenders.chips).toBe(chipsBefore);
    expect(mounted.container.querySelector(".st-results a.vx-card")).toBe(firstCard);
    expect(resultsLine(mounted)).toBe("3 games");
    const chip = [...mounted.container.querySelectorAll("button")].find((b) => b.textContent === "Under 15 min")!;
    await act(async () => chip.click());
    await advance(1_000);
    expect(gamesRequests(mounted).map((r) => r.query)).toEqual([{}, { q: "lantern", session: "lt15" }]);
    expect(mounted.navigations).toEqual([{ route: { name: "browse", query: { q: "lantern", session: "lt15" } }, replace: true }]);
    // Until the answer arrives, the last one stays.
    expect(mounted.container.querySelector(".st-results a.vx-card")).toBe(firstCard);
    await act(async () => pending[0]!({ body: searchPage(manyGames(1), "q-lantern") }));
    await settle();
    expect(resultsLine(mounted)).toBe("1 game for “lantern”");
  });

  it("a route changed from outside resets the state", async () => {
    mounted = await mountStore({ name: "browse", query: { q: "ember" } }, {
      table: answersByQuery((r) => ({ body: searchPage(manyGames(2), `q-${r.query.q ?? ""}-${r.query.genre ?? ""}`) })),
    });
    await settle();
    await mounted.setRoute({ name: "browse", query: { genre: "puzzle" } });
    await settle();
    expect(searchField(mounted).value).toBe("");
    expect(mounted.container.querySelector<HTMLSelectElement>("#st-genre")!.value).toBe("puzzle");
    expect(gamesRequests(mounted).at(-1)!.query).toEqual({ genre: "puzzle" });
    await advance(300);
    expect(mounted.navigations).toEqual([]);
  });

  it("reports a search 800 ms after its answer, once per query id, and at once when a result is clicked", async () => {
    let queryId = "q-1";
    mounted = await mountStore({ name: "browse", query: { genre: "puzzle", sort: "title" } }, {
      table: answersByQuery(() => ({ body: searchPage(manyGames(4), queryId) })),
    });
    await settle();
    const searches = () => mounted!.emitted.filter((e) => e.name === "search.performed");
    await advance(799);
    expect(searches()).toEqual([]);
    await advance(1);
    expect(searches()).toEqual([{
      name: "search.performed",
      gameId: null,
      props: { query_id: "q-1", q: "", filters: { genre: "puzzle" }, sort: "title", result_count: 4 },
    }]);
    // A new answer carrying the same query id is not reported again.
    await type(searchField(mounted), "a");
    await advance(1000);
    expect(searches()).toHaveLength(1);
    // An answer replaced within 800 ms by a newer one is never reported.
    queryId = "q-2";
    await type(searchField(mounted), "ab");
    await advance(300);
    queryId = "q-3";
    await type(searchField(mounted), "abc");
    await advance(TYPING_DELAY_MS + 10);
    const third = mounted.container.querySelectorAll<HTMLAnchorElement>(".st-results a.vx-card")[2]!;
    await act(async () => third.click());
    expect(mounted.emitted.filter((e) => e.name.startsWith("search.")).map((e) => [e.name, e.props.query_id, e.props.position])).toEqual([
      ["search.performed", "q-1", undefined],
      ["search.performed", "q-3", undefined],
      ["search.result_clicked", "q-3", 2],
    ]);
    expect(mounted.emitted.at(-1)!.gameId).toBe(manyGames(4)[2]!.id);
    expect(mounted.navigations.at(-1)).toEqual({ route: { name: "game", slug: manyGames(4)[2]!.slug }, replace: false });
  });

  it("shows more pages of one query, keeps the list when a further page fails, and drops them when the query changes", async () => {
    const games = manyGames(6);
    let failMore = false;
    mounted = await mountStore({ name: "browse", query: {} }, {
      table: answersByQuery((r) => {
        if (r.query.cursor === "c2") return failMore ? { status: 503, body: { error: { code: "unavailable", message: "Down." } } } : { body: searchPage(games.slice(2, 4), "q-a", "c3") };
        if (r.query.cursor === "c3") return { body: searchPage(games.slice(4), "q-a") };
        return { body: searchPage(games.slice(0, 2), r.query.q ? "q-b" : "q-a", r.query.q ? null : "c2") };
      }),
    });
    await settle();
    expect(titles(mounted)).toEqual(games.slice(0, 2).map((g) => g.title));
    const more = () => [...mounted!.container.querySelectorAll("button")].find((b) => b.textContent === "Show more");
    failMore = true;
    await act(async () => more()!.click());
    await settle();
    expect(titles(mounted)).toHaveLength(2);
    expect(mounted.container.querySelector(".st-results .vx-notice-error")?.textContent).toContain("Down.");
    failMore = false;
    await act(async () => more()!.click());
    await settle();
    await act(async () => more()!.click());
    await settle();
    expect(titles(mounted)).toEqual(games.map((g) => g.title));
    expect(more()).toBeUndefined();
    expect(resultsLine(mounted)).toBe("6 games");
    await type(searchField(mounted), "x");
    await advance(TYPING_DELAY_MS);
    await settle();
    expect(titles(mounted)).toHaveLength(2);
  });

  it("filter chips select and clear, Clear filters keeps the view and sort, and an empty answer offers a wider search", async () => {
    mounted = await mountStore({ name: "browse", query: { q: "ember", session: "gt45", sort: "price", view: "list" } }, {
      table: answersByQuery((r) => ({ body: searchPage(r.query.session ? [] : [summary(1)], `q-${JSON.stringify(r.query)}`) })),
    });
    await settle();
    expect(mounted.container.querySelector(".vx-empty-title")?.textContent).toBe("No games match these filters.");
    const button = (text: string) => [...mounted!.container.querySelectorAll("button")].find((b) => b.textContent === text)!;
    await act(async () => button("Search all games for “ember”").click());
    await settle();
    expect(gamesRequests(mounted).at(-1)!.query).toEqual({ q: "ember", sort: "price" });
    await act(async () => button("Under 15 min").click());
    expect(button("Under 15 min").getAttribute("aria-pressed")).toBe("true");
    await act(async () => button("Under 15 min").click());
    expect(button("Under 15 min").getAttribute("aria-pressed")).toBe("false");
    await act(async () => button("Free").click());
    await act(async () => button("Clear filters").click());
    await settle();
    expect(gamesRequests(mounted).at(-1)!.query).toEqual({ sort: "price" });
    await advance(200);
    expect(mounted.navigations.at(-1)).toEqual({ route: { name: "browse", query: { sort: "price", view: "list" } }, replace: true });
  });

  it("takes the stored list view when the route names none, and stores the chosen view", async () => {
    localStorage.setItem("velmarix.pref.browse.view", "list");
    mounted = await mountStore({ name: "browse", query: {} }, { table: answersByQuery(() => ({ body: searchPage([summary(1)], "q") })) });
    await settle();
    expect(mounted.container.querySelector(".st-results-list .vx-row")).not.toBeNull();
    const grid = [...mounted.container.querySelectorAll("button")].find((b) => b.textContent === "Grid")!;
    await act(async () => grid.click());
    expect(localStorage.getItem("velmarix.pref.browse.view")).toBe("grid");
    expect(mounted.container.querySelector(".st-results-grid .vx-card")).not.toBeNull();
  });
});
