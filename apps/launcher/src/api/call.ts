// One request to the service's web API: headers, bearer token, address, and
// the mapping of every outcome to a value or one of the error kinds. A request
// has no time limit of its own: only the caller's signal ends it early.
import type { z } from "zod";
import { ErrorBody } from "../schemas/paging";
import { ApiContractError, ApiError, ApiNetworkError, retryAfterSeconds } from "./errors";

export type Fetch = (input: string, init: RequestInit) => Promise<Response>;
export type QueryValue = string | number | boolean | null | undefined;
export type Query = Record<string, QueryValue>;

export interface ApiClientOptions {
  baseUrl: string;
  getToken?: () => Promise<string | null>;
  fetch?: Fetch;
  validate?: boolean;
  credentials?: RequestCredentials;
  headers?: Record<string, string>;
  /**
   * Told when the service refused the token a request carried (401): the
   * token's session may have ended there, which only a renewal by the holder
   * of the sign-in finds out.
   */
  onTokenRefused?: () => void;
}

export interface CallOptions<S extends z.ZodType | undefined = undefined> {
  body?: unknown;
  query?: Query;
  schema?: S;
  signal?: AbortSignal;
  headers?: Record<string, string>;
  /**
   * The service answers this request for anyone: it carries the token when
   * there is one, and goes out without one when the token getter fails (no
   * keyring answers the back end, say) instead of failing unsent.
   */
  forAnyone?: boolean;
}

export type CallResult<S> = S extends z.ZodType ? z.output<S> : void;

export function trimBase(baseUrl: string): string {
  return baseUrl.replace(/\/+$/, "");
}

export function queryString(query: Query | undefined): string {
  if (!query) return "";
  const params = new URLSearchParams();
  for (const [key, value] of Object.entries(query)) {
    if (value === null || value === undefined || value === "") continue;
    params.append(key, String(value));
  }
  const text = params.toString();
  return text === "" ? "" : "?" + text;
}

/** The first problem of a failed validation as "field.path: message". */
export function contractDetail(error: z.ZodError): string {
  const issue = error.issues[0];
  if (!issue) return "invalid response";
  const where = issue.path.length > 0 ? issue.path.map(String).join(".") : "(root)";
  return `${where}: ${issue.message}`;
}

// A 503 is asked again, at most twice, where that is safe: "service_busy"
// says the service changed nothing of the request, whatever its method, and
// a read may be repeated when the answer names a wait. The wait is what
// Retry-After asks, at most 5 s (1 s when it names none).
const BUSY_RETRIES = 2;
const LONGEST_BUSY_WAIT_SECONDS = 5;

function retryIsSafe(method: string, error: ApiError): boolean {
  if (error.status !== 503) return false;
  return error.code === "service_busy" || (method === "GET" && error.retryAfterSeconds !== undefined);
}

/** Resolves after `ms`, or rejects with the signal's reason once it aborts. */
function pause(ms: number, signal: AbortSignal | undefined): Promise<void> {
  return new Promise((resolve, reject) => {
    if (signal?.aborted) {
      reject(signal.reason);
      return;
    }
    const onAbort = () => {
      clearTimeout(timer);
      reject(signal?.reason);
    };
    const timer = setTimeout(() => {
      signal?.removeEventListener("abort", onAbort);
      resolve();
    }, ms);
    signal?.addEventListener("abort", onAbort, { once: true });
  });
}

export type Caller = <S extends z.ZodType | undefined = undefined>(
  method: string,
  path: string,
  options?: CallOptions<S>,
) => Promise<CallResult<S>>;

export function makeCaller(options: ApiClientOptions): Caller {
  const base = trimBase(options.baseUrl);
  const transport: Fetch = options.fetch ?? ((input, init) => globalThis.fetch(input, init));
  const validate = options.validate ?? true;
  const credentials = options.credentials ?? (options.getToken ? "omit" : "include");

  return async function call<S extends z.ZodType | undefined = undefined>(
    method: string,
    path: string,
    callOptions: CallOptions<S> = {},
  ): Promise<CallResult<S>> {
    const headers: Record<string, string> = { accept: "application/json", ...options.headers, ...callOptions.headers };
    let carriesToken = false;
    if (options.getToken) {
      let token: string | null;
      try {
        token = await options.getToken();
      } catch (failure) {
        if (!callOptions.forAnyone) throw failure;
        token = null;
      }
      for (const name of Object.keys(headers)) if (name.toLowerCase() === "authorization") delete headers[name];
      if (token) headers.authorization = `Bearer ${token}`;
      carriesToken = Boolean(token);
    }
    let body: string | undefined;
    if (callOptions.body !== undefined) {
      headers["content-type"] = "application/json";
      body = JSON.stringify(callOptions.body);
    }
    const url = base + "/v1" + path + queryString(callOptions.query);

    const signal = callOptions.signal;
    // An abort of the caller is passed on unchanged; anything else the transport
    // or the body reader throws means no usable answer arrived.
    const failed = (error: unknown): unknown => (signal?.aborted ? error : undefined);

    const once = async (): Promise<CallResult<S>> => {
      let response: Response;
      try {
        response = await transport(url, { method, headers, body, credentials, signal });
      } catch (error) {
        throw failed(error) ?? new ApiNetworkError(error);
      }

      if (response.status === 401 && carriesToken) options.onTokenRefused?.();
      if (response.status < 200 || response.status > 299) {
        let parsed: unknown = undefined;
        try {
          parsed = await response.json();
        } catch (error) {
          const passOn = failed(error);
          if (passOn) throw passOn;
        }
        const errorBody = ErrorBody.safeParse(parsed);
        const wait = retryAfterSeconds(response.headers.get("retry-after"));
        if (errorBody.success) {
          const e = errorBody.data.error;
          throw new ApiError(response.status, e.code, e.message, e.details, e.request_id, wait);
        }
        throw new ApiError(response.status, "internal", `Request failed (${response.status}).`, undefined, undefined, wait);
      }

      const schema = callOptions.schema;
      if (response.status === 204 || !schema) return undefined as CallResult<S>;

      let value: unknown;
      try {
        value = await response.json();
      } catch (error) {
        throw failed(error) ?? error;
      }
      if (!validate) return value as CallResult<S>;
      const result = schema.safeParse(value);
      if (!result.success) throw new ApiContractError(`${method} ${path}`, contractDetail(result.error));
      return result.data as CallResult<S>;
    };

    for (let retries = 0; ; retries++) {
      try {
        return await once();
      } catch (error) {
        if (!(error instanceof ApiError) || retries === BUSY_RETRIES || !retryIsSafe(method, error)) throw error;
        await pause(Math.min(error.retryAfterSeconds ?? 1, LONGEST_BUSY_WAIT_SECONDS) * 1000, signal);
      }
    }
  };
}
