// Screen addresses: every route of the page and the rules that read one from
// the address hash and write it back. The hash is the only place a route
// lives; what does not read as a route opens the Showcase.

export type LibraryTab = "installed" | "owned" | "wishlist";

export type Route =
  | { name: "showcase" }
  | { name: "browse"; query: Record<string, string> }
  | { name: "game"; slug: string }
  | { name: "library"; tab?: LibraryTab }
  | { name: "downloads" }
  | { name: "settings" }
  | { name: "notifications" }
  | { name: "admin.overview"; days?: number }
  | { name: "admin.games"; query: { status?: string; q?: string } }
  | { name: "admin.game"; id: string }
  | { name: "admin.players"; query: { sort?: string; order?: string; q?: string } }
  | { name: "admin.player"; id: string }
  | { name: "admin.studios"; query: { q?: string } }
  | { name: "admin.studio"; id: string }
  | { name: "admin.publish_requests"; query: { status?: string } }
  | { name: "admin.pro_requests"; query: { status?: string } }
  | { name: "workshop.games" }
  | { name: "workshop.new_game" }
  | { name: "workshop.game"; id: string; tab?: string }
  | { name: "workshop.studio_new" }
  | { name: "workshop.studio_details"; studio?: string }
  | { name: "workshop.studio_publish"; studio?: string }
  | { name: "workshop.profile"; studio?: string }
  | { name: "curation.queue" }
  | { name: "curation.decisions" }
  | { name: "curation.file"; id: string };

export type RouteName = Route["name"];
export type StoreRoute = Extract<Route, { name: "showcase" | "browse" | "game" | "library" }>;
export type ConsoleArea = "workshop" | "curation" | "admin";

export const BROWSE_KEYS = ["q", "genre", "session", "price", "tool", "mode", "sort", "view"] as const;
const LIBRARY_TABS: readonly string[] = ["installed", "owned", "wishlist"];
const WORKSHOP_TABS: readonly string[] = ["page", "recipe", "builds", "charter", "campaigns", "stats"];
const GAME_STATUSES: readonly string[] = [
  "draft", "submitted", "in_review", "changes_requested", "accepted", "released", "rejected", "hidden", "removed",
];
const PLAYER_SORTS: readonly string[] = ["signed_up", "last_active", "owned", "played", "playtime"];
const ORDERS: readonly string[] = ["asc", "desc"];
const PUBLISH_STATUSES: readonly string[] = ["none", "requested", "approved", "rejected", "revoked"];
const PRO_STATUSES: readonly string[] = ["received", "approved", "rejected"];

const SLUG = /^[a-z0-9-]{1,64}$/;
const ID = /^[A-Za-z0-9_-]{1,128}$/;

export const SHOWCASE: Route = { name: "showcase" };

/** Whether a game slug (as it came, not decoded) may name a game page. */
export function isSlug(value: unknown): value is string {
  return typeof value === "string" && SLUG.test(value);
}

export function isStoreRoute(route: Route): route is StoreRoute {
  return route.name === "showcase" || route.name === "browse" || route.name === "game" || route.name === "library";
}

export function isConsoleRoute(route: Route): boolean {
  return consoleArea(route) !== null;
}

export function consoleArea(route: Route): ConsoleArea | null {
  if (route.name.startsWith("workshop.")) return "workshop";
  if (route.name.startsWith("curation.")) return "curation";
  if (route.name.startsWith("admin.")) return "admin";
  return null;
}

/** The identity of a screen: a change discards the previous screen's state. */
export function routeKey(route: Route): string {
  if (route.name === "game") return `game:${route.slug}`;
  if ("id" in route && isConsoleRoute(route)) return `${route.name}:${route.id}`;
  return route.name;
}

// ---- writing

function withQuery(path: string, pairs: Array<[string, string | number | undefined]>): string {
  const params = new URLSearchParams();
  for (const [key, value] of pairs) {
    if (value === undefined || value === "") continue;
    params.append(key, String(value));
  }
  const text = params.toString();
  return text ? `${path}?${text}` : path;
}

const enc = encodeURIComponent;

export function routePath(route: Route): string {
  switch (route.name) {
    case "showcase":
      return "/";
    case "browse":
      return withQuery("/browse", BROWSE_KEYS.map((k) => [k, route.query[k]]));
    case "game":
      return `/g/${enc(route.slug)}`;
    case "library":
      return withQuery("/library", [["tab", route.tab]]);
    case "downloads":
      return "/downloads";
    case "settings":
      return "/settings";
    case "notifications":
      return "/notifications";
    case "admin.overview":
      return withQuery("/admin", [["days", route.days]]);
    case "admin.games":
      return withQuery("/admin/games", [["status", route.query.status], ["q", route.query.q]]);
    case "admin.game":
      return `/admin/games/${enc(route.id)}`;
    case "admin.players":
      return withQuery("/admin/players", [["sort", route.query.sort], ["order", route.query.order], ["q", route.query.q]]);
    case "admin.player":
      return `/admin/players/${enc(route.id)}`;
    case "admin.studios":
      return withQuery("/admin/studios", [["q", route.query.q]]);
    case "admin.studio":
      return `/admin/studios/${enc(route.id)}`;
    case "admin.publish_requests":
      return withQuery("/admin/publish-requests", [["status", route.query.status]]);
    case "admin.pro_requests":
      return withQuery("/admin/pro-requests", [["status", route.query.status]]);
    case "workshop.games":
      return "/workshop";
    case "workshop.new_game":
      return "/workshop/new";
    case "workshop.game":
      return withQuery(`/workshop/${enc(route.id)}`, [["tab", route.tab === "page" ? undefined : route.tab]]);
    case "workshop.studio_new":
      return "/workshop/studio/new";
    case "workshop.studio_details":
      return withQuery("/workshop/studio/details", [["studio", route.studio]]);
    case "workshop.studio_publish":
      return withQuery("/workshop/studio/publish", [["studio", route.studio]]);
    case "workshop.profile":
      return withQuery("/workshop/profile", [["studio", route.studio]]);
    case "curation.queue":
      return "/curation";
    case "curation.decisions":
      return "/curation/decisions";
    case "curation.file":
      return `/curation/${enc(route.id)}`;
  }
}

/** The address of a route: "#" and its path. */
export function routeHref(route: Route): string {
  return "#" + routePath(route);
}

// ---- reading

function oneOf(value: string | null, allowed: readonly string[]): string | undefined {
  return value !== null && allowed.includes(value) ? value : undefined;
}

// Search texts are trimmed and cut by characters, never inside a surrogate pair.
function searchText(value: string | null, max: number): string | undefined {
  const trimmed = (value ?? "").trim();
  if (!trimmed) return undefined;
  return Array.from(trimmed).slice(0, max).join("");
}

function decodedId(piece: string): string | null {
  let decoded: string;
  try {
    decoded = decodeURIComponent(piece);
  } catch {
    return null;
  }
  return ID.test(decoded) ? decoded : null;
}

function studioParam(value: string | null): string | undefined {
  return value !== null && ID.test(value) ? value : undefined;
}

function days(value: string | null): number | undefined {
  if (value === null || !/^\d+$/.test(value)) return undefined;
  const n = Number(value);
  return n >= 1 && n <= 90 ? n : undefined;
}

function readConsole(path: string, query: URLSearchParams): Route | null {
  const pieces = path.replace(/\/+$/, "").split("/").filter((p) => p !== "");
  const [area, a, b, c] = pieces;
  if (area === "workshop") {
    if (c !== undefined) return null;
    if (a === undefined) return { name: "workshop.games" };
    if (a === "new" && b === undefined) return { name: "workshop.new_game" };
    if (a === "profile" && b === undefined) return { name: "workshop.profile", ...opt("studio", studioParam(query.get("studio"))) };
    if (a === "studio") {
      const studio = opt("studio", studioParam(query.get("studio")));
      if (b === "new") return { name: "workshop.studio_new" };
      if (b === "details") return { name: "workshop.studio_details", ...studio };
      if (b === "publish") return { name: "workshop.studio_publish", ...studio };
      return null;
    }
    if (b !== undefined) return null;
    const id = decodedId(a);
    if (id === null) return null;
    const tab = oneOf(query.get("tab"), WORKSHOP_TABS);
    return { name: "workshop.game", id, ...opt("tab", tab === "page" ? undefined : tab) };
  }
  if (area === "curation") {
    if (b !== undefined) return null;
    if (a === undefined) return { name: "curation.queue" };
    if (a === "decisions") return { name: "curation.decisions" };
    const id = decodedId(a);
    return id === null ? null : { name: "curation.file", id };
  }
  // admin
  if (c !== undefined) return null;
  if (a === undefined) return { name: "admin.overview", ...opt("days", days(query.get("days"))) };
  let id: string | null = null;
  if (b !== undefined) {
    id = decodedId(b);
    if (id === null) return null;
  }
  switch (a) {
    case "games":
      if (id !== null) return { name: "admin.game", id };
      return {
        name: "admin.games",
        query: { ...opt("status", oneOf(query.get("status"), GAME_STATUSES)), ...opt("q", searchText(query.get("q"), 80)) },
      };
    case "players":
      if (id !== null) return { name: "admin.player", id };
      return {
        name: "admin.players",
        query: {
          ...opt("sort", oneOf(query.get("sort"), PLAYER_SORTS)),
          ...opt("order", oneOf(query.get("order"), ORDERS)),
          ...opt("q", searchText(query.get("q"), 120)),
        },
      };
    case "studios":
      if (id !== null) return { name: "admin.studio", id };
      return { name: "admin.studios", query: { ...opt("q", searchText(query.get("q"), 80)) } };
    case "publish-requests":
      if (id !== null) return null;
      return { name: "admin.publish_requests", query: { ...opt("status", oneOf(query.get("status"), PUBLISH_STATUSES)) } };
    case "pro-requests":
      if (id !== null) return null;
      return { name: "admin.pro_requests", query: { ...opt("status", oneOf(query.get("status"), PRO_STATUSES)) } };
    default:
      return null;
  }
}

// An optional parameter: present only when it has a value, so routes compare
// equal to their written-back reading.
function opt<K extends string, V>(key: K, value: V | undefined): { [P in K]?: V } {
  return (value === undefined ? {} : { [key]: value }) as { [P in K]?: V };
}

/** Reads an address hash ("#/browse?q=a", with or without the "#"). */
export function parseRoute(hash: string): Route {
  const text = hash.startsWith("#") ? hash.slice(1) : hash;
  const mark = text.indexOf("?");
  const path = mark < 0 ? text : text.slice(0, mark);
  const rest = mark < 0 ? "" : text.slice(mark + 1);
  const second = rest.indexOf("?");
  const query = new URLSearchParams(second < 0 ? rest : rest.slice(0, second));
  if (path === "") return SHOWCASE;

  if (path === "/browse") {
    const values: Record<string, string> = {};
    for (const key of BROWSE_KEYS) {
      const value = query.get(key);
      if (value) values[key] = value;
    }
    return { name: "browse", query: values };
  }
  if (path === "/library") {
    const tab = oneOf(query.get("tab"), LIBRARY_TABS) as LibraryTab | undefined;
    return { name: "library", ...opt("tab", tab) };
  }
  if (path === "/downloads") return { name: "downloads" };
  if (path === "/settings") return { name: "settings" };
  if (path === "/notifications") return { name: "notifications" };
  if (/^\/(admin|workshop|curation)(\/|$)/.test(path)) return readConsole(path, query) ?? SHOWCASE;
  if (path.startsWith("/g/")) {
    const segment = path.slice(3);
    if (isSlug(segment)) return { name: "game", slug: segment };
  }
  return SHOWCASE;
}
