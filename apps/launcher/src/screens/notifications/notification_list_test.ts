import { describe, expect, it } from "vitest";
import { bundle } from "../../i18n/bundle";
import { notification } from "../../schemas/fixtures";
import type { Notification } from "../../schemas/notifications";
import { notificationTexts } from "./notification_list";

describe("notification texts", () => {
  const t = bundle("en").t;
  const item = (change: Partial<Notification>) => ({ ...(notification() as Notification), ...change });

  it.each([
    [{}, "\u2068Forge Folk\u2069 can now publish games. Open the Workshop to send your first build.", "Open the Workshop"],
    [{ kind: "publish_access.rejected" as const, data: { studio_name: "Forge Folk", reason: "No page yet." } }, "The Velmarix team declined the request of \u2068Forge Folk\u2069. Complete your studio page and ask again. Reason: \u2068No page yet.\u2069", "Open the Workshop"],
    [{ kind: "publish_access.revoked" as const, data: {}, action: null }, "The Velmarix team paused publishing for your studio.", null],
    [{ kind: "publish_access.rejected" as const, data: { studio_name: "  " } }, "The Velmarix team declined your studio’s request. Complete your studio page and ask again.", "Open the Workshop"],
  ])("%j", (change, body, action) => {
    const texts = notificationTexts(item(change), t);
    expect(texts.body).toBe(body);
    expect(texts.action).toBe(action);
  });

  it.each(["en", "fr", "es", "de"] as const)("%s: a sentence without a studio name is whole, not the named one with a gap", (locale) => {
    const texts = bundle(locale).t;
    for (const kind of ["publish_access.approved", "publish_access.rejected", "publish_access.revoked"] as const) {
      const unnamed = notificationTexts(item({ kind, data: {} }), texts).body;
      const named = notificationTexts(item({ kind, data: { studio_name: "Forge Folk" } }), texts).body;
      expect(unnamed, kind).not.toBe(named.replace("\u2068Forge Folk\u2069", ""));
      expect(unnamed, kind).not.toMatch(/\s[.,]|^\s/);
    }
  });

  it("uses the service's own texts for a kind it does not know", () => {
    const unknown = { ...item({}), kind: "studio.news" } as unknown as Notification;
    expect(notificationTexts(unknown, t)).toEqual({ title: "t", body: "b", action: "Open" });
  });
});
