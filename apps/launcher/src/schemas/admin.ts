// Records of the administration: the overview, "Playing now", and the look-ups
// of games, players and studios.
import { z } from "zod";
import { count, currency, id, positiveInt, queryInt, textOrNull, time, trimmed, userId } from "./fields";
import { PageQuery } from "./paging";
import { PurchaseRecord } from "./purchases";
import { Consent } from "./sign_in";
import { GameRef, StudioRef } from "./store";
import {
  Acquisition, CampaignChannel, Channel, GameStatus, IdentityStatus, PaymentProvider, Platform, PlayerSort,
  PurchaseStatus, Role, StudioRole,
} from "./values";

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
  by_game: z.array(z.object({ game: GameRef, players: count, oldest_started_at: time })),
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
  game: GameRef,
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
  library: z.array(z.object({ game: GameRef, acquisition: Acquisition, acquired_at: time })),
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
      game: GameRef,
      started_at: time.nullable(),
      duration_seconds: count.nullable(),
      end_reason: textOrNull,
      consented: z.boolean(),
    }),
  ),
  purchases: z.array(PurchaseRecord),
  current_session: z
    .object({ id, game: GameRef, started_at: time, heartbeat_at: time.nullable(), estimated: z.boolean() })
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
