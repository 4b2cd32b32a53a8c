// Where focus goes when the control that held it leaves the page: a row's
// button that takes its row away, a filter button that no longer applies, a
// dialog's button replaced by its outcome, a dialog that opened while nothing
// had focus. Focus never falls to the body, and Tab goes on from where it lands.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { signedIn, view } from "../src/bridge/testing/install_fixtures";
import { gameDetail, manyGames, searchPage, summary, wishlist } from "../src/screens/store/testing/api_fixtures";
import { useHarness } from "./harness";

const harness = useHarness();

/** The focused element as "tag text", its id when it has one, or "body". */
const focused = (page: Page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return "body";
    if (el.id) return `#${el.id}`;
    const row = el.closest("li, .st-wish");
    const where = row ? ` in ${row.querySelector("strong, .vx-row-title")?.textContent}` : "";
    return `${el.tagName.toLowerCase()} ${el.textContent?.trim()}${where}`;
  });

/** Tab moves focus on from where it landed. */
async function tabGoesOn(page: Page) {
  await page.keyboard.press("Tab");
  expect(await focused(page)).not.toBe("body");
}

const note = (n: number) => ({
  id: `6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4${n}`, kind: "publish_access.approved", title: "t", body: "b", action: null,
  data: { studio_name: `Studio ${n}` }, read_at: null, created_at: "2026-12-01T10:00:00Z",
});

describe("focus when the focused control leaves", () => {
  it("a queued download's Cancel hands focus to the next row's Cancel, the last one to the main region", async () => {
    const { page } = await harness.open({
      model: { session: signedIn(), installs: [view("Ash Garden", { status: "queued" }), view("Bell Tower", { status: "queued" })] },
    });
    await harness.ready(page, "#/downloads");
    await page.focus(".cl-item:has-text('Ash Garden') button:text-is('Cancel')");
    await page.keyboard.press("Enter");
    await expect.poll(() => page.locator(".cl-item").count()).toBe(1);
    expect(await focused(page)).toBe("button Cancel in Bell Tower");
    await page.keyboard.press("Enter");
    await page.waitForSelector(".vx-empty");
    expect(await focused(page)).toBe("#main");
    await tabGoesOn(page);
  });

  it("Browse: Search all games for the text moves to the results line, Clear filters to the search field", async () => {
    const { page } = await harness.open({
      model: { session: signedIn() },
      api: {
        "GET /v1/games": (_method, _body, url) => ({
          body: searchPage(url.searchParams.has("genre") ? [] : manyGames(3), url.searchParams.has("genre") ? "q-none" : "q-all"),
        }),
      },
    });
    await harness.ready(page, "#/browse?q=ember&genre=Puzzle");
    const everywhere = ".vx-empty button:has-text('Search all games for')";
    await page.focus(everywhere);
    await page.keyboard.press("Enter");
    await page.waitForSelector(".st-results .vx-card");
    expect(await focused(page)).toBe("#st-results-line");
    await page.focus(".st-results-tools button:text-is('Clear filters')");
    await page.keyboard.press("Enter");
    await expect.poll(() => page.locator(".st-results-tools button:text-is('Clear filters')").count()).toBe(0);
    expect(await focused(page)).toBe("#st-search");
  });

  it("the wishlist's Remove hands focus to the next row's Remove, the last one to the Wishlist tab", async () => {
    const { page } = await harness.open({
      model: { session: signedIn() },
      api: {
        "GET /v1/wishlist": { body: wishlist([summary(5), summary(6)]) },
        [`DELETE /v1/wishlist/${summary(5).id}`]: { status: 204, body: null },
        [`DELETE /v1/wishlist/${summary(6).id}`]: { status: 204, body: null },
      },
    });
    await harness.ready(page, "#/library?tab=wishlist");
    await page.focus(`.st-wish:has-text('${summary(5).title}') button:text-is('Remove')`);
    await page.keyboard.press("Enter");
    await expect.poll(() => page.locator(".st-wish").count()).toBe(1);
    expect(await focused(page)).toBe(`button Remove in ${summary(6).title}`);
    await page.keyboard.press("Enter");
    await page.waitForSelector(".st-library .vx-empty");
    expect(await focused(page)).toBe("#st-library-tab-wishlist");
  });

  it("Mark as read hands focus to the next unread one's, Mark all as read to the list's heading", async () => {
    const { page } = await harness.open({
      model: { session: signedIn() },
      api: {
        "GET /v1/me/notifications": { body: { items: [note(1), note(2), note(3)], unread_count: 3, next_cursor: null } },
        [`POST /v1/me/notifications/${note(1).id}/read`]: { status: 204, body: null },
        "POST /v1/me/notifications/read-all": { status: 204, body: null },
      },
    });
    await harness.ready(page, "#/notifications");
    await page.focus(".vx-note:has-text('Studio 1') button:text-is('Mark as read')");
    await page.keyboard.press("Enter");
    await expect.poll(() => page.locator(".vx-note.is-unread").count()).toBe(2);
    expect(await focused(page)).toBe("button Mark as read in You can now publish games on Velmarix");
    expect(await page.evaluate(() => document.activeElement!.closest(".vx-note")!.textContent)).toContain("Studio 2");
    await page.focus(".vx-notes-head button:text-is('Mark all as read')");
    await page.keyboard.press("Enter");
    await expect.poll(() => page.locator(".vx-note.is-unread").count()).toBe(0);
    expect(await focused(page)).toBe("#vx-notes-title");
    await tabGoesOn(page);
  });
});

describe("focus when a dialog ends without its opener", () => {
  it("the consent question, opened while nothing had focus, leaves focus on the main region", async () => {
    const { page } = await harness.open({ model: { session: signedIn({ consent_asked: false }) } });
    await harness.ready(page);
    await page.waitForSelector("dialog[open] >> text=Before you play");
    await page.click("dialog[open] button:text-is('Share')");
    await expect.poll(() => page.locator("dialog[open]").count()).toBe(0);
    expect(await focused(page)).toBe("#main");
    await tabGoesOn(page);
  });

  it("the report dialog hands focus from Send report to Close, and Close back to its opener", async () => {
    const ember = gameDetail(1);
    const { page } = await harness.open({
      model: { session: signedIn() },
      api: {
        "GET /v1/games/ember-run": { body: ember },
        "POST /v1/reports": { status: 201, body: { id: "5a1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b" } },
      },
    });
    await harness.ready(page, "#/g/ember-run");
    await page.focus(".st-secondary button:text-is('Report this game')");
    await page.keyboard.press("Enter");
    await page.fill("dialog[open] textarea", "A copy of another game.");
    await page.click("dialog[open] button:text-is('Send report')");
    await page.waitForSelector("dialog[open] button:text-is('Close')");
    expect(await focused(page)).toBe("button Close");
    await page.keyboard.press("Enter");
    await expect.poll(() => page.locator("dialog[open]").count()).toBe(0);
    expect(await focused(page)).toBe("button Report this game");
  });
});
