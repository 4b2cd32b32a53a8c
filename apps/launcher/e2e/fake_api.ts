// The service's web API as the browser tests see it: requests to the fake
// back end's api_url are answered here, from a table of paths that a test may
// extend or replace.
import type { BrowserContext, Route } from "playwright-core";
import { CONTENT, library, manyGames, searchPage, SHOWCASE, TOOLS, wishlist } from "../src/screens/store/testing/api_fixtures";

export const API_ORIGIN = "https://velmarix.test";

export interface ApiAnswer {
  status?: number;
  body: unknown;
  /** Milliseconds before the answer is sent. */
  delay?: number;
  /** The answer is sent once this settles: a test holds a request while it looks at the page. */
  until?: Promise<unknown>;
}

export type ApiTable = Record<string, ApiAnswer | ((method: string, body: unknown, url: URL) => ApiAnswer)>;

export function defaultApi(): ApiTable {
  return {
    "GET /v1/meta": {
      body: { env: "production", simulated: [], charter_version: "1", manifest_keys: [], stats_min_cohort: 5 },
    },
    "GET /v1/me/notifications": { body: { items: [], unread_count: 0, next_cursor: null } },
    // The store screens' first loads, so that any signed-in page shows a store.
    "GET /v1/showcase": { body: SHOWCASE },
    "GET /v1/games": { body: searchPage(manyGames(12), "q-default") },
    "GET /v1/tools": { body: TOOLS },
    "GET /v1/library": { body: library([]) },
    "GET /v1/wishlist": { body: wishlist([]) },
  };
}

export interface ApiLog {
  requests: string[];
  /** Each request as method, path and query, with its idempotency key when it had one. */
  calls: {
    key: string;
    query: Record<string, string>;
    body: unknown;
    idempotencyKey: string | null;
    authorization: string | null;
  }[];
}

export async function routeApi(context: BrowserContext, table: ApiTable): Promise<ApiLog> {
  const log: ApiLog = { requests: [], calls: [] };
  await context.route(API_ORIGIN + "/**", async (route: Route) => {
    const request = route.request();
    const url = new URL(request.url());
    const key = `${request.method()} ${url.pathname}`;
    log.requests.push(key);
    const body = request.method() === "OPTIONS" ? null : (request.postDataJSON() as unknown);
    if (request.method() !== "OPTIONS") {
      log.calls.push({
        key,
        query: Object.fromEntries(url.searchParams),
        body,
        idempotencyKey: request.headers()["idempotency-key"] ?? null,
        authorization: request.headers()["authorization"] ?? null,
      });
    }
    const entry = table[key];
    const answer = typeof entry === "function" ? entry(request.method(), body, url) : entry;
    if (answer?.delay) await new Promise((resolve) => setTimeout(resolve, answer.delay));
    if (answer?.until) await answer.until;
    // A request the page aborted while its answer was delayed can no longer be answered.
    await route.fulfill({
      status: answer?.status ?? 200,
      contentType: "application/json",
      headers: {
        "Access-Control-Allow-Origin": "*",
        "Access-Control-Allow-Headers": request.headers()["access-control-request-headers"] ?? "*",
        "Access-Control-Allow-Methods": "GET, POST, PATCH, PUT, DELETE",
      },
      body: JSON.stringify(answer ? answer.body : {}),
    }).catch(() => undefined);
  });
  return log;
}

// Art of the content host (covers, screenshots): a gradient per address, so
// every image loads under the policy and each game looks its own.
function art(path: string): string {
  const hue = [...path].reduce((h, c) => (h * 31 + c.charCodeAt(0)) % 360, 7);
  const label = (path.split("/").pop() ?? "").replace(/\.svg$/, "");
  return `<svg xmlns="http://www.w3.org/2000/svg" width="600" height="900" viewBox="0 0 600 900">` +
    `<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="hsl(${hue},70%,45%)"/>` +
    `<stop offset="1" stop-color="hsl(${(hue + 60) % 360},60%,18%)"/></linearGradient></defs>` +
    `<rect width="600" height="900" fill="url(#g)"/>` +
    `<text x="40" y="820" font-size="56" fill="#fff" font-family="sans-serif">${label}</text></svg>`;
}

export async function routeContent(context: BrowserContext): Promise<void> {
  await context.route(CONTENT + "/**", async (route: Route) => {
    const path = new URL(route.request().url()).pathname;
    await route.fulfill({ status: 200, contentType: "image/svg+xml", body: art(path) }).catch(() => undefined);
  });
}
