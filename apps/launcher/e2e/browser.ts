// Headless Chromium from the system, driven by playwright-core. Every page
// records console errors, uncaught exceptions and content security policy
// violations; `expectClean` fails a test that produced any of them.
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";

const CHROMIUM_ARGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

// The bound on any one wait of a page: as long as an expect.poll's.
export const PAGE_WAIT_MS = 180_000;

export interface BrowserSession {
  context: BrowserContext;
  page: Page;
  problems: string[];
  close(): Promise<void>;
}

export interface SessionOptions {
  reducedMotion?: "reduce" | "no-preference";
  locale?: string;
  viewport?: { width: number; height: number };
  initScripts?: string[];
}

// Collected in the page so that violations reported before any listener of
// the test attached (during the document's own load) are kept too.
const VIOLATION_PROBE = `
  window.__cspViolations = [];
  document.addEventListener("securitypolicyviolation", (e) => {
    window.__cspViolations.push(e.violatedDirective + " " + e.blockedURI);
  });
`;

// One browser per test file; playwright starts it on a fresh temporary
// profile (user-data-dir) that it deletes on close. Nothing is downloaded.
export function launchBrowser(): Promise<Browser> {
  return chromium.launch({
    executablePath: process.env.VELMARIX_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: CHROMIUM_ARGS,
  });
}

// Each test gets its own context: its own storage, preferences and scripts.
// Given a browser, the context lives in it; without one, the session starts
// a browser of its own and closes it with the session.
export async function openSession(browser?: Browser, options?: SessionOptions): Promise<BrowserSession>;
export async function openSession(options?: SessionOptions): Promise<BrowserSession>;
export async function openSession(
  first?: Browser | SessionOptions,
  second: SessionOptions = {},
): Promise<BrowserSession> {
  const given = first && "newContext" in first ? (first as Browser) : undefined;
  const options = given ? second : ((first as SessionOptions | undefined) ?? {});
  const browser = given ?? (await launchBrowser());
  const context = await browser.newContext({
    reducedMotion: options.reducedMotion ?? "no-preference",
    locale: options.locale ?? "en-US",
    viewport: options.viewport ?? { width: 1180, height: 760 },
  });
  // Playwright's own waits (a selector, a click's target, a navigation) end
  // only a page that hangs, as a poll does (vitest.e2e.config.ts): on a busy
  // machine with two cores a render can take far longer than its 30 s.
  context.setDefaultTimeout(PAGE_WAIT_MS);
  await context.addInitScript(VIOLATION_PROBE);
  for (const script of options.initScripts ?? []) await context.addInitScript(script);
  const page = await context.newPage();
  const problems: string[] = [];
  page.on("console", (msg) => {
    if (msg.type() === "error") problems.push(`console: ${msg.text()}`);
  });
  page.on("pageerror", (err) => problems.push(`page error: ${err.message}`));
  return {
    context,
    page,
    problems,
    async close() {
      await context.close();
      if (!given) await browser.close();
    },
  };
}

export async function collectProblems(session: BrowserSession): Promise<string[]> {
  const violations = await session.page
    .evaluate(() => (window as unknown as { __cspViolations?: string[] }).__cspViolations ?? [])
    .catch(() => [] as string[]);
  return [...session.problems, ...violations.map((v) => `csp: ${v}`)];
}
