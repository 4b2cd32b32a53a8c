// The decision form's rules: one validation pass over every field, and the
// request it makes when nothing fails. Nothing is sent from here.
import type { DecisionRequest } from "../../schemas/curation";
import { trimText } from "../../schemas/fields";
import type { DecisionOutcome } from "../../schemas/values";

export interface DecisionDraft {
  outcome: DecisionOutcome | null;
  reason: string;
  /** "now" or "schedule", read only for an acceptance. */
  release: "now" | "schedule";
  /** The value of the local date-and-time field ("YYYY-MM-DDTHH:MM"). */
  releaseAt: string;
}

export type DraftError = "chooseOutcome" | "reasonRequired" | "releaseAtRequired";

export interface DraftErrors {
  outcome?: DraftError;
  reason?: DraftError;
  releaseAt?: DraftError;
}

export const EMPTY_DRAFT: DecisionDraft = { outcome: null, reason: "", release: "now", releaseAt: "" };

// A local date-and-time field value read as a moment in this computer's time zone.
function localMoment(value: string): Date | null {
  const match = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2}))?$/.exec(value);
  if (!match) return null;
  const [y, mo, d, h, mi, s] = match.slice(1).map((part) => (part === undefined ? 0 : Number(part)));
  const date = new Date(y!, mo! - 1, d!, h!, mi!, s!);
  // Rejects dates that roll over (a 31st of February) instead of moving them.
  if (date.getFullYear() !== y || date.getMonth() !== mo! - 1 || date.getDate() !== d) return null;
  return date;
}

export function checkDraft(draft: DecisionDraft, now: Date): { errors: DraftErrors } | { request: DecisionRequest } {
  const errors: DraftErrors = {};
  if (draft.outcome === null) errors.outcome = "chooseOutcome";
  const reason = trimText(draft.reason);
  if (reason === "") errors.reason = "reasonRequired";
  let at: Date | null = null;
  if (draft.outcome === "accepted" && draft.release === "schedule") {
    at = localMoment(draft.releaseAt);
    if (at === null || at.getTime() <= now.getTime()) errors.releaseAt = "releaseAtRequired";
  }
  if (Object.keys(errors).length > 0 || draft.outcome === null) return { errors };
  if (draft.outcome !== "accepted") return { request: { outcome: draft.outcome, reason } };
  return { request: { outcome: "accepted", reason, release: at ? { at: at.toISOString() } : "now" } };
}
