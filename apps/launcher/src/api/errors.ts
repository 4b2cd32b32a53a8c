// The three ways a call to the service's web API can fail. Screens tell them
// apart with instanceof and read `status` / `code` of an ApiError.

export const UNREACHABLE_MESSAGE = "Can't reach Velmarix. Your installed games still work.";

/** The service answered with a status outside 200..299. */
export class ApiError extends Error {
  override name = "ApiError";
  readonly status: number;
  readonly code: string;
  readonly details?: unknown;
  readonly requestId?: string;
  /** How long the service asked to wait before trying again (its Retry-After), in whole seconds. */
  readonly retryAfterSeconds?: number;

  constructor(
    status: number,
    code: string,
    message: string,
    details?: unknown,
    requestId?: string,
    retryAfterSeconds?: number,
  ) {
    super(message);
    this.status = status;
    this.code = code;
    if (details !== undefined) this.details = details;
    if (requestId !== undefined) this.requestId = requestId;
    if (retryAfterSeconds !== undefined) this.retryAfterSeconds = retryAfterSeconds;
  }
}

// Longer waits than this are not taken from an answer: such a value is no
// lock the page can count down.
const MAX_RETRY_AFTER_SECONDS = 86_400;
// The date form senders write (RFC 9110's IMF-fixdate); the web view's own
// date reading would take almost any text for a date.
const IMF_DATE = /^[A-Z][a-z]{2}, \d{2} [A-Z][a-z]{2} \d{4} \d{2}:\d{2}:\d{2} GMT$/;

/**
 * The seconds a Retry-After header asks for: delta-seconds, or an HTTP date
 * measured from `now`; undefined when absent, unreadable or beyond a day.
 */
export function retryAfterSeconds(header: string | null, now = Date.now()): number | undefined {
  if (header === null) return undefined;
  const text = header.trim();
  if (text.length === 0 || text.length > 64) return undefined;
  let seconds: number;
  if (/^\d+$/.test(text)) seconds = Number(text);
  else if (!IMF_DATE.test(text)) return undefined;
  else {
    const at = Date.parse(text);
    if (!Number.isFinite(at)) return undefined;
    seconds = Math.max(0, Math.ceil((at - now) / 1000));
  }
  return seconds <= MAX_RETRY_AFTER_SECONDS ? seconds : undefined;
}

/** No answer arrived: the transport failed, or the request ran past its time limit. */
export class ApiNetworkError extends Error {
  override name = "ApiNetworkError";
  constructor(cause: unknown) {
    super(UNREACHABLE_MESSAGE, { cause });
  }
}

/** An answer arrived but does not have the shape of its record. */
export class ApiContractError extends Error {
  override name = "ApiContractError";
  /** The method, a space and the path under "/v1", without the query. */
  readonly path: string;
  constructor(path: string, detail: string) {
    super(`Response of ${path} does not match the contract: ${detail}`);
    this.path = path;
  }
}

export function isAbortError(error: unknown): boolean {
  return typeof error === "object" && error !== null && (error as { name?: unknown }).name === "AbortError";
}
