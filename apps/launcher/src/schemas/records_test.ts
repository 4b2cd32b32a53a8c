import { describe, expect, it } from "vitest";
import type { z } from "zod";
import { GAME_ID, gameDetail, gameSummary, notification } from "./fixtures";
import { TouchRequest } from "./attribution";
import { EventBatch, EventEnvelope } from "./events";
import { Notification } from "./notifications";
import { CharterAcceptance } from "./publishing";
import { AccountUpdate, ClientCodeRequest, Studio } from "./sign_in";
import { ContentRating, GameDetail, GameSummary } from "./store";
import { StudioLink, StudioProfileUpdate } from "./studios";

function firstIssue(schema: z.ZodType, value: unknown) {
  const result = schema.safeParse(value);
  expect(result.success).toBe(false);
  const issue = result.error!.issues[0]!;
  return { path: issue.path.join("."), message: issue.message };
}

describe("palette of a game summary", () => {
  it.each([
    ["absent", undefined, true],
    ["null", null, true],
    ["complete", { bg: "#000000", surface: "#111111", text: "#FFFFFF", muted: "#aaaaaa", action: "#ff6a2b", on_action: "#17120f" }, true],
  ])("%s validates=%s", (_label, palette, ok) => {
    const value = gameSummary();
    if (palette !== undefined) value.palette = palette;
    expect(GameSummary.safeParse(value).success).toBe(ok);
  });

  it("names the colour rule when a colour has five digits", () => {
    const value = { ...gameSummary(), palette: { bg: "#00000", surface: "#111111", text: "#ffffff", muted: "#aaaaaa", action: "#ff6a2b", on_action: "#17120f" } };
    expect(firstIssue(GameSummary, value)).toEqual({ path: "palette.bg", message: "expected #rrggbb" });
  });
});

describe("unlisted keys", () => {
  it("are dropped from answer records", () => {
    const parsed = GameDetail.parse({ ...gameDetail(), surprise: 1, studio: { ...(gameSummary().studio as object), extra: true } });
    expect(parsed).not.toHaveProperty("surprise");
    expect(parsed.studio).not.toHaveProperty("extra");
  });

  it("are kept in the open data of a notification, and only there", () => {
    const value = { ...notification(), extra: "gone", data: { studio_name: "Forge Folk", reviewer: "kept" } };
    const parsed = Notification.parse(value);
    expect(parsed).not.toHaveProperty("extra");
    expect(parsed.data).toEqual({ studio_name: "Forge Folk", reviewer: "kept" });
  });

  it("are kept in an event's context", () => {
    const parsed = EventEnvelope.parse({
      id: GAME_ID, name: "game.viewed", occurred_at: "2026-12-01T10:00:00+02:00", source: "web",
      consent_analytics: true, consent_ads: false, context: { host: "web", screen: "1920x1080" },
    });
    expect(parsed.context).toEqual({ host: "web", screen: "1920x1080" });
    expect(parsed.schema_version).toBe(1);
    expect(parsed.props).toEqual({});
  });
});

describe("defaults", () => {
  it("fills an absent descriptor list and refuses a thirteenth descriptor", () => {
    expect(ContentRating.parse({})).toEqual({ descriptors: [] });
    expect(ContentRating.safeParse({ descriptors: Array.from({ length: 13 }, (_, i) => `d${i}`) }).success).toBe(false);
  });

  it("gives a studio without publish access the status none", () => {
    expect(Studio.parse({ id: GAME_ID, name: "S", role: "owner" }).publish_access).toBe("none");
  });

  it("gives a touch without click ids an empty map and refuses unknown click ids", () => {
    expect(TouchRequest.parse({ code: "abc" }).click_ids).toEqual({});
    expect(TouchRequest.safeParse({ code: "abc", click_ids: { msclkid: "x" } }).success).toBe(false);
  });
});

describe("required keys", () => {
  it("reports a missing title at its field", () => {
    const value = gameDetail();
    delete value.title;
    expect(firstIssue(GameDetail, value).path).toBe("title");
  });

  it("refuses a key that may be null but is absent", () => {
    const value = gameSummary();
    delete value.cover_url;
    expect(firstIssue(GameSummary, value).path).toBe("cover_url");
  });
});

describe("account update", () => {
  it.each([
    [{}, false],
    [{ locale: null }, true],
    [{ display_name: "  Ada  " }, true],
    [{ display_name: "   " }, false],
    [{ display_name: "\u00A0\u3000\u2003\u200B\uFEFF" }, false],
    [{ display_name: "\u200BAda\u200B" }, true],
    [{ display_name: "x".repeat(41) }, false],
  ])("%j validates=%s", (value, ok) => {
    expect(AccountUpdate.safeParse(value).success).toBe(ok);
  });

  it("says there is nothing to update and trims the name", () => {
    expect(firstIssue(AccountUpdate, {}).message).toBe("nothing to update");
    expect(AccountUpdate.parse({ display_name: "  Ada  " }).display_name).toBe("Ada");
  });
});

describe("event batch", () => {
  it.each([
    [0, false],
    [1, true],
    [50, true],
    [51, false],
  ])("%i events validates=%s", (n, ok) => {
    expect(EventBatch.safeParse({ events: Array.from({ length: n }, () => ({})) }).success).toBe(ok);
  });
});

describe("studio links in a profile", () => {
  const base = { kind: "studio", tagline: null, about: null, videos: [] };

  it("reports a refused address at url with the reason code", () => {
    expect(firstIssue(StudioLink, { kind: "website", url: "http://example.org" })).toEqual({ path: "url", message: "not_https" });
  });

  it("carries the normalised address", () => {
    expect(StudioLink.parse({ kind: "website", url: "https://EXAMPLE.org#x" })).toEqual({ kind: "website", url: "https://example.org/" });
  });

  it("refuses two links of one kind with the link-set sentence", () => {
    const links = [{ kind: "x", url: "https://x.com/a" }, { kind: "x", url: "https://x.com/b" }];
    expect(firstIssue(StudioProfileUpdate, { ...base, links })).toEqual({ path: "links", message: "one link per kind, two websites at most" });
  });
});

describe("sign-in records", () => {
  const request = {
    install_id: GAME_ID, code_challenge: "a".repeat(43), code_challenge_method: "S256",
    redirect_uri: "http://127.0.0.1:53117/cb", client: "launcher",
  };
  it.each([
    ["http://127.0.0.1:53117/cb", true],
    ["http://127.0.0.1:8/cb", false],
    ["http://localhost:53117/cb", false],
    ["http://127.0.0.1:53117/cb/", false],
  ])("redirect %s validates=%s", (redirect, ok) => {
    const result = ClientCodeRequest.safeParse({ ...request, redirect_uri: redirect });
    expect(result.success).toBe(ok);
    if (!ok) expect(result.error!.issues[0]!.message).toBe("expected http://127.0.0.1:<port>/cb");
  });

  it("needs all seven commitments accepted", () => {
    expect(CharterAcceptance.safeParse({ version: "1", commitments: Array(7).fill(true) }).success).toBe(true);
    const six = firstIssue(CharterAcceptance, { version: "1", commitments: Array(6).fill(true) });
    expect(six.message).toBe("every commitment must be accepted");
    const oneFalse = firstIssue(CharterAcceptance, { version: "1", commitments: [...Array(6).fill(true), false] });
    expect(oneFalse.message).toBe("every commitment must be accepted");
  });
});
