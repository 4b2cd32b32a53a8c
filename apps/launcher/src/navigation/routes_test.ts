import { describe, expect, it } from "vitest";
import { consoleArea, parseRoute, routeHref, routeKey, type Route } from "./routes";

describe("reading an address", () => {
  it.each<[string, Route]>([
    ["", { name: "showcase" }],
    ["#", { name: "showcase" }],
    ["#/", { name: "showcase" }],
    ["#/nowhere", { name: "showcase" }],
    ["#/browse?q=a&x=1&sort=", { name: "browse", query: { q: "a" } }],
    ["#/browse?view=grid&q=a%20b&genre=rpg", { name: "browse", query: { view: "grid", q: "a b", genre: "rpg" } }],
    ["#/browse?q=a?sort=new", { name: "browse", query: { q: "a" } }],
    ["#/library?tab=played", { name: "library" }],
    ["#/library?tab=wishlist", { name: "library", tab: "wishlist" }],
    ["#/downloads", { name: "downloads" }],
    ["#/settings?x=1", { name: "settings" }],
    ["#/notifications", { name: "notifications" }],
    ["#/g/some-game", { name: "game", slug: "some-game" }],
    ["#/g/Some-Game", { name: "showcase" }],
    ["#/g/some-game/", { name: "showcase" }],
    ["#/g/some%2Dgame", { name: "showcase" }],
    ["#/g/" + "a".repeat(64), { name: "game", slug: "a".repeat(64) }],
    ["#/g/" + "a".repeat(65), { name: "showcase" }],
    ["#/admin?days=90", { name: "admin.overview", days: 90 }],
    ["#/admin?days=0", { name: "admin.overview" }],
    ["#/admin?days=91", { name: "admin.overview" }],
    ["#/admin?days=2.5", { name: "admin.overview" }],
    ["#/administrator", { name: "showcase" }],
    ["#/admin/games?status=draft&q=%20abc%20", { name: "admin.games", query: { status: "draft", q: "abc" } }],
    ["#/admin/games?status=gone&q=%20%20", { name: "admin.games", query: {} }],
    ["#/admin/games/g_1-x", { name: "admin.game", id: "g_1-x" }],
    ["#/admin/games/a%20b", { name: "showcase" }],
    ["#/admin/games/a/b", { name: "showcase" }],
    ["#/admin/players?sort=owned&order=desc", { name: "admin.players", query: { sort: "owned", order: "desc" } }],
    ["#/admin/players?sort=name&order=up", { name: "admin.players", query: {} }],
    ["#/admin/players/p1", { name: "admin.player", id: "p1" }],
    ["#/admin/studios?q=x", { name: "admin.studios", query: { q: "x" } }],
    ["#/admin/studios/s1", { name: "admin.studio", id: "s1" }],
    ["#/admin/publish-requests?status=requested", { name: "admin.publish_requests", query: { status: "requested" } }],
    ["#/admin/publish-requests/x", { name: "showcase" }],
    ["#/admin/pro-requests?status=approved", { name: "admin.pro_requests", query: { status: "approved" } }],
    ["#/admin/pro-requests?status=requested", { name: "admin.pro_requests", query: {} }],
    ["#/admin/other", { name: "showcase" }],
    ["#/workshop", { name: "workshop.games" }],
    ["#/workshop/", { name: "workshop.games" }],
    ["#/workshop//", { name: "workshop.games" }],
    ["#/workshop/new", { name: "workshop.new_game" }],
    ["#/workshop/new/x", { name: "showcase" }],
    ["#/workshop/profile?studio=s_1", { name: "workshop.profile", studio: "s_1" }],
    ["#/workshop/profile?studio=s%201", { name: "workshop.profile" }],
    ["#/workshop/studio/new", { name: "workshop.studio_new" }],
    ["#/workshop/studio/details?studio=s1", { name: "workshop.studio_details", studio: "s1" }],
    ["#/workshop/studio/publish", { name: "workshop.studio_publish" }],
    ["#/workshop/studio/other", { name: "showcase" }],
    ["#/workshop/studio", { name: "showcase" }],
    ["#/workshop/abc?tab=page", { name: "workshop.game", id: "abc" }],
    ["#/workshop/abc?tab=builds", { name: "workshop.game", id: "abc", tab: "builds" }],
    ["#/workshop/abc?tab=secret", { name: "workshop.game", id: "abc" }],
    ["#/workshop/abc/", { name: "workshop.game", id: "abc" }],
    ["#/workshop/a%62c", { name: "workshop.game", id: "abc" }],
    ["#/workshop/%E0%A4%A", { name: "showcase" }],
    ["#/workshop/" + "x".repeat(129), { name: "showcase" }],
    ["#/workshop/abc/def", { name: "showcase" }],
    ["#/curation", { name: "curation.queue" }],
    ["#/curation/decisions", { name: "curation.decisions" }],
    ["#/curation/f1", { name: "curation.file", id: "f1" }],
    ["#/curation/a/b", { name: "showcase" }],
  ])("%s", (hash, route) => {
    expect(parseRoute(hash)).toEqual(route);
  });

  it("cuts search texts to 80 characters, 120 for players, without splitting a character", () => {
    const long = "é".repeat(50) + "😀".repeat(100);
    const games = parseRoute("#/admin/games?q=" + encodeURIComponent(long));
    const players = parseRoute("#/admin/players?q=" + encodeURIComponent(long));
    expect(games).toEqual({ name: "admin.games", query: { q: "é".repeat(50) + "😀".repeat(30) } });
    expect(players).toEqual({ name: "admin.players", query: { q: "é".repeat(50) + "😀".repeat(70) } });
  });
});

describe("writing an address", () => {
  it.each<[Route, string]>([
    [{ name: "showcase" }, "#/"],
    [{ name: "browse", query: {} }, "#/browse"],
    [{ name: "browse", query: { sort: "new", q: "a b", view: "" } }, "#/browse?q=a+b&sort=new"],
    [{ name: "game", slug: "x-1" }, "#/g/x-1"],
    [{ name: "library" }, "#/library"],
    [{ name: "library", tab: "owned" }, "#/library?tab=owned"],
    [{ name: "admin.overview", days: 30 }, "#/admin?days=30"],
    [{ name: "admin.games", query: { q: "x", status: "draft" } }, "#/admin/games?status=draft&q=x"],
    [{ name: "admin.players", query: { q: "x", order: "asc", sort: "owned" } }, "#/admin/players?sort=owned&order=asc&q=x"],
    [{ name: "admin.player", id: "a b" }, "#/admin/players/a%20b"],
    [{ name: "admin.publish_requests", query: {} }, "#/admin/publish-requests"],
    [{ name: "admin.pro_requests", query: { status: "received" } }, "#/admin/pro-requests?status=received"],
    [{ name: "workshop.game", id: "g1", tab: "page" }, "#/workshop/g1"],
    [{ name: "workshop.game", id: "g1", tab: "stats" }, "#/workshop/g1?tab=stats"],
    [{ name: "workshop.studio_details", studio: "s1" }, "#/workshop/studio/details?studio=s1"],
    [{ name: "workshop.profile" }, "#/workshop/profile"],
    [{ name: "curation.file", id: "f1" }, "#/curation/f1"],
  ])("%j", (route, href) => {
    expect(routeHref(route)).toBe(href);
  });

  it("reads back every written route as itself", () => {
    const routes: Route[] = [
      { name: "browse", query: { q: "a&b=c", genre: "rpg" } },
      { name: "downloads" },
      { name: "settings" },
      { name: "notifications" },
      { name: "admin.studios", query: { q: "x y" } },
      { name: "admin.game", id: "a_b-1" },
      { name: "admin.studio", id: "s" },
      { name: "workshop.games" },
      { name: "workshop.new_game" },
      { name: "workshop.studio_new" },
      { name: "workshop.studio_publish", studio: "s2" },
      { name: "curation.queue" },
      { name: "curation.decisions" },
    ];
    for (const route of routes) expect(parseRoute(routeHref(route))).toEqual(route);
  });
});

describe("route identity", () => {
  it.each<[Route, string, string | null]>([
    [{ name: "game", slug: "a" }, "game:a", null],
    [{ name: "workshop.game", id: "g", tab: "builds" }, "workshop.game:g", "workshop"],
    [{ name: "curation.file", id: "f" }, "curation.file:f", "curation"],
    [{ name: "admin.players", query: { q: "x" } }, "admin.players", "admin"],
    [{ name: "browse", query: { q: "x" } }, "browse", null],
  ])("%j", (route, key, area) => {
    expect(routeKey(route)).toBe(key);
    expect(consoleArea(route)).toBe(area);
  });
});
