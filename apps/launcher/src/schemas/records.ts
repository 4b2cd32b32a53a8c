// Records that the service's web API sends and accepts: sign-in and account,
// store and library, downloads and publishing, studios, notifications,
// purchases, attribution and usage events. Answer records drop keys they do not
// list; the ones built with z.looseObject are open and keep them.
import { z } from "zod";
import {
  colour, count, currency, dateTimeWithOffset, hash, headersMap, id, jsonMap, jsonValue, lowercaseUuid,
  nonEmpty, nonNegativeNumber, positiveInt, queryInt, slug, text, time, trimmed, userId,
} from "./fields";
import {
  LINK_SET_MESSAGE, MAX_LINKS, checkStudioLink, isValidLinkSet, priceCents,
} from "./input_rules";
import {
  Acquisition, BrowseSort, IdentityStatus, BuildState, Channel, CheckStatus, ClientKind, Environment, EventSource, LinkKind,
  Locale, MediaKind, NotificationKind, PaymentProvider, Platform, PlayMode, PriceBucket, ProKind,
  ProRequestStatus, PublishAccessStatus, PurchaseStatus, RailKind, RecipeDomain, RecipeLevel, ReportReason,
  Role, SessionBucket, StrongAuth, StudioKind, StudioRole, TaxMode, GameStatus,
} from "./values";

export { priceCents };

// Paging and errors

export const PageQuery = z.object({
  cursor: z.string().optional(),
  limit: queryInt(1, 100).optional(),
});
export type PageQuery = z.input<typeof PageQuery>;

export const ErrorBody = z.object({
  error: z.object({
    code: z.string(),
    message: z.string(),
    details: jsonValue.optional(),
    request_id: z.string().optional(),
  }),
});
export type ErrorBody = z.infer<typeof ErrorBody>;

// Service metadata and sign-in

export const Meta = z.object({
  env: Environment,
  simulated: z.array(z.string()),
  charter_version: z.string(),
  manifest_keys: z.array(z.object({ key_id: z.string(), public_key: z.string() })),
  stats_min_cohort: positiveInt,
});
export type Meta = z.infer<typeof Meta>;

export const Consent = z.object({ analytics: z.boolean(), ads: z.boolean(), diagnostics: z.boolean() });
export type Consent = z.infer<typeof Consent>;

export const Studio = z.object({
  id,
  name: z.string(),
  role: StudioRole,
  publish_access: PublishAccessStatus.default("none"),
});
export type Studio = z.infer<typeof Studio>;

export const Me = z.object({
  id: userId,
  email: z.string(),
  display_name: z.string().nullable(),
  roles: z.array(Role),
  studios: z.array(Studio),
  consent: Consent,
  publish_hold_until: time.nullable(),
  strong_auth: StrongAuth,
  locale: Locale.nullable(),
});
export type Me = z.infer<typeof Me>;

const REDIRECT_FORM = /^http:\/\/127\.0\.0\.1:\d{2,5}\/cb$/;

export const ClientCodeRequest = z.object({
  install_id: id,
  code_challenge: text(43, 128),
  code_challenge_method: z.literal("S256"),
  redirect_uri: z.string().regex(REDIRECT_FORM, "expected http://127.0.0.1:<port>/cb"),
  client: ClientKind,
});
export const ClientCodeRequestWithState = ClientCodeRequest.extend({ state: text(8, 256) });
export type ClientCodeRequest = z.infer<typeof ClientCodeRequest> & { state?: string };

export const ClientCode = z.object({ code: nonEmpty });
export type ClientCode = z.infer<typeof ClientCode>;
export const CodeExchangeRequest = z.object({ code: nonEmpty, code_verifier: text(43, 128) });
export type CodeExchangeRequest = z.infer<typeof CodeExchangeRequest>;
export const RefreshBody = z.object({ refresh_token: nonEmpty });

export const TokenResponse = z.object({
  access_token: z.string(),
  refresh_token: z.string(),
  expires_in: positiveInt,
  user: Me,
  simulated: z.boolean().optional(),
});
export type TokenResponse = z.infer<typeof TokenResponse>;

export const StepUpBody = z.object({ password: nonEmpty });
export const StepUpResult = z.object({ step_up_at: time });
export type StepUpResult = z.infer<typeof StepUpResult>;

export const DevLoginRequest = z.object({
  email: text(3),
  install_id: id.optional(),
  client: ClientKind.optional(),
});
export type DevLoginRequest = z.infer<typeof DevLoginRequest>;

export const AccountUpdate = z
  .object({
    display_name: trimmed(1, 40).optional(),
    locale: Locale.nullable().optional(),
  })
  .refine((v) => v.display_name !== undefined || v.locale !== undefined, "nothing to update");
export type AccountUpdate = z.input<typeof AccountUpdate>;

// Store and library

export const StudioRef = z.object({ id, name: z.string(), slug: z.string() });
export type StudioRef = z.infer<typeof StudioRef>;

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

// Downloads and publishing

export const ChannelBuildQuery = z.object({ platform: Platform.optional() });

export const ChannelBuild = z.object({
  build_id: id, version: z.string(), manifest_id: hash, download_size: count, install_size: count, scan_status: CheckStatus,
});
export type ChannelBuild = z.infer<typeof ChannelBuild>;

export const Envelope = z.object({ manifest: text(2), signature: nonEmpty, key_id: nonEmpty });
export type Envelope = z.infer<typeof Envelope>;

export const HashList = z.object({ hashes: z.array(hash).min(1).max(500) });

export const SignedUrls = z.object({
  urls: z.record(z.string(), z.string()),
  expires_at: time,
  upload_headers: headersMap.optional(),
});
export type SignedUrls = z.infer<typeof SignedUrls>;

export const PublishGame = z.object({ id, slug: z.string(), title: z.string(), status: GameStatus, studio_id: id });
export type PublishGame = z.infer<typeof PublishGame>;

export const CharterAcceptance = z.object({
  version: nonEmpty,
  commitments: z.array(z.literal(true, "every commitment must be accepted")).length(7, "every commitment must be accepted"),
});
export type CharterAcceptance = z.infer<typeof CharterAcceptance>;

export const Tool = z.object({ name: nonEmpty, version: nonEmpty, os: nonEmpty });
export type Tool = z.infer<typeof Tool>;

export const DeclareRequest = z.object({ channel: Channel, manifest: text(2), charter: CharterAcceptance, tool: Tool });
export type DeclareRequest = z.infer<typeof DeclareRequest>;

export const Declared = z.object({ build_id: id, status: BuildState, missing: z.array(hash) });
export type Declared = z.infer<typeof Declared>;

export const BuildSteps = z.object({ uploaded: CheckStatus, scan: CheckStatus, launch_test: CheckStatus, ready: CheckStatus });
export type BuildSteps = z.infer<typeof BuildSteps>;

export const BuildStatus = z.object({
  build_id: id, status: BuildState, steps: BuildSteps, scan_status: CheckStatus, manifest_id: hash, missing: z.array(hash),
});
export type BuildStatus = z.infer<typeof BuildStatus>;

export const FinalizeResult = z.object({
  build_id: id, status: z.enum(["ready", "processing"]), scan_status: CheckStatus, manifest_id: hash,
});
export type FinalizeResult = z.infer<typeof FinalizeResult>;

export const PromoteBody = z.object({ channel: Channel });
export const Promotion = z.object({ channel: Channel, build_id: id, previous_build_id: id.nullable() });
export type Promotion = z.infer<typeof Promotion>;

const MAX_SAFE = Number.MAX_SAFE_INTEGER;

/** The page's copy of the format-1 manifest record; the back end is what reads manifests. */
export const Manifest = z.object({
  format: z.literal(1),
  game_id: lowercaseUuid,
  build_id: lowercaseUuid,
  platform: Platform,
  version: nonEmpty,
  created_at: nonEmpty,
  chunking: z.object({ algo: z.literal("fastcdc-v2020"), min: positiveInt, avg: positiveInt, max: positiveInt }),
  hash: z.literal("blake3"),
  compression: z.literal("zstd"),
  launch: z.object({ exe: nonEmpty, args: z.array(z.string()).default([]), cwd: nonEmpty.default(".") }),
  install_size: count.max(MAX_SAFE),
  download_size: count.max(MAX_SAFE),
  chunks: z.array(z.object({ hash, size: positiveInt.max(16_777_216), stored_size: positiveInt })),
  files: z.array(
    z.object({
      path: nonEmpty,
      size: count.max(MAX_SAFE),
      hash,
      mode: z.enum(["file", "exec"]).default("file"),
      parts: z.array(z.object({ chunk: count, offset: count.max(MAX_SAFE), len: positiveInt })),
    }),
  ),
  symlinks: z.array(z.object({ path: z.string(), target: z.string() })).default([]),
  mutable: z.array(z.string()).max(256).default([]),
});
export type Manifest = z.infer<typeof Manifest>;

// Studios

export const StudioCreateRequest = z.object({ name: trimmed(1, 80), slug: slug.min(2).optional() });
export type StudioCreateRequest = z.input<typeof StudioCreateRequest>;

export const CreatedStudio = z.object({
  id, slug: z.string(), name: z.string(), role: StudioRole, identity_status: IdentityStatus, created_at: time,
});
export type CreatedStudio = z.infer<typeof CreatedStudio>;

/** A studio link whose address passed the link rule; the value carries the normalised address. */
export const StudioLink = z
  .object({ kind: LinkKind, url: text(1, 255) })
  .transform((link, ctx) => {
    const check = checkStudioLink(link.kind, link.url);
    if (!check.ok) {
      ctx.addIssue({ code: "custom", path: ["url"], message: check.reason, input: link.url });
      return z.NEVER;
    }
    return { kind: link.kind, url: check.url };
  });
export type StudioLink = z.output<typeof StudioLink>;

export const StudioVideo = z.object({
  youtube_id: z.string().regex(/^[A-Za-z0-9_-]{11}$/, "expected an 11-character video id"),
  title: trimmed(1, 100),
});
export type StudioVideo = z.infer<typeof StudioVideo>;

const studioProfileShape = {
  kind: StudioKind,
  tagline: trimmed(0, 140).nullable(),
  about: trimmed(0, 2000).nullable(),
  links: z
    .array(StudioLink)
    .max(MAX_LINKS)
    .refine((links) => isValidLinkSet(links.map((l) => l.kind)), LINK_SET_MESSAGE),
  videos: z.array(StudioVideo).max(6),
};
export const StudioProfileUpdate = z.object(studioProfileShape);
export type StudioProfileUpdate = z.input<typeof StudioProfileUpdate>;

export const StudioProfile = z.object({ ...studioProfileShape, id, slug: z.string(), name: z.string() });
export type StudioProfile = z.infer<typeof StudioProfile>;

export const PlainStudioLink = z.object({ kind: LinkKind, url: z.string() });

export const StudioPage = z.object({
  id,
  slug: z.string(),
  name: z.string(),
  kind: StudioKind,
  tagline: z.string().nullable(),
  about: z.string().nullable(),
  links: z.array(PlainStudioLink),
  videos: z.array(StudioVideo),
  games: z.array(GameSummary),
  followers_count: count,
  following: z.boolean().nullable(),
  created_at: time,
});
export type StudioPage = z.infer<typeof StudioPage>;

export const PublishAccess = z.object({
  studio_id: id,
  status: PublishAccessStatus,
  requested_at: time.nullable(),
  decided_at: time.nullable(),
  reason: z.string().nullable(),
  required: z.boolean(),
  can_publish: z.boolean(),
});
export type PublishAccess = z.infer<typeof PublishAccess>;

// Notifications

export const Notification = z.object({
  id,
  kind: NotificationKind,
  title: z.string(),
  body: z.string(),
  action: z.object({ target: z.literal("workshop"), label: z.string(), path: z.string() }).nullable(),
  data: z.looseObject({ studio_id: id.optional(), studio_name: z.string().optional(), reason: z.string().optional() }),
  read_at: time.nullable(),
  created_at: time,
});
export type Notification = z.infer<typeof Notification>;

export const NotificationPage = z.object({ items: z.array(Notification), unread_count: count, next_cursor: z.string().nullable() });
export type NotificationPage = z.infer<typeof NotificationPage>;
export type NotificationQuery = PageQuery;

// Purchases and professional access

export const PurchaseRecord = z.object({
  id,
  game: z.object({ id, slug: z.string(), title: z.string(), studio: StudioRef }).nullable(),
  status: PurchaseStatus,
  provider: PaymentProvider,
  currency,
  gross_cents: count,
  vat_cents: count,
  tax_mode: TaxMode,
  created_at: time,
  paid_at: time.nullable(),
  invoice_url: z.string().nullable(),
});
export type PurchaseRecord = z.infer<typeof PurchaseRecord>;
export const PurchasePage = z.object({ items: z.array(PurchaseRecord), next_cursor: z.string().nullable() });
export type PurchasePage = z.infer<typeof PurchasePage>;

const httpAddress = z
  .string()
  .max(255)
  .refine((v) => {
    try {
      const u = new URL(v);
      return u.protocol === "http:" || u.protocol === "https:";
    } catch {
      return false;
    }
  }, "expected an http or https address");

export const ProAccessRequestBody = z.object({
  kind: ProKind,
  organization: trimmed(1, 120),
  website: httpAddress.optional(),
  message: trimmed(0, 2000).optional(),
});
export type ProAccessRequestBody = z.input<typeof ProAccessRequestBody>;

export const proAccessRequestShape = {
  id,
  kind: ProKind,
  status: ProRequestStatus,
  organization: z.string(),
  website: z.string().nullable(),
  message: z.string().nullable(),
  created_at: time,
  decided_at: time.nullable(),
};
export const ProAccessRequest = z.object(proAccessRequestShape);
export type ProAccessRequest = z.infer<typeof ProAccessRequest>;
export const ProAccessRequestList = z.object({ items: z.array(ProAccessRequest) });
export type ProAccessRequestList = z.infer<typeof ProAccessRequestList>;

// Attribution

const clickId = text(0, 512).optional();
export const ClickIds = z.strictObject({
  fbclid: clickId, gclid: clickId, gbraid: clickId, wbraid: clickId, ttclid: clickId, rdt_cid: clickId,
});
export type ClickIds = z.infer<typeof ClickIds>;

export const TouchRequest = z.object({
  code: text(1, 32),
  click_ids: ClickIds.default({}),
  referrer_host: text(0, 255).nullish(),
  ua_family: text(0, 80).nullish(),
  touch_id: id.optional(),
});
export type TouchRequest = z.input<typeof TouchRequest>;
export const Touch = z.object({ touch_id: id, game_slug: z.string(), created: z.boolean() });
export type Touch = z.infer<typeof Touch>;
export const TouchConsentBody = z.object({ ads: z.boolean() });
export const ClaimBody = z.object({ game_id: id });
export const Claim = z.object({ code: z.string() });
export type Claim = z.infer<typeof Claim>;

// Usage events

export const EventContext = z.looseObject({
  os: z.string().optional(),
  arch: z.string().optional(),
  client_version: z.string().optional(),
  locale: z.string().optional(),
  host: z.enum(["web", "client"]).optional(),
});
export type EventContext = z.infer<typeof EventContext>;

export const EventEnvelope = z.object({
  id,
  name: nonEmpty,
  schema_version: positiveInt.default(1),
  occurred_at: dateTimeWithOffset,
  source: EventSource,
  anonymous_id: id.nullish(),
  session_id: id.nullish(),
  install_id: id.nullish(),
  game_id: id.nullish(),
  build_id: id.nullish(),
  touch_id: id.nullish(),
  consent_analytics: z.boolean(),
  consent_ads: z.boolean(),
  props: jsonMap.default({}),
  context: EventContext.default({}),
});
export type EventEnvelope = z.input<typeof EventEnvelope>;

export const EventBatch = z.object({ events: z.array(z.unknown()).min(1).max(50) });
export type EventBatch = z.infer<typeof EventBatch>;

export const EventBatchResult = z.object({
  accepted: count,
  duplicates: count,
  rejected: z.array(z.object({ id: z.string().nullable(), reason: z.string() })),
});
export type EventBatchResult = z.infer<typeof EventBatchResult>;
