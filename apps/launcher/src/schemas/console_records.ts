// Records of the web API used by the workshop, curation and administration
// screens. Same conventions as records.ts.
import { z } from "zod";
import {
  count, currency, dateTimeWithOffset, day, hash, headersMap, id, jsonMap, nonEmpty, nonNegativeNumber,
  positiveInt, queryInt, text, time, trimmed, userId,
} from "./fields";
import { REASON_REQUIRED_MESSAGE, RECIPE_TOOL_MESSAGE, RELEASE_RULE_MESSAGE, priceCents } from "./input_rules";
import {
  Consent, ContentRating, GameChannel, MediaItem, PageQuery, PlainStudioLink, PurchaseRecord, Recipe, StudioRef,
  proAccessRequestShape,
} from "./records";
import {
  Acquisition, BuildState, CampaignChannel, Channel, CheckStatus, DecisionOutcome, GameStatus, IdentityStatus,
  MediaKind, PaymentProvider, Platform, PlayMode, PlayerSort, ProRequestStatus, PublishAccessStatus,
  PurchaseStatus, RecipeDomain, RecipeLevel, Role, StudioKind, StudioRole, TokenChannel, AccessDecision,
} from "./values";

// Workshop

const gameFieldShape = {
  title: text(1, 80),
  short_description: text(1, 160),
  genre: text(1, 40),
  session_minutes: z.number().int().min(1).max(600),
  modes: z.array(PlayMode).min(1),
  price_cents: priceCents,
  currency,
  content_rating: ContentRating,
};
export const GameFields = z.object({ studio_id: id, ...gameFieldShape });
export type GameFields = z.input<typeof GameFields>;

export const GameUpdate = z.object({ ...gameFieldShape, about: text(0, 10_000) }).partial();
export type GameUpdate = z.input<typeof GameUpdate>;

export const RecipeEntryUpdate = z
  .object({
    domain: RecipeDomain,
    tool_id: id.optional(),
    tool_name: text(1, 80).optional(),
    tool_version: text(0, 40).optional(),
    level: RecipeLevel,
    human_part: text(1, 280),
  })
  .refine((e) => e.tool_id === undefined || e.tool_name === undefined, RECIPE_TOOL_MESSAGE);
export type RecipeEntryUpdate = z.infer<typeof RecipeEntryUpdate>;

export const RecipeUpdate = z.object({
  entries: z.array(RecipeEntryUpdate).min(1).max(32),
  story: text(0, 20_000).optional(),
  team_size: positiveInt.optional(),
  time_spent_hours: nonNegativeNumber.optional(),
});
export type RecipeUpdate = z.infer<typeof RecipeUpdate>;

export const MediaUploadRequest = z.object({ kind: MediaKind, content_type: text(3), size: positiveInt });
export type MediaUploadRequest = z.infer<typeof MediaUploadRequest>;
export const MediaUpload = z.object({ media_id: id, url: z.string(), upload_headers: headersMap.optional() });
export type MediaUpload = z.infer<typeof MediaUpload>;

export const Checklist = z.object({ build: z.boolean(), page: z.boolean(), recipe: z.boolean(), charter: z.boolean() });
export type Checklist = z.infer<typeof Checklist>;
export const LastDecision = z.object({ outcome: DecisionOutcome, reason: nonEmpty, decided_at: time });
export type LastDecision = z.infer<typeof LastDecision>;

export const WorkshopGame = z.object({
  id,
  slug: z.string(),
  studio: StudioRef,
  title: z.string(),
  short_description: z.string(),
  about: z.string().nullable(),
  genre: z.string(),
  session_minutes: positiveInt,
  modes: z.array(PlayMode),
  price_cents: count,
  currency,
  content_rating: ContentRating,
  status: GameStatus,
  velmarix_no: positiveInt.nullable(),
  batch_no: positiveInt.nullable(),
  release_at: time.nullable(),
  released_at: time.nullable(),
  recipe: Recipe,
  media: z.array(MediaItem),
  channels: z.array(GameChannel),
  checklist: Checklist,
  last_decision: LastDecision.nullable(),
});
export type WorkshopGame = z.infer<typeof WorkshopGame>;
export const WorkshopGameList = z.object({ items: z.array(WorkshopGame) });
export type WorkshopGameList = z.infer<typeof WorkshopGameList>;

export const BuildSummary = z.object({
  id,
  platform: Platform,
  version: z.string(),
  target_channel: Channel,
  status: BuildState,
  scan_status: CheckStatus,
  launch_test_status: CheckStatus,
  manifest_id: hash.nullable(),
  install_size: count,
  download_size: count,
  live_on: z.array(Channel),
  created_at: time,
  finalized_at: time.nullable(),
});
export type BuildSummary = z.infer<typeof BuildSummary>;
export const BuildList = z.object({ items: z.array(BuildSummary) });
export type BuildList = z.infer<typeof BuildList>;

export const PublishToken = z.object({
  id,
  name: z.string(),
  channel: TokenChannel,
  prefix: z.string(),
  created_at: time,
  expires_at: time,
  revoked_at: time.nullable(),
  last_used_at: time.nullable(),
});
export type PublishToken = z.infer<typeof PublishToken>;
export const PublishTokenList = z.object({ items: z.array(PublishToken) });
export type PublishTokenList = z.infer<typeof PublishTokenList>;
export const PublishTokenRequest = z.object({
  name: text(1, 80),
  channel: TokenChannel,
  expires_in_days: z.number().int().min(1).max(90),
});
export type PublishTokenRequest = z.infer<typeof PublishTokenRequest>;
export const CreatedToken = z.object({ id, token: z.string() });
export type CreatedToken = z.infer<typeof CreatedToken>;

export const GameStats = z.object({
  installs: count,
  sessions: count,
  players: count,
  median_playtime_seconds: nonNegativeNumber.nullable(),
  consent_coverage: z.number().min(0).max(1).nullable(),
  min_cohort: positiveInt,
  sample_data: z.boolean().default(false),
});
export type GameStats = z.infer<typeof GameStats>;

export const CampaignLink = z.object({
  id,
  code: z.string(),
  label: z.string(),
  utm_source: z.string().nullable(),
  utm_medium: z.string().nullable(),
  utm_content: z.string().nullable(),
  url: z.string(),
  short_url: z.string(),
  created_at: time,
});
export type CampaignLink = z.infer<typeof CampaignLink>;
export const Campaign = z.object({
  id, name: z.string(), channel: CampaignChannel, created_at: time, archived_at: time.nullable(), links: z.array(CampaignLink),
});
export type Campaign = z.infer<typeof Campaign>;
export const CampaignList = z.object({ items: z.array(Campaign) });
export type CampaignList = z.infer<typeof CampaignList>;
export const CampaignRequest = z.object({ name: text(1, 80), channel: CampaignChannel });
export type CampaignRequest = z.infer<typeof CampaignRequest>;
export const CampaignLinkRequest = z.object({
  label: text(1, 80),
  utm_source: text(0, 80).optional(),
  utm_medium: text(0, 80).optional(),
  utm_content: text(0, 80).optional(),
});
export type CampaignLinkRequest = z.infer<typeof CampaignLinkRequest>;
export const CreatedLink = z.object({ id, code: z.string(), url: z.string(), short_url: z.string() });
export type CreatedLink = z.infer<typeof CreatedLink>;
export const SpendRequest = z.object({
  day, spend_cents: count, impressions: count.optional(), platform_clicks: count.optional(),
});
export type SpendRequest = z.infer<typeof SpendRequest>;

export const FunnelQuery = z.object({ from: z.string().optional(), to: z.string().optional() });
export type FunnelQuery = z.infer<typeof FunnelQuery>;

const countOrNull = count.nullable();
const numberOrNull = z.number().nullable();
export const FunnelRow = z.object({
  campaign_id: id.nullable(),
  campaign: z.string(),
  channel: z.string(),
  link_id: id.nullable(),
  label: z.string(),
  impressions: countOrNull,
  platform_clicks: countOrNull,
  spend_cents: countOrNull,
  clicks: count,
  visitors: count,
  wishlists: count,
  client_download_clicks: count,
  installs: count,
  players: count,
  buyers: count,
  refunders: count,
  gross_cents: count,
  net_cents: z.number().int(),
  median_playtime_s: numberOrNull,
  d1_retention: numberOrNull,
  d7_retention: numberOrNull,
  d30_retention: numberOrNull,
  cost_per_install_cents: numberOrNull,
  cost_per_d7_player_cents: numberOrNull,
  roas_net: numberOrNull,
});
export type FunnelRow = z.infer<typeof FunnelRow>;
export const Funnel = z.object({
  rows: z.array(FunnelRow),
  coverage: z.object({ clicks: count, clicks_with_consent: count, coverage: numberOrNull }),
  organic: FunnelRow.nullable(),
  min_cohort: positiveInt,
  sample_data: z.boolean().default(false),
});
export type Funnel = z.infer<typeof Funnel>;

// Curation

const gameRef = z.object({ id, slug: z.string(), title: z.string() });

export const CurationQueue = z.object({
  items: z.array(
    z.object({
      game: z.object({ id, slug: z.string(), title: z.string(), studio: StudioRef, genre: z.string() }),
      submitted_at: time,
      waiting_days: count,
      status: z.enum(["submitted", "in_review"]),
    }),
  ),
});
export type CurationQueue = z.infer<typeof CurationQueue>;

export const CharterLogEntry = z.object({
  charter_version: z.string(),
  accepted_at: time,
  user_id: userId,
  build_id: id.nullable(),
  via: z.enum(["web", "cli", "publish_token"]),
});
export type CharterLogEntry = z.infer<typeof CharterLogEntry>;

export const Decision = z.object({
  id,
  game: gameRef,
  curator: z.object({ id: userId, display_name: z.string().nullable() }),
  outcome: DecisionOutcome,
  reason: nonEmpty,
  velmarix_no: positiveInt.nullable(),
  release_at: time.nullable(),
  decided_at: time,
});
export type Decision = z.infer<typeof Decision>;
export const DecisionPage = z.object({ items: z.array(Decision), next_cursor: z.string().nullable() });
export type DecisionPage = z.infer<typeof DecisionPage>;

export const CurationFile = z.object({
  game: WorkshopGame,
  submission: z.object({
    id,
    submitted_at: time,
    review_started_at: time.nullable(),
    recipe_snapshot: Recipe,
    pre_screen: z.object({ engine: z.string(), status: z.string() }),
  }),
  build: BuildSummary.nullable(),
  charter_log: z.array(CharterLogEntry),
  decisions: z.array(Decision),
  next_velmarix_no: positiveInt,
  /** The service's word that the reading curator belongs to the game's studio; absent from older services. */
  conflict_of_interest: z.boolean().default(false),
});
export type CurationFile = z.infer<typeof CurationFile>;

export const GameState = z.object({
  id,
  slug: z.string(),
  title: z.string(),
  status: GameStatus,
  velmarix_no: positiveInt.nullable(),
  batch_no: positiveInt.nullable(),
  release_at: time.nullable(),
  released_at: time.nullable(),
});
export type GameState = z.infer<typeof GameState>;

export const ReleaseWhen = z.union([z.literal("now"), z.object({ at: dateTimeWithOffset })]);
export type ReleaseWhen = z.infer<typeof ReleaseWhen>;

export const DecisionRequest = z
  .object({
    outcome: DecisionOutcome,
    reason: z.string().trim().min(1, REASON_REQUIRED_MESSAGE),
    release: ReleaseWhen.optional(),
  })
  .refine((d) => (d.outcome === "accepted") === (d.release !== undefined), {
    message: RELEASE_RULE_MESSAGE,
    path: ["release"],
  });
export type DecisionRequest = z.input<typeof DecisionRequest>;

export const EventQuery = z.object({
  after: z.string().optional(),
  name: z.string().optional(),
  user_id: z.string().optional(),
  game_id: id.optional(),
  limit: queryInt(1, 500).optional(),
});
export type EventQuery = z.input<typeof EventQuery>;

const textOrNull = z.string().nullable();
export const EventPage = z.object({
  items: z.array(
    z.object({
      id,
      name: z.string(),
      occurred_at: time,
      received_at: time,
      source: z.string(),
      user_id: textOrNull,
      anonymous_id: textOrNull,
      install_id: textOrNull,
      game_id: textOrNull,
      build_id: textOrNull,
      touch_id: textOrNull,
      consent_analytics: z.boolean(),
      consent_ads: z.boolean(),
      props: jsonMap,
      context: jsonMap,
    }),
  ),
  next_after: z.string().nullable(),
});
export type EventPage = z.infer<typeof EventPage>;

// Publish access (administration)

export const PublishAccessQuery = PageQuery.extend({ status: PublishAccessStatus.optional() });
export type PublishAccessQuery = z.input<typeof PublishAccessQuery>;
export const PublishAccessDecision = z.object({ decision: AccessDecision, reason: trimmed(0, 500).optional() });
export type PublishAccessDecision = z.input<typeof PublishAccessDecision>;

export const StudioAccessRow = z.object({
  studio: z.object({
    id,
    slug: z.string(),
    name: z.string(),
    kind: StudioKind,
    tagline: textOrNull,
    about: textOrNull,
    links: z.array(PlainStudioLink),
    created_at: time,
  }),
  owners: z.array(z.object({ id: userId, display_name: textOrNull })),
  games: count,
  status: PublishAccessStatus,
  requested_at: time.nullable(),
  decided_at: time.nullable(),
  reason: textOrNull,
});
export type StudioAccessRow = z.infer<typeof StudioAccessRow>;
export const StudioAccessPage = z.object({ items: z.array(StudioAccessRow), next_cursor: textOrNull });
export type StudioAccessPage = z.infer<typeof StudioAccessPage>;

// Professional access (administration)

export const ProAccessQuery = PageQuery.extend({ status: ProRequestStatus.optional() });
export type ProAccessQuery = z.input<typeof ProAccessQuery>;
export const ProAccessReview = z.object({
  ...proAccessRequestShape,
  user: z.object({ id: userId, email: z.string(), display_name: textOrNull }),
});
export type ProAccessReview = z.infer<typeof ProAccessReview>;
export const ProAccessPage = z.object({ items: z.array(ProAccessReview), next_cursor: textOrNull });
export type ProAccessPage = z.infer<typeof ProAccessPage>;
export const ProAccessDecision = z.object({ status: z.enum(["approved", "rejected"]), note: trimmed(0, 500).optional() });
export type ProAccessDecision = z.input<typeof ProAccessDecision>;

// Administration

export const InstallCounts = z.object({ installed: count, active: count });
export type InstallCounts = z.infer<typeof InstallCounts>;
export const UsageCounts = z.object({ sessions: count, players: count, playtime_seconds: count });
export type UsageCounts = z.infer<typeof UsageCounts>;
export const VersionCount = z.object({ version: z.string(), count });
export type VersionCount = z.infer<typeof VersionCount>;

export const OverviewQuery = z.object({ days: queryInt(1, 90).optional() });
export type OverviewQuery = z.input<typeof OverviewQuery>;

export const Overview = z.object({
  window_days: positiveInt,
  accounts: z.object({
    total: count,
    seed: count,
    by_role: z.partialRecord(Role, count),
    new_per_day: z.array(z.object({ day: z.string(), count })),
  }),
  studios: count,
  games_by_status: z.partialRecord(GameStatus, count),
  installs: InstallCounts,
  usage: UsageCounts,
  purchases: z.array(
    z.object({ provider: PaymentProvider, status: PurchaseStatus, count, gross_cents: count, currency }),
  ),
  clients: z.object({
    active: count,
    by_version: z.array(VersionCount),
    by_os: z.array(z.object({ os: z.string(), count })),
  }),
});
export type Overview = z.infer<typeof Overview>;

export const PlayingNow = z.object({
  as_of: time,
  sessions: count,
  estimated: z.boolean(),
  by_game: z.array(z.object({ game: gameRef, players: count, oldest_started_at: time })),
});
export type PlayingNow = z.infer<typeof PlayingNow>;

export const AdminGameQuery = PageQuery.extend({ status: GameStatus.optional(), q: trimmed(0, 80).optional() });
export type AdminGameQuery = z.input<typeof AdminGameQuery>;

const adminGameRowShape = {
  id,
  slug: z.string(),
  title: z.string(),
  status: GameStatus,
  velmarix_no: positiveInt.nullable(),
  studio: StudioRef,
  installs: InstallCounts,
  pending_updates: count,
  usage_30d: UsageCounts,
  paid_purchases: count,
};
export const AdminGameRow = z.object(adminGameRowShape);
export type AdminGameRow = z.infer<typeof AdminGameRow>;
export const AdminGamePage = z.object({ items: z.array(AdminGameRow), next_cursor: textOrNull });
export type AdminGamePage = z.infer<typeof AdminGamePage>;

export const AdminGameDetail = z.object({
  ...adminGameRowShape,
  playing_now: z.object({ sessions: count, consented: count, estimated: z.boolean() }),
  channels: z.array(
    z.object({
      channel: Channel,
      platform: Platform,
      current_build: z.object({ id, version: z.string() }),
      installs: InstallCounts,
      pending_updates: count,
    }),
  ),
  builds: z.array(z.object({ build_id: id, version: z.string(), channel: Channel, installs: InstallCounts })),
  sales: z.array(z.object({ provider: PaymentProvider, count, gross_cents: count, currency })),
  playtime_per_day: z.array(z.object({ day: z.string(), playtime_seconds: count, players: count })),
});
export type AdminGameDetail = z.infer<typeof AdminGameDetail>;

export const PlayerQuery = PageQuery.extend({
  sort: PlayerSort.optional(),
  order: z.enum(["asc", "desc"]).optional(),
  q: trimmed(0, 120).optional(),
});
export type PlayerQuery = z.input<typeof PlayerQuery>;

export const PlayerRow = z.object({
  id: userId,
  display_name: textOrNull,
  roles: z.array(Role),
  seed: z.boolean(),
  signed_up_at: time,
  last_active_at: time.nullable(),
  owned_games: count,
  client_version: textOrNull,
  usage: z.object({ games_played: count, playtime_seconds: count }).nullable(),
});
export type PlayerRow = z.infer<typeof PlayerRow>;
export const PlayerPage = z.object({ items: z.array(PlayerRow), next_cursor: textOrNull });
export type PlayerPage = z.infer<typeof PlayerPage>;

export const PlayerInstall = z.object({
  install_id: id,
  game: gameRef,
  channel: Channel,
  version: textOrNull,
  state: z.enum(["installed", "uninstalled"]),
  update_pending: z.boolean(),
  installed_at: time.nullable(),
  last_seen_at: time.nullable(),
});
export type PlayerInstall = z.infer<typeof PlayerInstall>;

export const PlayerDetail = z.object({
  id: userId,
  email: z.string(),
  display_name: textOrNull,
  seed: z.boolean(),
  signed_up_at: time,
  last_active_at: time.nullable(),
  roles: z.array(Role),
  studios: z.array(z.object({ id, name: z.string(), slug: z.string(), role: StudioRole })),
  consent: Consent.extend({ updated_at: time.nullable() }),
  library: z.array(z.object({ game: gameRef, acquisition: Acquisition, acquired_at: time })),
  installs: z.array(PlayerInstall),
  clients: z.array(
    z.object({
      install_id: id,
      client_version: textOrNull,
      os: textOrNull,
      arch: textOrNull,
      first_seen_at: time,
      last_seen_at: time,
    }),
  ),
  sessions: z.array(
    z.object({
      id,
      game: gameRef,
      started_at: time.nullable(),
      duration_seconds: count.nullable(),
      end_reason: textOrNull,
      consented: z.boolean(),
    }),
  ),
  purchases: z.array(PurchaseRecord),
  current_session: z
    .object({ id, game: gameRef, started_at: time, heartbeat_at: time.nullable(), estimated: z.boolean() })
    .nullable(),
});
export type PlayerDetail = z.infer<typeof PlayerDetail>;

export const AdminStudioQuery = PageQuery.extend({ q: trimmed(0, 80).optional() });
export type AdminStudioQuery = z.input<typeof AdminStudioQuery>;

const adminStudioRowShape = {
  id,
  slug: z.string(),
  name: z.string(),
  identity_status: IdentityStatus,
  members: count,
  games_by_status: z.partialRecord(GameStatus, count),
  followers: count,
  created_at: time,
};
export const AdminStudioRow = z.object(adminStudioRowShape);
export type AdminStudioRow = z.infer<typeof AdminStudioRow>;
export const AdminStudioPage = z.object({ items: z.array(AdminStudioRow), next_cursor: textOrNull });
export type AdminStudioPage = z.infer<typeof AdminStudioPage>;

export const AdminStudioDetail = z.object({
  ...adminStudioRowShape,
  members_list: z.array(z.object({ id: userId, display_name: textOrNull, role: StudioRole, since: time })),
  games: z.array(
    z.object({
      id,
      slug: z.string(),
      title: z.string(),
      status: GameStatus,
      velmarix_no: positiveInt.nullable(),
      stable_version: textOrNull,
      ready_builds: count,
      charter: z.object({ version: z.string(), accepted_at: time }).nullable(),
    }),
  ),
  campaigns: z.array(
    z.object({ id, game_id: id, name: z.string(), channel: CampaignChannel, links: count, sample: z.boolean() }),
  ),
});
export type AdminStudioDetail = z.infer<typeof AdminStudioDetail>;
