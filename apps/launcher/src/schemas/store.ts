// The store and the library: games as summaries and pages, their recipes and
// channels, the Showcase, Browse, the library, acquiring, the wishlist,
// reports and the charter's text.
import { z } from "zod";
import { colour, count, currency, id, nonNegativeNumber, positiveInt, text, time } from "./fields";
import { PageQuery } from "./paging";
import {
  Acquisition, BrowseSort, Channel, CheckStatus, MediaKind, PaymentProvider, Platform, PlayMode, PriceBucket,
  PurchaseStatus, RailKind, RecipeDomain, RecipeLevel, ReportReason, SessionBucket,
} from "./values";

export const StudioRef = z.object({ id, name: z.string(), slug: z.string() });
export type StudioRef = z.infer<typeof StudioRef>;

export const GameRef = z.object({ id, slug: z.string(), title: z.string() });
export type GameRef = z.infer<typeof GameRef>;

export const Palette = z.object({
  bg: colour, surface: colour, text: colour, muted: colour, action: colour, on_action: colour,
});
export type Palette = z.infer<typeof Palette>;

const gameSummaryShape = {
  id,
  slug: z.string(),
  title: z.string(),
  short_description: z.string(),
  studio: StudioRef,
  genre: z.string(),
  session_minutes: positiveInt,
  modes: z.array(PlayMode),
  price_cents: count,
  currency,
  velmarix_no: positiveInt.nullable(),
  batch_no: positiveInt.nullable(),
  cover_url: z.string().nullable(),
  has_demo: z.boolean(),
  palette: Palette.nullish(),
};
export const GameSummary = z.object(gameSummaryShape);
export type GameSummary = z.infer<typeof GameSummary>;

export const ToolRef = z.object({
  id, slug: z.string(), name: z.string(), vendor: z.string().nullable(), category: z.string().nullable(),
});
export type ToolRef = z.infer<typeof ToolRef>;

export const RecipeEntry = z.object({
  domain: RecipeDomain,
  tool: ToolRef.nullable(),
  tool_version: z.string().nullable(),
  level: RecipeLevel,
  human_part: z.string(),
});
export type RecipeEntry = z.infer<typeof RecipeEntry>;

export const Recipe = z.object({
  entries: z.array(RecipeEntry),
  story: z.string().nullish(),
  team_size: positiveInt.nullish(),
  time_spent_hours: nonNegativeNumber.nullish(),
});
export type Recipe = z.infer<typeof Recipe>;

export const MediaItem = z.object({ id, kind: MediaKind, url: z.string(), content_type: z.string(), position: count });
export type MediaItem = z.infer<typeof MediaItem>;

export const ContentRating = z.object({
  descriptors: z.array(text(1, 40)).max(12).default([]),
  note: text(0, 280).optional(),
});
export type ContentRating = z.infer<typeof ContentRating>;

export const GameChannel = z.object({
  name: Channel,
  platform: Platform,
  build_id: id,
  version: z.string(),
  download_size: count,
  install_size: count,
  scan_status: CheckStatus,
});
export type GameChannel = z.infer<typeof GameChannel>;

export const GameDetail = z.object({
  ...gameSummaryShape,
  about: z.string().nullable(),
  content_rating: ContentRating,
  released_at: time.nullable(),
  media: z.array(MediaItem),
  recipe: Recipe,
  channels: z.array(GameChannel),
  platforms: z.array(Platform),
  owned: z.boolean().optional(),
  wishlisted: z.boolean().optional(),
});
export type GameDetail = z.infer<typeof GameDetail>;

export const Rail = z.object({
  id: z.string(), title: z.string(), note: z.string().nullable(), kind: RailKind, games: z.array(GameSummary),
});
export type Rail = z.infer<typeof Rail>;
export const Showcase = z.object({ rails: z.array(Rail) });
export type Showcase = z.infer<typeof Showcase>;

export const BrowseQuery = PageQuery.extend({
  q: text(0, 100).optional(),
  genre: z.string().optional(),
  session: SessionBucket.optional(),
  price: PriceBucket.optional(),
  tool: z.string().optional(),
  mode: PlayMode.optional(),
  sort: BrowseSort.optional(),
});
export type BrowseQuery = z.input<typeof BrowseQuery>;

export const Facets = z.record(z.string(), z.record(z.string(), count));
export type Facets = z.infer<typeof Facets>;

export const SearchPage = z.object({
  items: z.array(GameSummary),
  facets: Facets,
  next_cursor: z.string().nullable(),
  query_id: z.string(),
});
export type SearchPage = z.infer<typeof SearchPage>;

export const ToolList = z.object({ items: z.array(ToolRef) });
export type ToolList = z.infer<typeof ToolList>;

export const LibraryEntry = z.object({
  game: GameSummary,
  acquired_at: time,
  acquisition: Acquisition,
  playtime_seconds: count,
  last_played_at: time.nullable(),
});
export type LibraryEntry = z.infer<typeof LibraryEntry>;
export const LibraryList = z.object({ items: z.array(LibraryEntry) });
export type LibraryList = z.infer<typeof LibraryList>;

export const Purchase = z.object({
  id,
  status: PurchaseStatus,
  provider: PaymentProvider,
  currency,
  gross_cents: count,
  vat_cents: count,
  excl_vat_cents: count,
  platform_fee_cents: count,
  creator_net_cents: count,
  paid_at: time.nullable(),
});
export type Purchase = z.infer<typeof Purchase>;

export const AcquireRequest = z.object({ game_id: id, waiver_accepted: z.boolean().optional() });
export type AcquireRequest = z.infer<typeof AcquireRequest>;

export const AcquireResult = z.object({
  status: z.enum(["completed", "requires_payment"]),
  entry: LibraryEntry.optional(),
  purchase: Purchase.optional(),
  checkout_url: z.string().optional(),
});
export type AcquireResult = z.infer<typeof AcquireResult>;

export const WishlistList = z.object({ items: z.array(GameSummary) });
export type WishlistList = z.infer<typeof WishlistList>;

export const ReportRequest = z.object({ game_id: id, reason: ReportReason, text: text(1, 4000) });
export type ReportRequest = z.infer<typeof ReportRequest>;
export const ReportReceipt = z.object({ id });
export type ReportReceipt = z.infer<typeof ReportReceipt>;

export const CharterText = z.object({ version: z.string(), sha256: z.string(), commitments: z.array(z.string()).length(7) });
export type CharterText = z.infer<typeof CharterText>;
