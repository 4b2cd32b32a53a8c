// Small curation answers, each checked against its record when built, so a
// test can never run on an answer the service could not give.
import { CurationFile, CurationQueue, Decision, DecisionPage, GameState } from "../../../schemas/curation";

export const GAME_ID = "3d1c2b4a-5e6f-4a7b-8c9d-0e1f2a3b4c5d";
export const STUDIO_ID = "6a7b8c9d-0e1f-4a2b-8c3d-4e5f6a7b8c9d";
export const OTHER_GAME_ID = "7b8c9d0e-1f2a-4b3c-9d4e-5f6a7b8c9d0e";
const BUILD_ID = "8c9d0e1f-2a3b-4c4d-8e5f-6a7b8c9d0e1f";
const SUBMISSION_ID = "9d0e1f2a-3b4c-4d5e-9f6a-7b8c9d0e1f2a";

const studio = { id: STUDIO_ID, name: "Forge Folk", slug: "forge-folk" };

export function queueItem(title: string, waiting: number, status: "submitted" | "in_review", gameId = GAME_ID) {
  return {
    game: { id: gameId, slug: title.toLowerCase().replace(/ /g, "-"), title, studio, genre: "Puzzle" },
    submitted_at: "2026-12-01T09:30:00Z",
    waiting_days: waiting,
    status,
  };
}

export function queue(items: ReturnType<typeof queueItem>[]) {
  return CurationQueue.parse({ items });
}

export function decision(n: number, outcome: "accepted" | "changes_requested" | "rejected", number: number | null = null) {
  return Decision.parse({
    id: `0000000${n}-1111-4222-8333-444455556666`,
    game: { id: GAME_ID, slug: "ember-run", title: "Ember Run" },
    curator: { id: "curator-1", display_name: n % 2 === 0 ? null : "Cleo Curator" },
    outcome,
    reason: `Reason ${n}\nsecond line`,
    velmarix_no: number,
    release_at: null,
    decided_at: "2026-12-02T10:00:00Z",
  });
}

export function decisionPage(items: ReturnType<typeof decision>[], next: string | null) {
  return DecisionPage.parse({ items, next_cursor: next });
}

export function curationFile(
  status: string,
  overrides: { velmarix_no?: number | null; release_at?: string | null; decisions?: unknown[]; conflict_of_interest?: boolean } = {},
) {
  return CurationFile.parse({
    game: {
      id: GAME_ID,
      slug: "ember-run",
      studio,
      title: "Ember Run",
      short_description: "Run through embers.",
      about: "First part.\n\nSecond part.",
      genre: "Puzzle",
      session_minutes: 25,
      modes: ["solo", "multi"],
      price_cents: 0,
      currency: "EUR",
      content_rating: { descriptors: ["Mild violence"] },
      status,
      velmarix_no: overrides.velmarix_no ?? null,
      batch_no: null,
      release_at: overrides.release_at ?? null,
      released_at: null,
      recipe: { entries: [] },
      media: [],
      channels: [],
      checklist: { build: true, page: true, recipe: true, charter: true },
      last_decision: null,
    },
    submission: {
      id: SUBMISSION_ID,
      submitted_at: "2026-12-01T09:30:00Z",
      review_started_at: status === "submitted" ? null : "2026-12-01T11:00:00Z",
      recipe_snapshot: {
        entries: [{ domain: "code", tool: null, tool_version: null, level: "human", human_part: "All of it." }],
      },
      pre_screen: { engine: "none", status: "skipped_local" },
    },
    build: {
      id: BUILD_ID,
      platform: "windows-x86_64",
      version: "1.0.0",
      target_channel: "stable",
      status: "ready",
      scan_status: "skipped_local",
      launch_test_status: "skipped_local",
      manifest_id: null,
      install_size: 2_000_000,
      download_size: 1_000_000,
      live_on: [],
      created_at: "2026-11-30T09:00:00Z",
      finalized_at: "2026-11-30T09:05:00Z",
    },
    charter_log: [{ charter_version: "1.0", accepted_at: "2026-11-29T08:00:00Z", user_id: "creator-1", build_id: null, via: "cli" }],
    decisions: overrides.decisions ?? [],
    next_velmarix_no: 12,
    ...(overrides.conflict_of_interest === undefined ? {} : { conflict_of_interest: overrides.conflict_of_interest }),
  });
}

export function gameState(status: string, velmarixNo: number | null = null) {
  return GameState.parse({
    id: GAME_ID, slug: "ember-run", title: "Ember Run", status, velmarix_no: velmarixNo, batch_no: null, release_at: null, released_at: null,
  });
}
