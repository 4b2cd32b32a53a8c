// A console host for component tests of the workshop, curation and
// administration screens: the web-API client over an in-memory service that
// answers from a table, and records of navigations and opened addresses.
import { act, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { createApiClient, type Fetch } from "../../api/client";
import type { Me } from "../../bridge/records";
import { bundle } from "../../i18n/bundle";
import { BundleProvider } from "../../i18n/context";
import { ConsoleProvider, type ConsoleHost } from "../hosts";
import type { Route } from "../routes";

export interface ServiceRequest {
  method: string;
  path: string;
  query: Record<string, string>;
  body: unknown;
}

export interface ServiceAnswer {
  status?: number;
  body?: unknown;
  headers?: Record<string, string>;
}

export type ServiceHandler = ServiceAnswer | ((request: ServiceRequest) => ServiceAnswer | Promise<ServiceAnswer>);

export function failure(status: number, code: string): ServiceAnswer {
  return { status, body: { error: { code, message: `Service says ${code}.` } } };
}

export function consoleUser(roles: string[], studioIds: string[] = []): Me {
  return {
    id: "staff-1",
    studios: studioIds.map((id) => ({ id, name: "Studio", role: "owner", publish_access: null })),
    locale: null,
    email: "staff@velmarix.test",
    display_name: "Staff",
    consent: { ads: false, analytics: false, diagnostics: false },
    roles,
  };
}

export interface MountedConsole {
  container: HTMLElement;
  requests: ServiceRequest[];
  table: Record<string, ServiceHandler>;
  navigations: Route[];
  opened: string[];
  setRoute(route: Route): Promise<void>;
  unmount(): void;
}

export interface ConsoleMountOptions {
  table?: Record<string, ServiceHandler>;
  user?: Me | null;
  locale?: string;
  webUrl?: string;
  env?: string | null;
  native?: ConsoleHost["native"];
  /** Called by the host's refreshUser. */
  refreshUser?: () => Promise<void>;
}

let root: Root | null = null;

export async function mountConsole(route: Route, screen: (route: Route) => ReactNode, options: ConsoleMountOptions = {}): Promise<MountedConsole> {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
  const requests: ServiceRequest[] = [];
  const table = options.table ?? {};
  const fetch: Fetch = async (input, init) => {
    const url = new URL(input);
    const path = url.pathname.replace(/^\/v1/, "");
    const request: ServiceRequest = {
      method: init.method ?? "GET",
      path,
      query: Object.fromEntries(url.searchParams),
      body: typeof init.body === "string" ? JSON.parse(init.body) : null,
    };
    requests.push(request);
    const handler = table[`${request.method} ${path}`];
    const answer = await (typeof handler === "function" ? handler(request) : (handler ?? failure(404, "not_found")));
    const status = answer.status ?? 200;
    return new Response(status === 204 ? null : JSON.stringify(answer.body ?? {}), {
      status,
      headers: { "content-type": "application/json", ...answer.headers },
    });
  };
  const api = createApiClient({ baseUrl: "https://api.velmarix.test", getToken: async () => "tok", fetch });
  const navigations: Route[] = [];
  const opened: string[] = [];
  const container = document.createElement("div");
  document.body.append(container);
  root = createRoot(container);
  const b = bundle(options.locale ?? "en");
  let current = route;
  const host = (): ConsoleHost => ({
    kind: "client",
    api,
    user: options.user === undefined ? consoleUser(["curator"]) : options.user,
    route: current,
    navigate: (next) => void navigations.push(next),
    refreshUser: options.refreshUser ?? (async () => undefined),
    signIn: () => undefined,
    openPublic: (target) => void opened.push(`public:${target.kind}:${target.slug}`),
    openExternal: (address) => void opened.push(address),
    webUrl: options.webUrl ?? "https://velmarix.test/",
    env: { env: options.env ?? "production", simulated: [] },
    emit: () => undefined,
    native: options.native ?? { BuildUpload: null },
  });
  const render = async () => {
    await act(async () => {
      root!.render(
        <BundleProvider value={b}>
          <ConsoleProvider host={host()}>{screen(current)}</ConsoleProvider>
        </BundleProvider>,
      );
    });
  };
  await render();
  return {
    container,
    requests,
    table,
    navigations,
    opened,
    async setRoute(next) {
      current = next;
      await render();
    },
    unmount() {
      act(() => root?.unmount());
      root = null;
      container.remove();
    },
  };
}

/** Lets pending promises and React updates run. */
export async function settleConsole(rounds = 8): Promise<void> {
  for (let i = 0; i < rounds; i++) await act(async () => { await Promise.resolve(); });
}
