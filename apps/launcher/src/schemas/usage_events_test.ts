import { describe, expect, it } from "vitest";
import { GAME_ID } from "./fixtures";
import { USAGE_EVENTS, checkUsageEvent } from "./usage_events";

describe("usage event catalogue", () => {
  it("covers every event once, by name", () => {
    expect(Object.keys(USAGE_EVENTS).sort()).toEqual([
      "account.created", "account.updated", "build.published", "build.rejected", "build.upload_started",
      "campaign.link_clicked", "charter.accepted", "checkout.started", "client.download_clicked",
      "client.first_opened", "client.logged_in", "consent.updated", "curation.decided", "curation.review_started",
      "game.download_failed", "game.download_started", "game.impressed", "game.installed", "game.numbered",
      "game.purchased", "game.refunded", "game.release_scheduled", "game.released", "game.uninstalled",
      "game.updated", "game.viewed", "identity.linked", "library.added", "play.session_ended",
      "play.session_started", "pro_access.decided", "pro_access.requested", "recipe.updated", "report.filed",
      "review.posted", "search.performed", "search.result_clicked", "studio.created", "studio.followed",
      "studio.link_clicked", "studio.profile_updated", "studio.publish_access_decided",
      "studio.publish_access_requested", "studio.unfollowed", "studio.video_played", "studio.viewed",
      "submission.created", "wishlist.added", "wishlist.removed",
    ]);
  });

  it.each([
    ["game.viewed", { referrer_type: "search", extra: 1 }, "ok"],
    ["game.viewed", { referrer_type: "newsletter" }, "referrer_type"],
    ["checkout.started", { price_cents: 500, currency: "EURO" }, "currency"],
    ["checkout.started", { price_cents: 500, currency: "EUR" }, "ok"],
  ])("%s %j", (name, props, expected) => {
    const result = checkUsageEvent({ name, source: "web", ids: { game_id: GAME_ID }, props });
    expect(result.ok ? "ok" : result.problem.split(":")[0]).toBe(expected);
  });

  it("keeps props it does not list", () => {
    const result = checkUsageEvent({ name: "game.viewed", source: "web", ids: { game_id: GAME_ID }, props: { referrer_type: "direct", extra: 1 } });
    expect(result).toEqual({ ok: true, props: { referrer_type: "direct", extra: 1 } });
  });

  const ended = { play_session_id: GAME_ID, duration_s: 60, exit_code: null, end_reason: "exit" };
  const ids = { game_id: GAME_ID, build_id: GAME_ID, install_id: GAME_ID };
  it.each([
    [{ ...ended }, true],
    [{ ...ended, exit_code: -1073741819 }, true],
    [{ ...ended, end_reason: "killed" }, false],
  ])("play.session_ended %j ok=%s", (props, ok) => {
    expect(checkUsageEvent({ name: "play.session_ended", source: "launcher", ids, props }).ok).toBe(ok);
  });

  it.each([
    [{ name: "game.viewed", source: "api" as const, ids: { game_id: GAME_ID } }, "game.viewed is not sent from api"],
    [{ name: "game.viewed", source: "web" as const, ids: {} }, "game.viewed needs game_id"],
    [{ name: "client.download_clicked", source: "launcher" as const }, "client.download_clicked is not sent from launcher"],
    [{ name: "no.such_event", source: "web" as const }, "unknown event no.such_event"],
  ])("refuses %j", (draft, problem) => {
    expect(checkUsageEvent({ ...draft, props: { referrer_type: "direct" } })).toEqual({ ok: false, problem });
  });
});
