import { describe, expect, it } from "vitest";
import { OverviewQuery } from "./admin";
import { DecisionRequest, EventQuery, ReleaseWhen } from "./curation";
import { FunnelRow, GameFields, GameUpdate, RecipeUpdate } from "./workshop";
import { GAME_ID, STUDIO_ID } from "./fixtures";

const entry = { domain: "code", level: "human", human_part: "All of it" };

function messageOf(result: { success: boolean; error?: { issues: { message: string; path: PropertyKey[] }[] } }) {
  const issue = result.error?.issues[0];
  return issue ? `${issue.path.join(".")}: ${issue.message}` : "ok";
}

describe("workshop game fields", () => {
  const fields = {
    studio_id: STUDIO_ID, title: "Ember Run", short_description: "Runs.", genre: "action", session_minutes: 30,
    modes: ["solo"], price_cents: 0, currency: "EUR", content_rating: {},
  };

  it.each([
    ["a free game", {}, "ok"],
    ["a price under the minimum", { price_cents: 150 }, "price_cents: Minimum price is €3, or make it free."],
    ["no play mode", { modes: [] }, "modes"],
    ["a session over ten hours", { session_minutes: 601 }, "session_minutes"],
  ])("%s", (_label, change, expected) => {
    const got = messageOf(GameFields.safeParse({ ...fields, ...change }));
    expect(got.startsWith(expected)).toBe(true);
  });

  it("accepts an update that only changes the about text", () => {
    expect(GameUpdate.parse({ about: "New text" })).toEqual({ about: "New text" });
  });
});

describe("recipe update", () => {
  it.each([
    ["one entry", [entry], "ok"],
    ["no entry", [], "entries"],
    ["33 entries", Array(33).fill(entry), "entries"],
    ["a known and a new tool at once", [{ ...entry, tool_id: GAME_ID, tool_name: "Brush" }], "entries.0: give tool_id or tool_name, not both"],
  ])("%s", (_label, entries, expected) => {
    expect(messageOf(RecipeUpdate.safeParse({ entries })).startsWith(expected)).toBe(true);
  });
});

describe("curation decision", () => {
  const rule = "release: `release` is required when accepting and forbidden otherwise";
  it.each([
    [{ outcome: "accepted", reason: "Fine", release: "now" }, "ok"],
    [{ outcome: "accepted", reason: "Fine", release: { at: "2027-01-05T09:00:00+02:00" } }, "ok"],
    [{ outcome: "rejected", reason: "Clone" }, "ok"],
    [{ outcome: "accepted", reason: "Fine" }, rule],
    [{ outcome: "rejected", reason: "Clone", release: "now" }, rule],
    [{ outcome: "changes_requested", reason: "   " }, "reason: A reason is required."],
    [{ outcome: "changes_requested", reason: "\u200B" }, "reason: A reason is required."],
  ])("%j", (value, expected) => {
    expect(messageOf(DecisionRequest.safeParse(value))).toBe(expected);
  });
});

describe("release time", () => {
  it.each([
    ["2027-01-05T09:00:00+02:00", true],
    ["2027-01-05T09:00:00.250Z", true],
    ["2027-01-05T09:00+02:00", false],
    ["2027-01-05 09:00:00Z", false],
    ["2027-13-05T09:00:00Z", false],
  ])("%s validates=%s", (at, ok) => {
    expect(ReleaseWhen.safeParse({ at }).success).toBe(ok);
  });
});

describe("query limits", () => {
  it.each([
    [EventQuery, { limit: 500 }, true],
    [EventQuery, { limit: 501 }, false],
    [EventQuery, { limit: "20" }, true],
    [OverviewQuery, { days: 0 }, false],
    [OverviewQuery, { days: 90 }, true],
  ] as const)("%#", (schema, value, ok) => {
    expect(schema.safeParse(value).success).toBe(ok);
  });
});

describe("funnel row", () => {
  const row = {
    campaign_id: null, campaign: "Organic", channel: "other", link_id: null, label: "-", impressions: null,
    platform_clicks: null, spend_cents: null, clicks: 4, visitors: 3, wishlists: 1, client_download_clicks: 1,
    installs: 1, players: 1, buyers: 0, refunders: 0, gross_cents: 0, net_cents: -120, median_playtime_s: null,
    d1_retention: null, d7_retention: null, d30_retention: null, cost_per_install_cents: null,
    cost_per_d7_player_cents: null, roas_net: null,
  };
  it("takes a negative net and refuses a negative click count", () => {
    expect(FunnelRow.safeParse(row).success).toBe(true);
    expect(FunnelRow.safeParse({ ...row, clicks: -1 }).success).toBe(false);
  });
});
