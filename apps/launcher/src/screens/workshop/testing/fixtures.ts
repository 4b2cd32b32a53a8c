// Small workshop answers, each checked against its record when built, so a
// test never runs on an answer the service could not give.
import type { Me } from "../../../bridge/records";
import {
  BuildList, BuildSummary, Campaign, CampaignList, Funnel, FunnelRow, GameStats, WorkshopGame, WorkshopGameList,
} from "../../../schemas/workshop";
import { CharterText, Recipe, ToolList } from "../../../schemas/store";
import { PublishAccess, StudioProfile } from "../../../schemas/studios";

export const GAME_ID = "4e2d3c5b-6f7a-4b8c-9d0e-1f2a3b4c5d6e";
export const OTHER_GAME_ID = "5f3e4d6c-7a8b-4c9d-8e1f-2a3b4c5d6e7f";
export const STUDIO_ID = "6a7b8c9d-0e1f-4a2b-8c3d-4e5f6a7b8c9d";
export const OTHER_STUDIO_ID = "7b8c9d0e-1f2a-4b3c-9d4e-5f6a7b8c9d0e";
export const CONTENT = "https://content.velmarix.test";
export const TOOL_ART = "0a000001-0000-4000-8000-000000000001";
export const TOOL_CODE = "0a000002-0000-4000-8000-000000000002";

type Overrides<T> = { [K in keyof T]?: unknown };

export function member(role: string | null, extra: { id: string; name: string; role: string }[] = []): Me {
  return {
    id: "7c9e6679-7425-40de-944b-e07fc1f90ae7",
    studios: [
      ...(role ? [{ id: STUDIO_ID, name: "Forge Folk", role, publish_access: "approved" }] : []),
      ...extra.map((s) => ({ ...s, publish_access: null })),
    ],
    locale: null,
    email: "maker@velmarix.test",
    display_name: "Maker",
    consent: { ads: false, analytics: false, diagnostics: false },
    roles: ["player", "creator"],
  };
}

export function workshopGame(overrides: Overrides<WorkshopGame> = {}): WorkshopGame {
  return WorkshopGame.parse({
    id: GAME_ID,
    slug: "ember-run",
    studio: { id: STUDIO_ID, name: "Forge Folk", slug: "forge-folk" },
    title: "Ember Run",
    short_description: "Run through embers.",
    about: "First part.\n\nSecond part.",
    genre: "Puzzle",
    session_minutes: 25,
    modes: ["solo"],
    price_cents: 699,
    currency: "EUR",
    content_rating: { descriptors: ["mild horror", "violence"] },
    status: "draft",
    velmarix_no: null,
    batch_no: null,
    release_at: null,
    released_at: null,
    recipe: { entries: [], story: null, team_size: null, time_spent_hours: null },
    media: [],
    channels: [],
    checklist: { build: false, page: false, recipe: false, charter: false },
    last_decision: null,
    ...overrides,
  });
}

export function gameList(items: WorkshopGame[]): WorkshopGameList {
  return WorkshopGameList.parse({ items });
}

export function media(kind: "cover" | "screenshot", n: number) {
  return {
    id: `0000000${n}-aaaa-4bbb-8ccc-dddddddddddd`,
    kind,
    url: `${CONTENT}/media/${kind}-${n}.svg`,
    content_type: "image/png",
    position: n,
  };
}

export function recipe(value: unknown): Recipe {
  return Recipe.parse(value);
}

export const TOOLS = ToolList.parse({
  items: [
    { id: TOOL_ART, slug: "brushwork", name: "Brushwork", vendor: null, category: "art" },
    { id: TOOL_CODE, slug: "codewright", name: "Codewright", vendor: "Wright", category: "code" },
  ],
});

export const CHARTER = CharterText.parse({
  version: "3",
  sha256: "a".repeat(64),
  commitments: Array.from({ length: 7 }, (_, i) => `Commitment text ${i + 1}.`),
});

export function build(overrides: Overrides<BuildSummary> = {}): BuildSummary {
  return BuildSummary.parse({
    id: "0190a0b0-0000-7000-8000-000000000001",
    platform: "windows-x86_64",
    version: "1.2.0",
    target_channel: "stable",
    status: "ready",
    scan_status: "passed",
    launch_test_status: "passed",
    manifest_id: null,
    install_size: 2_500_000_000,
    download_size: 1_200_000_000,
    live_on: ["stable"],
    created_at: "2026-12-01T09:30:00Z",
    finalized_at: null,
    ...overrides,
  });
}

export function buildList(items: BuildSummary[]): BuildList {
  return BuildList.parse({ items });
}

export function publishAccess(status: string, overrides: Overrides<PublishAccess> = {}): PublishAccess {
  return PublishAccess.parse({
    studio_id: STUDIO_ID,
    status,
    requested_at: status === "requested" ? "2026-12-03T08:00:00Z" : null,
    decided_at: null,
    reason: null,
    required: true,
    can_publish: status === "approved",
    ...overrides,
  });
}

export function profile(overrides: Overrides<StudioProfile> = {}): StudioProfile {
  return StudioProfile.parse({
    id: STUDIO_ID,
    slug: "forge-folk",
    name: "Forge Folk",
    kind: "studio",
    tagline: null,
    about: null,
    links: [],
    videos: [],
    ...overrides,
  });
}

export function campaign(name: string, links: number, n = 1): Campaign {
  return Campaign.parse({
    id: `c000000${n}-1111-4222-8333-444455556666`,
    name,
    channel: "influencer",
    created_at: "2026-12-01T09:30:00Z",
    archived_at: null,
    links: Array.from({ length: links }, (_, i) => ({
      id: `b00000${n}${i}-1111-4222-8333-444455556666`,
      code: `c${n}${i}`,
      label: `Video ${i + 1}`,
      utm_source: null,
      utm_medium: null,
      utm_content: null,
      url: `https://velmarix.test/g/ember-run?c=c${n}${i}`,
      short_url: `https://vx.test/c${n}${i}`,
      created_at: "2026-12-01T09:30:00Z",
    })),
  });
}

export function campaignList(items: Campaign[]): CampaignList {
  return CampaignList.parse({ items });
}

export function funnelRow(overrides: Overrides<FunnelRow> = {}): FunnelRow {
  return FunnelRow.parse({
    campaign_id: "c0000001-1111-4222-8333-444455556666",
    campaign: "Launch",
    channel: "influencer",
    link_id: "b0000010-1111-4222-8333-444455556666",
    label: "Video 1",
    impressions: null,
    platform_clicks: null,
    spend_cents: null,
    clicks: 120,
    visitors: 100,
    wishlists: 12,
    client_download_clicks: 40,
    installs: 30,
    players: 25,
    buyers: 6,
    refunders: 1,
    gross_cents: 5000,
    net_cents: -1234,
    median_playtime_s: 5400,
    d1_retention: 0.5,
    d7_retention: 0.25,
    d30_retention: 0.1,
    cost_per_install_cents: null,
    cost_per_d7_player_cents: null,
    roas_net: 1.5,
    ...overrides,
  });
}

export function funnel(rows: FunnelRow[], overrides: Overrides<Funnel> = {}): Funnel {
  return Funnel.parse({
    rows,
    coverage: { clicks: 10, clicks_with_consent: 3, coverage: 0.3 },
    organic: null,
    min_cohort: 5,
    sample_data: false,
    ...overrides,
  });
}

export function stats(overrides: Overrides<GameStats> = {}): GameStats {
  return GameStats.parse({
    installs: 1200,
    sessions: 5000,
    players: 900,
    median_playtime_seconds: 3725,
    consent_coverage: 0.42,
    min_cohort: 5,
    sample_data: false,
    ...overrides,
  });
}
