// Small administration answers, each checked against its record when built,
// so a test never runs on an answer the service could not give.
import {
  AdminGameDetail, AdminGamePage, AdminGameRow, AdminStudioDetail, AdminStudioPage, Overview, PlayerDetail,
  PlayerPage, PlayerRow, PlayingNow,
} from "../../../schemas/admin";
import { ProAccessPage, ProAccessReview } from "../../../schemas/pro_access";
import { StudioAccessPage, StudioAccessRow } from "../../../schemas/publish_access";

export const GAME_ID = "4e5f6a7b-8c9d-4e0f-9a1b-2c3d4e5f6a7b";
export const OTHER_GAME_ID = "5f6a7b8c-9d0e-4f1a-8b2c-3d4e5f6a7b8c";
export const STUDIO_ID = "6a7b8c9d-0e1f-4a2b-9c3d-4e5f6a7b8c9d";
export const REQUEST_ID = "7b8c9d0e-1f2a-4b3c-8d4e-5f6a7b8c9d0e";
export const PLAYER_ID = "player-1";
const BUILD_ID = "8c9d0e1f-2a3b-4c4d-9e5f-6a7b8c9d0e1f";
const INSTALL_ID = "9d0e1f2a-3b4c-4d5e-8f6a-7b8c9d0e1f2a";

const studio = { id: STUDIO_ID, name: "Forge Folk", slug: "forge-folk" };
const game = { id: GAME_ID, slug: "ember-run", title: "Ember Run" };

export function overview(changes: Record<string, unknown> = {}) {
  return Overview.parse({
    window_days: 30,
    accounts: {
      total: 1200,
      seed: 12,
      by_role: { player: 1100, creator: 80, admin: 2 },
      new_per_day: [
        { day: "2026-12-01", count: 4 },
        { day: "2026-12-02", count: 9 },
      ],
    },
    studios: 14,
    games_by_status: { draft: 3, released: 5, in_review: 0 },
    installs: { installed: 400, active: 300 },
    usage: { sessions: 900, players: 210, playtime_seconds: 0 },
    purchases: [
      { provider: "simulated", status: "paid", count: 30, gross_cents: 15_000, currency: "EUR" },
      { provider: "stripe", status: "refunded", count: 2, gross_cents: 1_050, currency: "EUR" },
    ],
    clients: {
      active: 250,
      by_version: [
        { version: "0.2.3", count: 200 },
        { version: "0.2.2", count: 50 },
      ],
      by_os: [{ os: "Windows 11", count: 250 }],
    },
    ...changes,
  });
}

export function playingNow(sessions: number, byGame: Array<{ title: string; players: number }> = [], estimated = false) {
  return PlayingNow.parse({
    as_of: "2026-12-13T20:15:07Z",
    sessions,
    estimated,
    by_game: byGame.map((g, i) => ({
      game: { id: i === 0 ? GAME_ID : OTHER_GAME_ID, slug: `game-${i}`, title: g.title },
      players: g.players,
      oldest_started_at: "2026-12-13T19:02:03Z",
    })),
  });
}

export function gameRow(title: string, no: number | null, changes: Record<string, unknown> = {}) {
  return AdminGameRow.parse({
    ...game,
    title,
    status: "released",
    velmarix_no: no,
    studio,
    installs: { installed: 40, active: 30 },
    pending_updates: 3,
    usage_30d: { sessions: 50, players: 20, playtime_seconds: 7_200 },
    paid_purchases: 9,
    ...changes,
  });
}

export function gamePage(items: ReturnType<typeof gameRow>[], next: string | null) {
  return AdminGamePage.parse({ items, next_cursor: next });
}

export function gameDetail(changes: Record<string, unknown> = {}) {
  return AdminGameDetail.parse({
    ...gameRow("Ember Run", 7),
    playing_now: { sessions: 3, consented: 2, estimated: true },
    channels: [
      {
        channel: "stable",
        platform: "windows-x86_64",
        current_build: { id: BUILD_ID, version: "1.4.0" },
        installs: { installed: 40, active: 30 },
        pending_updates: 3,
      },
    ],
    builds: [{ build_id: BUILD_ID, version: "1.4.0", channel: "stable", installs: { installed: 40, active: 30 } }],
    sales: [{ provider: "simulated", count: 9, gross_cents: 4_500, currency: "EUR" }],
    playtime_per_day: [],
    ...changes,
  });
}

export function playerRow(name: string | null, changes: Record<string, unknown> = {}) {
  return PlayerRow.parse({
    id: PLAYER_ID,
    display_name: name,
    roles: ["player", "creator"],
    seed: false,
    signed_up_at: "2026-10-01T08:00:00Z",
    last_active_at: null,
    owned_games: 4,
    client_version: null,
    usage: null,
    ...changes,
  });
}

export function playerPage(items: ReturnType<typeof playerRow>[], next: string | null) {
  return PlayerPage.parse({ items, next_cursor: next });
}

export function playerDetail(changes: Record<string, unknown> = {}) {
  return PlayerDetail.parse({
    id: PLAYER_ID,
    email: "ada@velmarix.test",
    display_name: "Ada",
    seed: true,
    signed_up_at: "2026-10-01T08:00:00Z",
    last_active_at: null,
    roles: ["player"],
    studios: [{ id: STUDIO_ID, name: "Forge Folk", slug: "forge-folk", role: "owner" }],
    consent: { ads: false, analytics: true, diagnostics: false, updated_at: "2026-11-02T10:00:00Z" },
    library: [{ game, acquisition: "creator_access", acquired_at: "2026-11-01T10:00:00Z" }],
    installs: [
      {
        install_id: INSTALL_ID,
        game,
        channel: "beta",
        version: null,
        state: "installed",
        update_pending: true,
        installed_at: null,
        last_seen_at: null,
      },
    ],
    clients: [
      {
        install_id: INSTALL_ID,
        client_version: "0.2.3",
        os: "Windows 11",
        arch: null,
        first_seen_at: "2026-11-01T10:00:00Z",
        last_seen_at: "2026-12-01T10:00:00Z",
      },
    ],
    sessions: [
      { id: BUILD_ID, game, started_at: null, duration_seconds: null, end_reason: "crashed", consented: false },
    ],
    purchases: [
      {
        id: REQUEST_ID,
        game: null,
        status: "refunded",
        provider: "simulated",
        currency: "EUR",
        gross_cents: 500,
        vat_cents: 0,
        tax_mode: "not_computed",
        created_at: "2026-11-01T10:00:00Z",
        paid_at: null,
        invoice_url: null,
      },
    ],
    current_session: {
      id: INSTALL_ID,
      game,
      started_at: "2026-12-13T19:02:03Z",
      heartbeat_at: null,
      estimated: true,
    },
    ...changes,
  });
}

export function studioRow(name: string, changes: Record<string, unknown> = {}) {
  return {
    ...studio,
    name,
    identity_status: "simulated",
    members: 3,
    games_by_status: { draft: 1, released: 2, removed: 0 },
    followers: 120,
    created_at: "2026-09-01T10:00:00Z",
    ...changes,
  };
}

export function studioPage(items: ReturnType<typeof studioRow>[], next: string | null) {
  return AdminStudioPage.parse({ items, next_cursor: next });
}

export function studioDetail(changes: Record<string, unknown> = {}) {
  return AdminStudioDetail.parse({
    ...studioRow("Forge Folk"),
    members_list: [{ id: PLAYER_ID, display_name: null, role: "developer", since: "2026-09-02T10:00:00Z" }],
    games: [
      {
        ...game,
        status: "released",
        velmarix_no: 12,
        stable_version: null,
        ready_builds: 2,
        charter: { version: "3", accepted_at: "2026-09-03T10:00:00Z" },
      },
    ],
    campaigns: [
      { id: BUILD_ID, game_id: GAME_ID, name: "Launch", channel: "newsletter", links: 2, sample: true },
      { id: INSTALL_ID, game_id: OTHER_GAME_ID, name: "Elsewhere", channel: "other", links: 0, sample: false },
    ],
    ...changes,
  });
}

export function accessRow(name: string, status: string, changes: Record<string, unknown> = {}) {
  return StudioAccessRow.parse({
    studio: {
      id: STUDIO_ID,
      slug: name.toLowerCase().replace(/ /g, "-"),
      name,
      kind: "studio",
      tagline: null,
      about: null,
      links: [],
      created_at: "2026-09-01T10:00:00Z",
    },
    owners: [{ id: PLAYER_ID, display_name: "Ada" }],
    games: 2,
    status,
    requested_at: "2026-12-01T10:00:00Z",
    decided_at: null,
    reason: null,
    ...changes,
  });
}

export function accessPage(items: ReturnType<typeof accessRow>[], next: string | null) {
  return StudioAccessPage.parse({ items, next_cursor: next });
}

export function proReview(organization: string, status: string, changes: Record<string, unknown> = {}) {
  return ProAccessReview.parse({
    id: REQUEST_ID,
    kind: "publisher",
    status,
    organization,
    website: "https://pixel.example",
    message: null,
    created_at: "2026-12-01T10:00:00Z",
    decided_at: null,
    user: { id: PLAYER_ID, email: "ada@velmarix.test", display_name: null },
    ...changes,
  });
}

export function proPage(items: ReturnType<typeof proReview>[], next: string | null) {
  return ProAccessPage.parse({ items, next_cursor: next });
}
