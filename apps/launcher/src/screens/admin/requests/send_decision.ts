// Sending a staff decision: the password confirmation first when it was
// asked for, then the decision, and what the answer means for the dialog.
import { ApiError } from "../../../api/errors";
import { trimText } from "../../../schemas/fields";

export type DecisionOutcome<T> =
  | { kind: "decided"; value: T }
  /** `refused`: a password went with this attempt, and the service did not take it. */
  | { kind: "step_up"; refused: boolean }
  | { kind: "stale" }
  | { kind: "web_only" }
  | { kind: "error"; error: unknown };

/**
 * What a refused decision means, in the order the dialog tells them apart;
 * `passwordSent` when the attempt confirmed a password first.
 */
export function classify<T>(error: unknown, passwordSent = false): DecisionOutcome<T> {
  if (error instanceof ApiError) {
    if (error.code === "step_up_required") return { kind: "step_up", refused: passwordSent };
    if (error.status === 409) return { kind: "stale" };
    if (error.code === "browser_required") return { kind: "web_only" };
  }
  return { kind: "error", error };
}

/**
 * Confirms the password when one is given, then sends the decision. A refused
 * confirmation stops there: the decision is not sent.
 */
export async function sendDecision<T>(
  stepUp: (password: string) => Promise<unknown>,
  password: string | null,
  decide: () => Promise<T>,
): Promise<DecisionOutcome<T>> {
  try {
    if (password !== null) await stepUp(password);
    return { kind: "decided", value: await decide() };
  } catch (error) {
    return classify<T>(error, password !== null);
  }
}

/** A typed text as the service takes it: trimmed, and left out when nothing remains. */
export function optionalText(text: string): string | undefined {
  const trimmed = trimText(text);
  return trimmed === "" ? undefined : trimmed;
}

/** The first 280 characters of a long text, with an ellipsis; shorter texts unchanged. */
export function cutText(text: string, max = 280): string {
  const chars = Array.from(text);
  return chars.length > max ? chars.slice(0, max).join("") + "…" : text;
}
