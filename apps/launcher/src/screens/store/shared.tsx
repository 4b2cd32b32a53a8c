// Small pieces of the store screens: the notice of a failed call and text
// split into paragraphs.
import { describeError } from "../../api/describe_error";
import { ErrorNotice } from "../../components";
import { useBundle } from "../../i18n/context";

/**
 * A failed call as its describeError text, with "Try again" when it can be
 * retried; `heading` when the failure is all its screen shows.
 */
export function CallError({ error, retry, heading }: { error: unknown; retry?: () => void; heading?: boolean }) {
  const b = useBundle();
  return <ErrorNotice message={describeError(error, b)} heading={heading} {...(retry ? { retry } : {})} />;
}

/** Paragraphs of a text written with blank lines between them. */
export function paragraphs(text: string | null | undefined): string[] {
  if (!text) return [];
  return text
    .split(/\n\s*\n/)
    .map((p) => p.trim())
    .filter((p) => p !== "");
}
