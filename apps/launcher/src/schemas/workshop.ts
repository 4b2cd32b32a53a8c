// Records of the workshop: a studio's games and their fields, recipe, media,
// builds, publish tokens, statistics, campaigns and funnel.
import { z } from "zod";
import {
  count, currency, day, hash, headersMap, id, nonEmpty, nonNegativeNumber, positiveInt, text, time,
} from "./fields";
import { priceCents, RECIPE_TOOL_MESSAGE } from "./input_rules";
import { ContentRating, GameChannel, MediaItem, Recipe, StudioRef } from "./store";
import {
  BuildState, CampaignChannel, Channel, CheckStatus, DecisionOutcome, GameStatus, MediaKind, Platform, PlayMode,
  RecipeDomain, RecipeLevel, TokenChannel,
} from "./values";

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
