// A store host for component tests: the web-API client over an in-memory
// service answering from a table, the install store over the fake back end,
// and records of every usage event and navigation.
import { act, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { createApiClient, type Fetch } from "../../../api/client";
import { StoreProvider, type StoreHost } from "../../../navigation/hosts";
import type { Route, StoreRoute } from "../../../navigation/routes";
import { createInstallStore } from "../../../stores/install";
import type { InstallView } from "../../../bridge/records";
import { createFakeBridge, type FakeControl } from "../../../bridge/testing/fake_bridge";
import { signedInUser } from "../../../bridge/testing/fake_bridge";
import { setTransport } from "../../../bridge/transport";
import { bundle } from "../../../i18n/bundle";
import { BundleProvider } from "../../../i18n/context";
import { StoreScreen } from "../store_screen";

export interface Request {
  method: string;
  path: string;
  query: Record<string, string>;
  body: unknown;
  headers: Record<string, string>;
  signal: AbortSignal | null;
}

export interface Answer {
  status?: number;
  body?: unknown;
}

/** An answer, a function of the request, or a promise the test settles when it wants. */
export type Handler = Answer | ((request: Request) => Answer | Promise<Answer>);

export interface FakeService {
  fetch: Fetch;
  requests: Request[];
  table: Record<string, Handler>;
}

function abortError(): Error {
  const error = new Error("The operation was aborted.");
  error.name = "AbortError";
  return error;
}

export function fakeService(table: Record<string, Handler>): FakeService {
  const requests: Request[] = [];
  const fetch: Fetch = async (input, init) => {
    const url = new URL(input);
    const path = url.pathname.replace(/^\/v1/, "");
    const signal = init.signal ?? null;
    const request: Request = {
      method: init.method ?? "GET",
      path,
      query: Object.fromEntries(url.searchParams),
      body: typeof init.body === "string" ? JSON.parse(init.body) : null,
      headers: Object.fromEntries(new Headers(init.headers).entries()),
      signal,
    };
    requests.push(request);
    const handler = table[`${request.method} ${path}`];
    const pending = Promise.resolve(typeof handler === "function" ? handler(request) : (handler ?? { status: 404, body: { error: { code: "not_found", message: "Not found." } } }));
    const answer = await new Promise<Answer>((resolve, reject) => {
      if (signal?.aborted) reject(abortError());
      signal?.addEventListener("abort", () => reject(abortError()));
      pending.then(resolve, reject);
    });
    const status = answer.status ?? 200;
    return new Response(status === 204 ? null : JSON.stringify(answer.body ?? {}), {
      status,
      headers: { "content-type": "application/json" },
    });
  };
  return { fetch, requests, table };
}

export interface Mounted {
  host: StoreHost;
  container: HTMLElement;
  service: FakeService;
  control: FakeControl;
  emitted: { name: string; props: Record<string, unknown>; gameId: string | null }[];
  navigations: { route: Route; replace: boolean }[];
  /** Shows another route in the same screen, as the shell does for a new browse query. */
  setRoute(route: StoreRoute): Promise<void>;
  unmount(): void;
}

export interface MountOptions {
  table?: Record<string, Handler>;
  installs?: InstallView[];
  playtime?: Record<string, number>;
  env?: { env: string; simulated: string[] };
  /** The service's web address and whether it runs locally. */
  web?: { url: string; local: boolean };
  locale?: string;
  /** What to show in place of the store screen (a single control under test). */
  screen?: ReactNode;
}

let root: Root | null = null;

export async function mountStore(route: StoreRoute, options: MountOptions = {}): Promise<Mounted> {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
  const fake = createFakeBridge({ installs: options.installs ?? [], playtime: options.playtime ?? {}, session: {
    signed_in: true, online: true, user: signedInUser(), last_user: null, consent_asked: true, share_play_data: false,
  } });
  setTransport(fake.transport);
  const native = createInstallStore();
  await native.refresh();
  const service = fakeService(options.table ?? {});
  const emitted: Mounted["emitted"] = [];
  const navigations: Mounted["navigations"] = [];
  const container = document.createElement("div");
  document.body.append(container);
  root = createRoot(container);
  let current: StoreRoute = route;
  const makeHost = (r: StoreRoute): StoreHost => ({
    kind: "client",
    api: createApiClient({ baseUrl: "https://api.velmarix.test", getToken: async () => "tok", fetch: service.fetch }),
    user: signedInUser(),
    route: r,
    navigate: (next, opts) => {
      navigations.push({ route: next, replace: opts?.replace === true });
    },
    openExternal: (address) => void fake.control.model.opened.push(address),
    signIn: () => undefined,
    emit: (name, props, ids) => void emitted.push({ name, props, gameId: ids?.game_id ?? null }),
    native,
    webUrl: options.web?.url ?? "https://velmarix.test/",
    local: options.web?.local ?? false,
    env: options.env ?? { env: "production", simulated: [] },
  });
  // One api client for the screen's life, as the shell keeps it.
  let host = makeHost(current);
  const api = host.api;
  const b = bundle(options.locale ?? "en");
  const render = async () => {
    await act(async () => {
      root!.render(
        <BundleProvider value={b}>
          <StoreProvider host={host}>
            {options.screen ?? <StoreScreen />}
          </StoreProvider>
        </BundleProvider>,
      );
    });
  };
  await render();
  return {
    get host() {
      return host;
    },
    container,
    service,
    control: fake.control,
    emitted,
    navigations,
    async setRoute(next) {
      current = next;
      host = { ...makeHost(current), api };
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
export async function settle(rounds = 5): Promise<void> {
  for (let i = 0; i < rounds; i++) await act(async () => { await Promise.resolve(); });
}
