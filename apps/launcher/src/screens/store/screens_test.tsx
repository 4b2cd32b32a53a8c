// @vitest-environment jsdom
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { view } from "../../bridge/testing/install_fixtures";
import { handOffReferrer } from "./referrer";
import {
  acquired, gameDetail, library, libraryEntry, rail, showcase, SHOWCASE, summary, wishlist,
} from "./testing/api_fixtures";
import { mountStore, settle, type Mounted } from "./testing/store_host";

let mounted: Mounted | null = null;
beforeEach(() => localStorage.clear());
afterEach(() => {
  mounted?.unmount();
  mounted = null;
  vi.useRealTimers();
});

const text = (m: Mounted, selector: string) => [...m.container.querySelectorAll(selector)].map((e) => e.textContent);
const byText = (m: Mounted, label: string) => [...m.container.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent === label)!;

describe("showcase", () => {
  it("drops empty rails, names rails from the catalogue, and reports impressions once per rail", async () => {
    mounted = await mountStore({ name: "showcase" }, { table: { "GET /showcase": { body: SHOWCASE } } });
    await settle();
    expect(text(mounted, ".vx-rail h2")).toEqual(["Picked this week", "New", "Demos", "Batch 01", "Late-night picks"]);
    expect(text(mounted, ".vx-rail-head p")).toEqual(["Chosen by Velmarix", "Short sessions"]);
    expect(text(mounted, ".st-hero .st-serial")).toEqual(["No. 001 · Batch 01 · By Forge Folk"]);
    // A demo rail: the Demo badge, a flat cover and Free.
    const demo = mounted.container.querySelector("[data-rail=demos] .vx-card")!;
    expect(demo.querySelector(".vx-card-price")!.textContent).toBe("Free");
    expect(demo.querySelector(".vx-cover-slab")).not.toBeNull();
    expect(demo.querySelector(".vx-badge-demo")!.textContent).toBe("Demo");
    const impressions = () => mounted!.emitted.filter((e) => e.name === "game.impressed");
    expect(impressions()).toHaveLength(14);
    expect(impressions().filter((e) => e.props.slot === "new").map((e) => [e.props.slot_kind, e.props.position])).toEqual([
      ["fact", 0], ["fact", 1], ["fact", 2], ["fact", 3],
    ]);
    expect(new Set(impressions().filter((e) => e.props.slot === "picked").map((e) => e.props.list_id)).size).toBe(1);
    // The same rails again (a reload for another user) report nothing new.
    await mounted.setRoute({ name: "showcase" });
    await settle();
    expect(impressions()).toHaveLength(14);
  });

  it.each([
    ["no rail with games", { body: showcase([rail("empty", "computed", [])]) }, "No games here yet."],
    ["a failure", { status: 500, body: { error: { code: "internal", message: "Boom." } } }, "Boom."],
  ])("%s", async (_name, answer, shown) => {
    mounted = await mountStore({ name: "showcase" }, { table: { "GET /showcase": answer } });
    await settle();
    expect(mounted.container.textContent).toContain(shown);
  });

  it("a card click leaves the referrer for the game page", async () => {
    mounted = await mountStore({ name: "showcase" }, { table: { "GET /showcase": { body: SHOWCASE } } });
    await settle();
    await act(async () => mounted!.container.querySelector<HTMLAnchorElement>("[data-rail=new] a.vx-card")!.click());
    expect(mounted.navigations).toEqual([{ route: { name: "game", slug: summary(5).slug }, replace: false }]);
    mounted.unmount();
    mounted = await mountStore({ name: "game", slug: summary(5).slug }, { table: { [`GET /games/${summary(5).slug}`]: { body: gameDetail(5) } } });
    await settle();
    expect(mounted.emitted.filter((e) => e.name === "game.viewed")).toEqual([
      { name: "game.viewed", props: { referrer_type: "slot", slot: "new" }, gameId: summary(5).id },
    ]);
  });
});

describe("game page", () => {
  it("a missing game offers a search for its slug and the way back, without a retry", async () => {
    mounted = await mountStore({ name: "game", slug: "ember_run--2" }, {});
    await settle();
    expect(text(mounted, ".vx-notice-error .vx-notice-text")).toEqual(["This game isn't available right now."]);
    expect(text(mounted, ".vx-notice-error button")).toEqual(["Search for “ember run 2”", "Back to Showcase"]);
    await act(async () => byText(mounted!, "Search for “ember run 2”").click());
    expect(mounted.navigations).toEqual([{ route: { name: "browse", query: { q: "ember run 2" } }, replace: false }]);
  });

  it("shows facts, serial line, recipe, media by position, updates and the game's own colours", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(Date.parse("2026-12-13T12:00:00Z"));
    handOffReferrer("ember-run", { referrer_type: "search" }, Date.now() - 31_000);
    const palette = { bg: "#101010", surface: "#202020", text: "#f0f0f0", muted: "#b0b0b0", action: "#ffb000", on_action: "#101010" };
    mounted = await mountStore({ name: "game", slug: "ember-run" }, {
      table: { "GET /games/ember-run": { body: gameDetail(1, { palette, channels: [
        { name: "stable", platform: "windows-x86_64", build_id: "9e4f5a6b-7c8d-4e9f-8a1b-2c3d4e5f6a7b", version: "V1.2.0", download_size: 850_000_000, install_size: 1_400_000_000, scan_status: "passed" },
        { name: "demo", platform: "windows-x86_64", build_id: "9e4f5a6b-7c8d-4e9f-8a1b-2c3d4e5f6a7c", version: "0.9", download_size: 90_000_000, install_size: 120_000_000, scan_status: "skipped_local" },
      ] }) } },
    });
    await settle();
    const c = mounted.container;
    expect(c.querySelector("h1")!.textContent).toBe("Ember Run");
    expect(c.querySelector(".st-serial")!.textContent).toBe("No. 001 · Batch 01 · By Forge Folk · Windows");
    expect(text(mounted, ".st-facts dd")).toEqual(["20 min", "puzzle", "Solo", "Nov 20, 2026"]);
    expect(c.querySelector(".st-facts a")!.getAttribute("title")).toBe("More \u2068puzzle\u2069 games");
    expect(c.querySelector(".st-security")!.textContent).toBe("Scanned · Verified");
    expect(text(mounted, ".vx-recipe tbody tr")).toEqual(["CodeGodot 4.3AI-assistedGame rules and levels", "ArtNo toolHuman-madeEvery sprite"]);
    expect(c.querySelector(".st-recipe-facts")!.textContent).toBe("Made by a team of 3 · About 400 hours of work");
    expect([...c.querySelectorAll<HTMLImageElement>(".st-shots img")].map((i) => [i.alt, i.src.split("/").pop()])).toEqual([
      ["Screenshot 1 of Ember Run", "ember-run-1.svg"],
      ["Screenshot 2 of Ember Run", "ember-run-2.svg"],
    ]);
    expect(c.querySelector(".st-rating")!.textContent).toBe("Content: Mild violence, Flashing lights");
    expect(text(mounted, ".st-updates li")).toEqual([
      "Stable · v1.2.0 · 850 MBInstalled: 1.4 GB · Scanned · Verified",
      "Demo · v0.9 · 90 MBInstalled: 120 MB · Not scanned · test build",
    ]);
    const page = c.querySelector<HTMLElement>(".st-game")!;
    expect(page.style.getPropertyValue("--color-bg")).toBe("#101010");
    expect(page.style.getPropertyValue("--color-focus")).toBe("#f0f0f0");
    // The card was clicked 31 seconds ago: the visit counts as direct.
    expect(mounted.emitted).toEqual([{ name: "game.viewed", props: { referrer_type: "direct" }, gameId: summary(1).id }]);
    // The studio's page opens in the browser.
    await act(async () => c.querySelector<HTMLAnchorElement>(".st-serial a")!.click());
    expect(mounted.control.model.opened).toEqual(["https://velmarix.test/studio/forge-folk"]);
  });

  it("acquiring marks the game owned without loading it again; the wishlist flips and a failure leaves it", async () => {
    const free = gameDetail(4, { price_cents: 0 }, { price_cents: 0 });
    let wishFails = false;
    mounted = await mountStore({ name: "game", slug: free.slug }, {
      table: {
        [`GET /games/${free.slug}`]: { body: free },
        "POST /library": { body: acquired(summary(4, { price_cents: 0 })) },
        [`PUT /wishlist/${free.id}`]: () => (wishFails ? { status: 500, body: { error: { code: "x", message: "No." } } } : { status: 204 }),
        [`DELETE /wishlist/${free.id}`]: { status: 204 },
      },
    });
    await settle();
    await act(async () => byText(mounted!, "Add to library").click());
    await settle();
    expect(mounted.container.querySelector(".st-owned")!.textContent).toBe("In your library");
    expect(text(mounted, ".st-game-actions .st-install button")).toEqual(["Install"]);
    expect(mounted.container.querySelector(".st-game-actions .vx-menu")).toBeNull();
    expect(mounted.service.requests.filter((r) => r.path === `/games/${free.slug}`)).toHaveLength(1);
    wishFails = true;
    await act(async () => byText(mounted!, "Add to wishlist").click());
    await settle();
    expect(text(mounted, ".st-game > .vx-notice-error")).toEqual(["The wishlist could not be updated."]);
    expect(byText(mounted, "Add to wishlist").getAttribute("aria-pressed")).toBe("false");
    wishFails = false;
    await act(async () => byText(mounted!, "Add to wishlist").click());
    await settle();
    expect(byText(mounted, "In wishlist").getAttribute("aria-pressed")).toBe("true");
    await act(async () => byText(mounted!, "In wishlist").click());
    await settle();
    expect(byText(mounted, "Add to wishlist")).toBeDefined();
  });

  it("copies the game's web address and says so for 4 seconds", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const written: string[] = [];
    Object.defineProperty(navigator, "clipboard", { value: { writeText: async (t: string) => void written.push(t) }, configurable: true });
    mounted = await mountStore({ name: "game", slug: "ember-run" }, { table: { "GET /games/ember-run": { body: gameDetail(1) } } });
    await settle();
    await act(async () => byText(mounted!, "Copy link").click());
    await settle();
    expect(written).toEqual(["https://velmarix.test/g/ember-run"]);
    expect(mounted.container.querySelector(".st-copied")!.textContent).toBe("Link copied.");
    await act(async () => void vi.advanceTimersByTime(4000));
    expect(mounted.container.querySelector(".st-copied")).toBeNull();
  });
});

describe("studio links", () => {
  // Where the studio's page may be opened, its name is a link; elsewhere plain text.
  it.each([
    ["a local service over http", { url: "http://127.0.0.1:3000", local: true }, "http://127.0.0.1:3000/studio/forge-folk"],
    ["the service over https", { url: "https://velmarix.test/", local: false }, "https://velmarix.test/studio/forge-folk"],
    ["a remote service over plain http", { url: "http://velmarix.test", local: false }, null],
  ])("on the game page and in wishlist rows, with %s", async (_name, web, expected) => {
    mounted = await mountStore({ name: "game", slug: "ember-run" }, { web, table: { "GET /games/ember-run": { body: gameDetail(1) } } });
    await settle();
    const byLink = mounted.container.querySelector<HTMLAnchorElement>(".st-serial a");
    expect(byLink?.href ?? null).toBe(expected);
    mounted.unmount();
    mounted = await mountStore({ name: "library", tab: "wishlist" }, {
      web,
      table: { "GET /library": { body: library([]) }, "GET /wishlist": { body: wishlist([summary(1)]) } },
    });
    await settle();
    expect(mounted.container.querySelector<HTMLAnchorElement>(".vx-row-subtitle a")?.href ?? null).toBe(expected);
  });
});

describe("library", () => {
  const a = summary(1, { has_demo: true });
  const b2 = summary(2);
  const c = summary(3, { has_demo: true });
  const d = summary(6, { has_demo: true });

  function installs() {
    return [
      view(a.title, { status: "installed", version: "1" }, { game_id: a.id, slug: a.slug }),
      view(a.title, { status: "installed", version: "0.1" }, { game_id: a.id, slug: a.slug, channel: "demo" }),
      view(c.title, { status: "downloading", progress: 0.5 }, { game_id: c.id, slug: c.slug, channel: "demo" }),
    ];
  }

  it("lists installed owned games, then installed demos of wishlisted games not owned, each once", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(Date.parse("2026-12-13T12:00:00Z"));
    mounted = await mountStore({ name: "library" }, {
      table: {
        "GET /library": { body: library([
          libraryEntry(a, "2026-11-01T00:00:00Z", 3600, "2026-12-12T09:00:00Z"),
          libraryEntry(b2, "2026-12-01T00:00:00Z", 0, null),
        ]) },
        "GET /wishlist": { body: wishlist([a, c, d]) },
      },
      installs: installs(),
      playtime: { [a.id]: 1800 },
    });
    await settle();
    expect(text(mounted, "[role=tab]")).toEqual(["Installed 2", "Owned 2", "Wishlist 3"]);
    expect(text(mounted, ".vx-row-title")).toEqual([a.title, c.title]);
    expect(text(mounted, ".vx-row-subtitle")).toEqual(["Played 1 h 30 min · Last played yesterday", "Demo"]);
    await act(async () => (mounted!.container.querySelector("#st-library-tab-owned") as HTMLElement).click());
    expect(mounted.navigations.at(-1)).toEqual({ route: { name: "library", tab: "owned" }, replace: true });
    await mounted.setRoute({ name: "library", tab: "owned" });
    // Recently played first; never played after.
    expect(text(mounted, ".vx-row-title")).toEqual([a.title, b2.title]);
    expect(text(mounted, ".vx-row-subtitle")[1]).toBe("Never played");
  });

  it("filters and sorts, stores the sort, and says when nothing matches", async () => {
    mounted = await mountStore({ name: "library", tab: "owned" }, {
      table: {
        "GET /library": { body: library([
          libraryEntry(a, "2026-11-01T00:00:00Z", 60, "2026-12-12T09:00:00Z"),
          libraryEntry(b2, "2026-12-01T00:00:00Z", 7200, "2026-12-01T09:00:00Z"),
        ]) },
        "GET /wishlist": { body: wishlist([]) },
      },
    });
    await settle();
    const select = mounted.container.querySelector<HTMLSelectElement>(".st-tools select")!;
    await act(async () => {
      select.value = "playtime";
      select.dispatchEvent(new Event("change", { bubbles: true }));
    });
    expect(localStorage.getItem("velmarix.pref.library.sort")).toBe("playtime");
    expect(text(mounted, ".vx-row-title")).toEqual([b2.title, a.title]);
    const field = mounted.container.querySelector<HTMLInputElement>(".st-tools input")!;
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
    await act(async () => {
      setter.call(field, "zzz");
      field.dispatchEvent(new Event("input", { bubbles: true }));
    });
    expect(mounted.container.querySelector(".vx-empty-title")!.textContent).toBe("No game matches “zzz”.");
    expect(text(mounted, ".st-tools .vx-numeric")).toEqual(["0 of 2"]);
    await act(async () => field.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
    expect(text(mounted, ".vx-row-title")).toHaveLength(2);
  });

  it.each<[string, "installed" | "owned" | "wishlist", unknown[], string, string[]]>([
    ["nothing owned", "installed", [], "Nothing installed yet.", ["Go to Showcase"]],
    ["owned, nothing installed", "installed", [summary(2)], "Nothing installed yet.", ["Owned"]],
    ["nothing owned, owned tab", "owned", [], "Nothing here yet.", ["Go to Showcase"]],
    ["empty wishlist", "wishlist", [], "Your wishlist is empty.", ["Go to Showcase"]],
  ])("empty: %s", async (_name, tab, owned, title, actions) => {
    mounted = await mountStore({ name: "library", tab }, {
      table: {
        "GET /library": { body: library((owned as ReturnType<typeof summary>[]).map((g) => libraryEntry(g, "2026-12-01T00:00:00Z", 0, null))) },
        "GET /wishlist": { body: wishlist([]) },
      },
    });
    await settle();
    expect(mounted.container.querySelector(".vx-empty-title")!.textContent).toBe(title);
    expect(text(mounted, ".vx-empty button")).toEqual(actions);
  });

  it("a failed Remove shows its error once, above the tabs, and keeps the row", async () => {
    mounted = await mountStore({ name: "library", tab: "wishlist" }, {
      table: {
        "GET /library": { body: library([]) },
        "GET /wishlist": { body: wishlist([a, b2]) },
        [`DELETE /wishlist/${a.id}`]: { status: 503, body: { error: { code: "unavailable", message: "Down for a minute." } } },
      },
    });
    await settle();
    await act(async () => [...mounted!.container.querySelectorAll<HTMLButtonElement>(".st-wish button")][0]!.click());
    await settle();
    expect(text(mounted, ".vx-notice-error")).toEqual(["Down for a minute."]);
    const notice = mounted.container.querySelector(".vx-notice-error")!;
    expect(notice.closest(".st-wish")).toBeNull();
    expect(notice.compareDocumentPosition(mounted.container.querySelector("[role=tablist]")!) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    expect(text(mounted, ".vx-row-title")).toEqual([a.title, b2.title]);
  });

  it("removes a wishlist row, and a failed load offers a retry in its tab", async () => {
    let failing = true;
    mounted = await mountStore({ name: "library", tab: "wishlist" }, {
      table: {
        "GET /library": { body: library([]) },
        "GET /wishlist": () => (failing ? { status: 503, body: { error: { code: "x", message: "Later." } } } : { body: wishlist([a, b2]) }),
        [`DELETE /wishlist/${a.id}`]: { status: 204 },
      },
    });
    await settle();
    expect(text(mounted, ".vx-notice-error .vx-notice-text")).toEqual(["Later."]);
    failing = false;
    await act(async () => byText(mounted!, "Try again").click());
    await settle();
    expect(text(mounted, ".vx-row-title")).toEqual([a.title, b2.title]);
    await act(async () => [...mounted!.container.querySelectorAll<HTMLButtonElement>(".st-wish button")][0]!.click());
    await settle();
    expect(text(mounted, ".vx-row-title")).toEqual([b2.title]);
  });
});
