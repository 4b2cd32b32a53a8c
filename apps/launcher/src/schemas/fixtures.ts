// Small valid answers that tests change one key at a time.
export const GAME_ID = "0b7e4c9a-2f1d-4e8a-9c3b-5d6e7f8a9b0c";
export const STUDIO_ID = "1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c8d";
export const NOTE_ID = "9f8e7d6c-5b4a-4321-8fed-cba987654321";

export function gameSummary(): Record<string, unknown> {
  return {
    id: GAME_ID,
    slug: "ember-run",
    title: "Ember Run",
    short_description: "Run through embers.",
    studio: { id: STUDIO_ID, name: "Forge Folk", slug: "forge-folk" },
    genre: "action",
    session_minutes: 20,
    modes: ["solo"],
    price_cents: 500,
    currency: "EUR",
    velmarix_no: 7,
    batch_no: null,
    cover_url: null,
    has_demo: false,
  };
}

export function gameDetail(): Record<string, unknown> {
  return {
    ...gameSummary(),
    about: null,
    content_rating: { descriptors: [] },
    released_at: null,
    media: [],
    recipe: { entries: [] },
    channels: [],
    platforms: ["windows-x86_64"],
  };
}

export function notification(): Record<string, unknown> {
  return {
    id: NOTE_ID,
    kind: "publish_access.approved",
    title: "t",
    body: "b",
    action: { target: "workshop", label: "Open", path: "/workshop" },
    data: { studio_id: STUDIO_ID, studio_name: "Forge Folk" },
    read_at: null,
    created_at: "2026-12-01T10:00:00Z",
  };
}
