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

  constructor(status: number, code: string, message: string, details?: unknown, requestId?: string) {
    super(message);
    this.status = status;
    this.code = code;
    if (details !== undefined) this.details = details;
    if (requestId !== undefined) this.requestId = requestId;
  }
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
