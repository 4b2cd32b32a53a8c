// The component kit in headless Chromium, on the test-only gallery page.
import { fileURLToPath } from "node:url";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { serveAssets, type RunningServer } from "./serve_assets";
import { collectProblems, launchBrowser, openSession, type BrowserSession, type SessionOptions } from "./browser";

const gallery = fileURLToPath(new URL("../dist-gallery", import.meta.url));
// Either may be missing when the other failed to start (no asset server built).
let server: RunningServer | undefined;
let browser: Browser | undefined;
let session: BrowserSession | undefined;

beforeAll(async () => {
  [server, browser] = await Promise.all([serveAssets({ root: gallery }), launchBrowser()]);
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

async function open(options: SessionOptions = {}): Promise<Page> {
  session = await openSession(browser!, options);
  await session.page.goto(server!.url + "/");
  await session.page.waitForSelector("main");
  return session.page;
}

const focusedId = (page: Page) => page.evaluate(() => document.activeElement?.id ?? "");
const focusedText = (page: Page) => page.evaluate(() => document.activeElement?.textContent ?? "");

describe("tabs", () => {
  it("move with the arrows, wrap around and keep only the selected tab in the tab order", async () => {
    const page = await open();
    await page.click("#demo-tab-one");
    const steps: [string, string][] = [
      ["ArrowLeft", "demo-tab-three"],
      ["ArrowRight", "demo-tab-one"],
      ["ArrowRight", "demo-tab-two"],
      ["End", "demo-tab-three"],
      ["ArrowRight", "demo-tab-one"],
      ["Home", "demo-tab-one"],
    ];
    for (const [key, expected] of steps) {
      await page.keyboard.press(key);
      expect(await focusedId(page), key).toBe(expected);
      expect(await page.getAttribute(`#${expected}`, "aria-selected")).toBe("true");
    }
    await page.keyboard.press("ArrowLeft");
    expect(await page.$$eval('[role="tab"]', (tabs) => tabs.map((t) => t.getAttribute("tabindex")))).toEqual(["-1", "-1", "0"]);
    expect(await page.isVisible("#demo-panel-three")).toBe(true);
    expect(await page.$eval("#demo-panel-one", (p) => (p as HTMLElement).hidden && p.childElementCount === 0)).toBe(true);
    expect(await page.getAttribute("#demo-panel-three", "aria-labelledby")).toBe("demo-tab-three");
  });
});

describe("menu", () => {
  it("focuses the first enabled item when opened with the mouse and wraps with the arrows", async () => {
    const page = await open();
    const button = page.getByRole("button", { name: "More actions" });
    await button.click();
    expect(await button.getAttribute("aria-expanded")).toBe("true");
    expect(await focusedText(page)).toBe("Open folder");
    await page.keyboard.press("ArrowUp");
    expect(await focusedText(page)).toBe("Uninstall");
    await page.keyboard.press("ArrowDown");
    expect(await focusedText(page)).toBe("Open folder");
    await page.keyboard.press("End");
    expect(await focusedText(page)).toBe("Uninstall");
    await page.keyboard.press("Home");
    expect(await focusedText(page)).toBe("Open folder");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Enter");
    expect(await page.textContent('[data-testid="menu-chosen"]')).toBe("verify");
    expect(await button.getAttribute("aria-expanded")).toBe("false");
  });

  it("closes on Escape with focus back on its button, and on a press outside", async () => {
    const page = await open();
    const button = page.getByRole("button", { name: "More actions" });
    await button.click();
    await page.keyboard.press("Escape");
    expect(await page.isVisible('[role="menu"]')).toBe(false);
    expect(await page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe("More actions");
    await button.click();
    await page.mouse.click(5, 400);
    expect(await page.isVisible('[role="menu"]')).toBe(false);
    expect(await page.textContent('[data-testid="menu-chosen"]')).toBe("none");
  });
});

describe("dialog", () => {
  it("ignores Escape and backdrop clicks while busy, and closes on them otherwise", async () => {
    const page = await open();
    await page.getByRole("button", { name: "Open dialog" }).click();
    const dialog = page.getByRole("dialog", { name: "Uninstall Ember Run?" });
    await dialog.waitFor();
    await page.getByLabel("Working").check();
    await page.keyboard.press("Escape");
    await page.keyboard.press("Escape");
    await page.mouse.click(8, 8);
    expect(await dialog.isVisible()).toBe(true);
    expect(await page.textContent('[data-testid="dialog-closes"]')).toBe("0");
    // The busy action ignores its own clicks too.
    const action = dialog.getByRole("button", { name: "Uninstall" });
    expect(await action.getAttribute("aria-disabled")).toBe("true");
    await action.click({ force: true });
    expect(await dialog.isVisible()).toBe(true);

    await page.getByLabel("Working").uncheck();
    await page.mouse.click(8, 8);
    await dialog.waitFor({ state: "hidden" });
    expect(await page.textContent('[data-testid="dialog-closes"]')).toBe("1");

    await page.getByRole("button", { name: "Open dialog" }).click();
    await dialog.waitFor();
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "hidden" });
    expect(await page.textContent('[data-testid="dialog-closes"]')).toBe("2");
  });
});

describe("progress bar", () => {
  it("clamps, rounds to done and shows an indeterminate bar for a value that is not a number", async () => {
    const page = await open();
    const read = (name: string) =>
      page.$eval(`[data-testid="progress-${name}"] [role="progressbar"]`, (el) => ({
        now: el.getAttribute("aria-valuenow"),
        done: el.classList.contains("is-done"),
        busy: el.classList.contains("is-busy"),
        fill: getComputedStyle(el.firstElementChild!).backgroundImage,
      }));
    expect(await read("below")).toMatchObject({ now: "0", done: false, busy: false });
    expect(await read("partial")).toMatchObject({ now: "40", done: false });
    const nearly = await read("nearly");
    expect(nearly).toMatchObject({ now: "100", done: true });
    expect(nearly.fill).toContain("linear-gradient");
    expect(await read("above")).toMatchObject({ now: "100", done: true });
    expect(await read("unknown")).toMatchObject({ now: null, busy: true, done: false });
  });

  it("holds the indeterminate bar still with reduced motion, striped so it does not read as finished", async () => {
    const page = await open({ reducedMotion: "reduce" });
    const fill = await page.$eval('[data-testid="progress-unknown"] .vx-progress-fill', (el) => {
      const style = getComputedStyle(el);
      return { animation: style.animationName, image: style.backgroundImage, colour: style.backgroundColor, width: (el as HTMLElement).offsetWidth, track: el.parentElement!.offsetWidth };
    });
    expect(fill.animation).toBe("none");
    expect(fill.width).toBe(fill.track);
    // Stripes over the track, not a solid fill of the action colour.
    expect(fill.image).toContain("repeating-linear-gradient");
    expect(fill.colour).toBe("rgba(0, 0, 0, 0)");
    const spinner = await page.$eval('[data-testid="busy-button"] .vx-spinner', (el) => getComputedStyle(el).animationDuration);
    expect(spinner).toBe("2.4s");
  });
});

describe("charts", () => {
  it("draws all-zero days as stubs without a peak or an average line", async () => {
    const page = await open();
    const zero = page.getByTestId("daily-zero");
    const cols = await zero.locator(".vx-daily-col").evaluateAll((els) => els.map((e) => [e.classList.contains("is-zero"), e.classList.contains("is-peak"), (e as HTMLElement).offsetHeight]));
    expect(cols).toHaveLength(7);
    expect(cols.every(([z, p, h]) => z === true && p === false && h === 2)).toBe(true);
    expect(await zero.locator(".vx-daily-average").count()).toBe(0);
    expect(await zero.textContent()).not.toContain("Peak");
    expect(await zero.textContent()).toContain("Daily average");
    expect(await page.getByTestId("daily-none").textContent()).toBe("No data for this period.");
    expect(await page.getByTestId("share-zero").textContent()).toBe("–");
    const spark = await page.$eval('[data-testid="spark-zero"] .vx-spark-dot', (el) => (el as HTMLElement).style.top);
    expect(spark).toBe("100%");
  });

  it("marks the first peak and reads days with the keyboard", async () => {
    const page = await open();
    const some = page.getByTestId("daily-some");
    expect(await some.locator(".vx-daily-col.is-peak").count()).toBe(1);
    expect(await some.locator(".vx-daily-col").nth(2).getAttribute("class")).toContain("is-peak");
    expect(await some.textContent()).toContain("7 on Dec 3, 2026");
    const plot = some.locator(".vx-daily-plot");
    await plot.focus();
    await page.keyboard.press("ArrowLeft");
    expect(await some.locator(".vx-daily-readout").textContent()).toBe("Dec 5, 2026 2 players");
    await page.keyboard.press("Home");
    expect(await some.locator(".vx-daily-readout").textContent()).toBe("Dec 1, 2026 3 players");
    expect(await some.locator(".vx-daily-col.is-dimmed").count()).toBe(4);
    await page.keyboard.press("Tab");
    expect(await some.locator(".vx-daily-readout").textContent()).toContain("Point at a day");
  });

  it("shows no share after a step of zero", async () => {
    const page = await open();
    const shares = await page.getByTestId("funnel").locator(".vx-funnel-step").evaluateAll((steps) =>
      steps.map((s) => s.querySelector(".vx-funnel-share")?.textContent ?? null),
    );
    expect(shares).toEqual([null, "0% of the step before", null, null]);
    expect(await page.getByTestId("funnel").locator(".vx-funnel-value").last().textContent()).toBe("—");
  });
});

describe("relative time", () => {
  it("picks the unit by distance and says now under a minute", async () => {
    const page = await open();
    const first = (s: string) => page.$eval(`[data-testid="time-${s}"] time`, (t) => t.firstElementChild?.textContent ?? t.textContent);
    expect(await first("59")).toBe("now");
    expect(await first("60")).toBe("1 minute ago");
    expect(await first("3599")).toBe("59 minutes ago");
    expect(await first("3600")).toBe("1 hour ago");
    expect(await first("86400")).toBe("yesterday");
    expect(await first("691200")).toBe("last week");
    expect(await first("3456000")).toBe("last month");
    expect(await page.$eval('[data-testid="time-60"] .vx-time-exact', (e) => e.textContent)).toMatch(/\d{4}/);
    expect(await page.textContent('[data-testid="time-invalid"]')).toBe("sometime soon");
  });

  it("speaks the interface language", async () => {
    session = await openSession(browser!);
    await session.page.goto(server!.url + "/?locale=fr");
    await session.page.waitForSelector("main");
    expect(await session.page.$eval('[data-testid="time-86400"] time span', (e) => e.textContent)).toBe("hier");
  });
});

describe("service text", () => {
  it("is shown literally, never as markup", async () => {
    const page = await open();
    const literal = `<img src=x onerror="document.body.dataset.injected='yes'"><b>Bold</b> & "quoted"`;
    for (const id of ["markup-notice", "markup-row", "markup-card", "markup-field", "notes"]) {
      const box = page.getByTestId(id);
      expect(await box.locator("img[src='x'], b").count(), id).toBe(0);
      expect(await box.textContent(), id).toContain(literal);
    }
    expect(await page.getByTestId("markup-field").locator("input").inputValue()).toBe(literal);
    expect(await page.evaluate(() => document.body.dataset.injected ?? "")).toBe("");
  });
});
