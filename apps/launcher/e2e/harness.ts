// Shared set-up of the browser tests: the client's embedded web build served
// by its own asset code (velmarix-serve-assets), a fresh browser per test with the fake back end injected, and a
// check after each test that nothing broke the policy or logged an error.
import { mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import type { Browser, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, expect } from "vitest";
import type { FakeModel } from "../src/bridge/testing/fake_bridge";
import { defaultApi, routeApi, routeContent, type ApiLog, type ApiTable } from "./fake_api";
import { collectProblems, launchBrowser, openSession, type BrowserSession, type SessionOptions } from "./browser";
import { FAKE_BRIDGE_DIR } from "./global_setup";
import { serveAssets, type RunningServer, type ServeOptions } from "./serve_assets";

export const DIST = fileURLToPath(new URL("../dist", import.meta.url));

export interface Harness {
  server(): RunningServer;
  // Opens the page (at `hash`, if given) and waits until the interface has rendered.
  ready(page: Page, hash?: string): Promise<void>;
  open(
    options?: SessionOptions & { model?: Partial<FakeModel>; storage?: Record<string, string>; api?: ApiTable },
  ): Promise<BrowserSession & { api: ApiLog }>;
}

// `service`: a real service's addresses for the page's policy instead of the
// fake API's, asked for when the server starts (a local service started earlier).
export function useHarness(options: { service?: () => ServeOptions["service"] } = {}): Harness {
  let server: RunningServer | undefined;
  let browser: Browser | undefined;
  let session: BrowserSession | undefined;
  const fakeBridge = readFileSync(join(FAKE_BRIDGE_DIR, "fake_bridge.js"), "utf8");

  beforeAll(async () => {
    [server, browser] = await Promise.all([serveAssets({ service: options.service?.() }), launchBrowser()]);
  });
  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });
  afterEach(async () => {
    if (!session) return;
    const problems = await collectProblems(session);
    await session.close();
    session = undefined;
    expect(problems).toEqual([]);
  });

  return {
    server: () => server!,
    async ready(page, hash = "") {
      await page.goto(server!.url + "/" + hash);
      await page.waitForSelector("#root [data-ready=true]");
    },
    async open(options = {}) {
      const setup: string[] = [];
      if (options.storage) {
        setup.push(
          `for (const [k, v] of Object.entries(${JSON.stringify(options.storage)})) localStorage.setItem(k, v);`,
        );
      }
      setup.push(`window.__velmarixFakeModel = ${JSON.stringify(options.model ?? {})};`);
      setup.push(fakeBridge);
      session = await openSession(browser!, { ...options, initScripts: [...(options.initScripts ?? []), ...setup] });
      // The web API of the fake back end's api_url, so a signed-in page makes no real request.
      const api = await routeApi(session.context, { ...defaultApi(), ...options.api });
      await routeContent(session.context);
      return { ...session, api };
    },
  };
}

// Screenshots of the main screens, kept in the build folder for a look at the
// page. Only taken when VELMARIX_SCREENSHOTS=1: each costs a wait for fonts,
// the launch animation and every entrance movement.
export const SCREENSHOTS = process.env.VELMARIX_SCREENSHOTS === "1";
const SHOTS = fileURLToPath(new URL("../test-results/screens/", import.meta.url));

export async function screenshot(page: Page, name: string) {
  if (!SCREENSHOTS) return;
  mkdirSync(SHOTS, { recursive: true });
  await page.evaluate(() => document.fonts.ready);
  await settledView(page);
  await page.screenshot({ path: SHOTS + name + ".png" });
}

// The page as a person sees it once it has come in: the launch screen gone and
// every animation that has an end ended.
export async function settledView(page: Page) {
  await page.waitForSelector("#splash", { state: "detached" });
  await settled(page);
}

// Waits until every animation and transition that has an end has ended (the
// spinners and shimmers that run for ever do not count). One that finishes may
// start another (a class set on `animationend`), so the page is asked again
// after a frame until nothing is left to wait for.
async function settled(page: Page) {
  await page.evaluate(async () => {
    const frame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));
    for (let round = 0; round < 20; round++) {
      await frame();
      const ending = document
        .getAnimations()
        .filter((a) => a.playState === "running" && Number.isFinite(Number(a.effect?.getComputedTiming().endTime)));
      if (ending.length === 0) return;
      await Promise.all(ending.map((a) => a.finished.catch(() => undefined)));
    }
  });
}

/**
 * Records, by the page's own clock, each text the field at `selector` held.
 * A search field that waits for a pause in the typing may search a part of the
 * word only when that part stood for the whole pause, which a busy machine can
 * make happen between two keys; `searchedTooSoon` names the parts that were
 * searched without that excuse.
 */
export async function watchTyping(page: Page, selector: string): Promise<() => Promise<TypedText[]>> {
  await page.evaluate((sel) => {
    const w = window as unknown as { __typed: TypedText[] };
    w.__typed = [];
    document.querySelector(sel)!.addEventListener("input", (e) => {
      w.__typed.push({ value: (e.target as HTMLInputElement).value, at: performance.now() });
    });
  }, selector);
  return () => page.evaluate(() => (window as unknown as { __typed: TypedText[] }).__typed);
}

export interface TypedText {
  value: string;
  at: number;
}

export function searchedTooSoon(typed: TypedText[], searched: string[], pauseMs: number): string[] {
  return searched.filter((part) => {
    const i = typed.findIndex((t) => t.value === part);
    const next = typed[i + 1];
    return i < 0 || (next !== undefined && next.at - typed[i]!.at < pauseMs - 1);
  });
}
