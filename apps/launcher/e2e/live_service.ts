// Browser tests against a freshly seeded local service instead of fixtures:
// the service starts before the page's server (whose policy then allows the
// service's API and web hosts), and a test opens the page as one of the
// seeded accounts. The native back end is still the fake one, told the
// service's addresses as a local build would be, and handed the account's
// real access token, so every web-API call the page makes reaches the service.
import type { Page } from "playwright-core";
import { afterAll, beforeAll } from "vitest";
import { createApiClient } from "../src/api/client";
import { localServicePresent, startLocalService, type LocalService } from "../src/api/testing/local_service";
import { devSignIn, type SeededAccount } from "../src/api/testing/seeded_accounts";
import { exampleAnswer } from "../src/bridge/testing/fixtures";
import type { AppInfo } from "../src/bridge/records";
import { useHarness, type Harness } from "./harness";

export const STAFF_PASSWORD = "browser-test-staff-password";

export type Account = SeededAccount;

export const LIVE_PRESENT = localServicePresent("browser run against the local service");

export interface OpenOptions {
  storage?: Record<string, string>;
  /** Answer statuses the test provokes on purpose; the web view logs each as a failed load. */
  expectedStatuses?: number[];
}

export interface LiveHarness {
  harness: Harness;
  service(): LocalService;
  /** The page signed in as a seeded account, at `hash`, rendered. */
  openAs(who: Account, hash?: string, options?: OpenOptions): Promise<{ page: Page; problems: string[] }>;
  /** A web-API client of the account, for setting up or checking what the page did. */
  apiAs(who: Account): Promise<ReturnType<typeof createApiClient>>;
}

export function useLiveService(): LiveHarness {
  let service: LocalService | undefined;
  const tokens = new Map<Account, string>();
  beforeAll(async () => {
    if (LIVE_PRESENT) service = await startLocalService({ staffPassword: STAFF_PASSWORD, prefix: "velmarix-e2e-" });
  });
  afterAll(async () => {
    await service?.stop();
  });
  // Registered after the service's hooks, so its server starts when the service's addresses are known.
  const harness = useHarness({ service: () => (service ? { api: service.apiBase, web: service.webBase } : undefined) });

  async function token(who: Account): Promise<string> {
    const known = tokens.get(who);
    if (known) return known;
    const anonymous = createApiClient({ baseUrl: service!.apiBase, getToken: async () => null });
    const signed = await devSignIn(anonymous, who);
    tokens.set(who, signed.access_token);
    return signed.access_token;
  }
  async function apiAs(who: Account) {
    const access = await token(who);
    return createApiClient({ baseUrl: service!.apiBase, getToken: async () => access });
  }

  return {
    harness,
    service: () => service!,
    apiAs,
    async openAs(who, hash = "", options = {}) {
      const api = await apiAs(who);
      const me = await api.me.get();
      const appInfo: AppInfo = {
        ...exampleAnswer<AppInfo>("app_info", "local_update_disabled"),
        api_url: service!.apiBase,
        web_url: service!.webBase,
      };
      const session = await harness.open({
        ...(options.storage ? { storage: options.storage } : {}),
        model: {
          appInfo,
          metaEnv: "local",
          accessToken: tokens.get(who)!,
          session: { signed_in: true, online: true, user: me, last_user: null, consent_asked: true, share_play_data: false },
        },
      });
      const expected = options.expectedStatuses ?? [];
      if (expected.length > 0) {
        const failedLoad = new RegExp(`^console: Failed to load resource: the server responded with a status of (${expected.join("|")})`);
        const push = session.problems.push.bind(session.problems);
        session.problems.push = (...items: string[]) => push(...items.filter((p) => !failedLoad.test(p)));
      }
      await harness.ready(session.page, hash);
      return { page: session.page, problems: session.problems };
    },
  };
}
