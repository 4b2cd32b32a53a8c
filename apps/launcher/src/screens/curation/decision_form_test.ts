import { describe, expect, it } from "vitest";
import { DecisionRequest } from "../../schemas/curation";
import { checkDraft, EMPTY_DRAFT, type DecisionDraft } from "./decision_form";

const NOW = new Date(2026, 11, 13, 12, 0, 0);
const local = (d: Date) => {
  const p = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}T${p(d.getHours())}:${p(d.getMinutes())}`;
};

describe("decision form", () => {
  it.each<[string, Partial<DecisionDraft>, Record<string, string>]>([
    ["nothing filled", {}, { outcome: "chooseOutcome", reason: "reasonRequired" }],
    ["a reason of spaces", { outcome: "rejected", reason: "   \n " }, { reason: "reasonRequired" }],
    ["a reason of zero-width spaces", { outcome: "rejected", reason: "\u200B \u200B" }, { reason: "reasonRequired" }],
    ["a schedule one minute in the past", { outcome: "accepted", reason: "ok", release: "schedule", releaseAt: local(new Date(NOW.getTime() - 60_000)) }, { releaseAt: "releaseAtRequired" }],
    ["a schedule left empty", { outcome: "accepted", reason: "ok", release: "schedule", releaseAt: "" }, { releaseAt: "releaseAtRequired" }],
    ["a date that does not exist", { outcome: "accepted", reason: "ok", release: "schedule", releaseAt: "2027-02-31T10:00" }, { releaseAt: "releaseAtRequired" }],
  ])("refuses %s, every field in one pass", (_name, patch, errors) => {
    expect(checkDraft({ ...EMPTY_DRAFT, ...patch }, NOW)).toEqual({ errors });
  });

  it.each<[string, Partial<DecisionDraft>, unknown]>([
    ["a rejection sends no release", { outcome: "rejected", reason: "  no  ", release: "schedule", releaseAt: "bad" }, { outcome: "rejected", reason: "no" }],
    ["changes requested", { outcome: "changes_requested", reason: "fix it" }, { outcome: "changes_requested", reason: "fix it" }],
    ["a reason trimmed of zero-width spaces", { outcome: "changes_requested", reason: "\u200Bfix it\u200B" }, { outcome: "changes_requested", reason: "fix it" }],
    ["an acceptance released now", { outcome: "accepted", reason: "yes" }, { outcome: "accepted", reason: "yes", release: "now" }],
    [
      "an acceptance scheduled, sent in UTC",
      { outcome: "accepted", reason: "yes", release: "schedule", releaseAt: "2026-12-20T18:30" },
      { outcome: "accepted", reason: "yes", release: { at: new Date(2026, 11, 20, 18, 30).toISOString() } },
    ],
  ])("%s", (_name, patch, request) => {
    const checked = checkDraft({ ...EMPTY_DRAFT, ...patch }, NOW);
    expect(checked).toEqual({ request });
    // What the form makes is what the service's record accepts.
    if ("request" in checked) expect(DecisionRequest.safeParse(checked.request).success).toBe(true);
  });
});
