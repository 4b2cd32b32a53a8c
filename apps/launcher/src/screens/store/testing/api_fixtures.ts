// Answers of the store's web API for tests. Every answer is checked against
// its record when this module loads, and must come back from the check
// unchanged, so a fixture cannot drift from the records the page validates.
import type { z } from "zod";
import {
  AcquireResult, GameDetail, GameSummary, LibraryEntry, LibraryList, Rail, ReportReceipt, SearchPage, Showcase,
  ToolList, WishlistList,
} from "../../../schemas/store";

/** JSON text with the keys of every object in order, so that key order does not count. */
function canonical(value: unknown): string {
  return JSON.stringify(value, (_key, v: unknown) =>
    v && typeof v === "object" && !Array.isArray(v)
      ? Object.fromEntries(Object.entries(v as Record<string, unknown>).sort(([a], [b]) => (a < b ? -1 : 1)))
      : v,
  );
}

export function validated<S extends z.ZodType>(schema: S, value: unknown, name: string): z.infer<S> {
  const parsed = schema.safeParse(value);
  if (!parsed.success) throw new Error(`fixture ${name} does not match its record: ${parsed.error.message}`);
  const before = canonical(value);
  const after = canonical(parsed.data);
  if (before !== after) throw new Error(`fixture ${name} holds keys or values its record drops or changes:\n${before}\n${after}`);
  return parsed.data;
}

export const CONTENT = "https://content.velmarix.test";
export const STUDIO_ID = "5a0c1d2e-3f40-4a5b-8c6d-7e8f9a0b1c2d";

/** The id of the n-th fixture game. */
export function gameId(n: number): string {
  return `6b1d2e3f-4a5b-4c6d-8e7f-${String(n).padStart(12, "0")}`;
}

const GENRES = ["action", "puzzle", "strategy", "narrative"];
const TITLES = [
  "Ember Run", "Ashen Road", "Brine Lantern", "Cinder Vale", "Dusk Relay", "Frost Ledger", "Gloam Works", "Hollow Pike",
  "Ironbell", "Juniper Deep", "Kiln Street", "Lumen Tide",
];

export interface GameOptions {
  title?: string;
  slug?: string;
  price_cents?: number;
  velmarix_no?: number | null;
  batch_no?: number | null;
  has_demo?: boolean;
  cover?: boolean;
  genre?: string;
  studio?: string;
}

function slugOf(title: string): string {
  return title.toLowerCase().replace(/[^a-z0-9]+/g, "-").replace(/^-|-$/g, "");
}

export function summary(n: number, options: GameOptions = {}): GameSummary {
  const title = options.title ?? TITLES[(n - 1) % TITLES.length]! + (n > TITLES.length ? ` ${Math.ceil(n / TITLES.length)}` : "");
  const slug = options.slug ?? slugOf(title);
  const studio = options.studio ?? (n % 2 ? "Forge Folk" : "Night Owl Studio");
  return validated(GameSummary, {
    id: gameId(n),
    slug,
    title,
    short_description: `A short run through ${title}.`,
    studio: { id: STUDIO_ID, name: studio, slug: slugOf(studio) },
    genre: options.genre ?? GENRES[n % GENRES.length]!,
    session_minutes: 10 + (n % 6) * 10,
    modes: n % 3 === 0 ? ["solo", "multi"] : ["solo"],
    price_cents: options.price_cents ?? (n % 4 === 0 ? 0 : 499 + (n % 3) * 500),
    currency: "EUR",
    velmarix_no: options.velmarix_no !== undefined ? options.velmarix_no : n <= 9 ? n : null,
    batch_no: options.batch_no !== undefined ? options.batch_no : n <= 9 ? 1 + Math.floor(n / 4) : null,
    cover_url: options.cover === false ? null : `${CONTENT}/covers/${slug}.svg`,
    has_demo: options.has_demo ?? n % 5 === 0,
  }, `game ${n}`);
}

export function rail(id: string, kind: Rail["kind"], games: GameSummary[], title = id, note: string | null = null): Rail {
  return { id, title, note, kind, games };
}

export function showcase(rails: Rail[]): Showcase {
  return validated(Showcase, { rails }, "showcase");
}

export const SHOWCASE = showcase([
  rail("picked", "picked", [summary(1), summary(2), summary(3), summary(4)]),
  rail("new", "fact", [summary(5), summary(6), summary(7), summary(8)]),
  rail("empty", "computed", []),
  rail("demos", "computed", [summary(10, { has_demo: true }), summary(5)]),
  rail("batch", "fact", [summary(2), summary(3)]),
  rail("late-night", "computed", [summary(11), summary(12)], "Late-night picks", "Short sessions"),
]);

export function searchPage(items: GameSummary[], queryId: string, next: string | null = null): SearchPage {
  const genre: Record<string, number> = {};
  for (const g of items) genre[g.genre] = (genre[g.genre] ?? 0) + 1;
  return validated(SearchPage, { items, facets: { genre }, next_cursor: next, query_id: queryId }, `search ${queryId}`);
}

/** n games for Browse, numbered from 1. */
export function manyGames(n: number): GameSummary[] {
  return Array.from({ length: n }, (_, i) => summary(i + 1));
}

export const TOOLS = validated(ToolList, {
  items: [
    { id: "7c2d3e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f", slug: "godot", name: "Godot", vendor: null, category: "engine" },
    { id: "7c2d3e4f-5a6b-4c7d-8e9f-0a1b2c3d4e60", slug: "blender", name: "Blender", vendor: null, category: "art" },
  ],
}, "tools");

export function gameDetail(n: number, extra: Partial<GameDetail> = {}, options: GameOptions = {}): GameDetail {
  const base = summary(n, options);
  return validated(GameDetail, {
    ...base,
    palette: null,
    about: "A small world of embers.\n\nRun until the night ends.",
    content_rating: { descriptors: ["Mild violence"], note: "Flashing lights" },
    released_at: "2026-11-20T10:00:00Z",
    media: [
      { id: "8d3e4f5a-6b7c-4d8e-9f0a-1b2c3d4e5f02", kind: "screenshot", url: `${CONTENT}/shots/${base.slug}-2.svg`, content_type: "image/svg+xml", position: 2 },
      { id: "8d3e4f5a-6b7c-4d8e-9f0a-1b2c3d4e5f01", kind: "screenshot", url: `${CONTENT}/shots/${base.slug}-1.svg`, content_type: "image/svg+xml", position: 1 },
    ],
    recipe: {
      entries: [
        { domain: "code", tool: { ...TOOLS.items[0]! }, tool_version: "4.3", level: "assisted", human_part: "Game rules and levels" },
        { domain: "art", tool: null, tool_version: null, level: "human", human_part: "Every sprite" },
      ],
      story: "We started in a week.\n\nThen it took a year.",
      team_size: 3,
      time_spent_hours: 400,
    },
    channels: [
      { name: "stable", platform: "windows-x86_64", build_id: "9e4f5a6b-7c8d-4e9f-8a1b-2c3d4e5f6a7b", version: "V1.2.0", download_size: 850_000_000, install_size: 1_400_000_000, scan_status: "passed" },
    ],
    platforms: ["windows-x86_64"],
    owned: false,
    wishlisted: false,
    ...extra,
  }, `game detail ${n}`);
}

export function libraryEntry(game: GameSummary, acquired: string, playtime: number, lastPlayed: string | null): LibraryEntry {
  return { game, acquired_at: acquired, acquisition: game.price_cents === 0 ? "free" : "purchase", playtime_seconds: playtime, last_played_at: lastPlayed };
}

export function library(entries: LibraryEntry[]): LibraryList {
  return validated(LibraryList, { items: entries }, "library");
}

export function wishlist(games: GameSummary[]): WishlistList {
  return validated(WishlistList, { items: games }, "wishlist");
}

export function acquired(game: GameSummary): AcquireResult {
  return validated(AcquireResult, {
    status: "completed",
    entry: libraryEntry(game, "2026-12-13T10:00:00Z", 0, null),
  }, "acquire completed");
}

export function requiresPayment(checkoutUrl?: string): AcquireResult {
  return validated(AcquireResult, { status: "requires_payment", ...(checkoutUrl ? { checkout_url: checkoutUrl } : {}) }, "acquire pending");
}

export const REPORT_RECEIPT = validated(ReportReceipt, { id: "0a1b2c3d-4e5f-4a6b-8c7d-8e9f0a1b2c3d" }, "report receipt");
