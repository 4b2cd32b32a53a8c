// The sentence a screen shows for a failed call, in the interface language.
import type { Bundle } from "../i18n/bundle";
import { ApiError, ApiNetworkError } from "./errors";

function messageOf(error: unknown): string | null {
  if (error instanceof Error || (typeof error === "object" && error !== null && "message" in error)) {
    const message = (error as { message?: unknown }).message;
    return typeof message === "string" && message !== "" ? message : null;
  }
  return null;
}

function nameOf(error: unknown): string | null {
  if (typeof error !== "object" || error === null) return null;
  const name = (error as { name?: unknown }).name;
  return typeof name === "string" ? name : null;
}

/**
 * The catalogue's text for a service error code, or undefined for a code it
 * has none for. A lock-out that says how long it lasts is told with that time.
 */
export function serviceCodeText(error: ApiError, b: Bundle): string | undefined {
  if (error.code === "rate_limited" && error.retryAfterSeconds !== undefined) {
    const minutes = Math.max(1, Math.ceil(error.retryAfterSeconds / 60));
    return b.labels.ERRORS.rateLimitedFor(b.fmt.duration(minutes * 60));
  }
  return Object.hasOwn(b.labels.ERROR_CODE_MESSAGES, error.code) ? b.labels.ERROR_CODE_MESSAGES[error.code] : undefined;
}

export function describeError(error: unknown, b: Bundle): string {
  const generic = b.t.store.genericError;
  if (error instanceof ApiNetworkError) return b.labels.ERRORS.unreachable;
  if (error instanceof ApiError) {
    const known = serviceCodeText(error, b);
    if (known) return known;
    // The service writes its own sentences in English only.
    return b.locale === "en" && error.message ? error.message : generic;
  }
  // Install-store failures arrive already translated; any other failure has
  // only its own English sentence, which the other languages cannot show.
  const message = messageOf(error);
  if (nameOf(error) === "LocalizedError" && message) return message;
  if (b.locale === "en" && message) return message;
  return generic;
}
