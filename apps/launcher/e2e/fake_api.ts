// The service's web API as the browser tests see it: requests to the fake
// back end's api_url are answered here, from a table of paths that a test may
// extend or replace.
import type { BrowserContext, Route } from "playwright-core";

export const API_ORIGIN = "https://velmarix.test";

export interface ApiAnswer {
  status?: number;
  body: unknown;
}

export type ApiTable = Record<string, ApiAnswer | ((method: string, body: unknown) => ApiAnswer)>;

export function defaultApi(): ApiTable {
  return {
    "GET /v1/meta": {
      body: { env: "production", simulated: [], charter_version: "1", manifest_keys: [], stats_min_cohort: 5 },
    },
    "GET /v1/me/notifications": { body: { items: [], unread_count: 0, next_cursor: null } },
  };
}

export interface ApiLog {
  requests: string[];
}

export async function routeApi(context: BrowserContext, table: ApiTable): Promise<ApiLog> {
  const log: ApiLog = { requests: [] };
  await context.route(API_ORIGIN + "/**", async (route: Route) => {
    const request = route.request();
    const url = new URL(request.url());
    const key = `${request.method()} ${url.pathname}`;
    log.requests.push(key);
    const entry = table[key];
    const answer = typeof entry === "function" ? entry(request.method(), request.postDataJSON()) : entry;
    await route.fulfill({
      status: answer?.status ?? 200,
      contentType: "application/json",
      headers: {
        "Access-Control-Allow-Origin": "*",
        "Access-Control-Allow-Headers": request.headers()["access-control-request-headers"] ?? "*",
        "Access-Control-Allow-Methods": "GET, POST, PATCH, PUT, DELETE",
      },
      body: JSON.stringify(answer ? answer.body : {}),
    });
  });
  return log;
}
