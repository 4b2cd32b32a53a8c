// What a screen reader calls the controls that a screen repeats once per
// item: each names its item, and a count is read apart from its label.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { signedInUser } from "../src/bridge/testing/fake_bridge";
import { signedIn, view } from "../src/bridge/testing/install_fixtures";
import {
  accessPage, accessRow, GAME_ID as ADMIN_GAME_ID, playerPage, playerRow, proPage, proReview, STUDIO_ID as ADMIN_STUDIO_ID,
} from "../src/screens/admin/testing/fixtures";
import { library, libraryEntry, summary, wishlist } from "../src/screens/store/testing/api_fixtures";
import {
  build, buildList, campaign, campaignList, funnel, funnelRow, GAME_ID, gameList, publishAccess, STUDIO_ID, workshopGame,
} from "../src/screens/workshop/testing/fixtures";
import { useHarness } from "./harness";

const harness = useHarness();

// Isolated as the page isolates people's texts inside its own.
const own = (text: string) => `\u2068${text}\u2069`;

const AXE_SOURCE = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

/** Controls whose name does not hold the text they show (a voice command says what it sees). */
async function nameMismatches(page: Page): Promise<string[]> {
  if (!(await page.evaluate(() => "axe" in window))) await page.evaluate(AXE_SOURCE);
  return page.evaluate(async () => {
    type Result = { violations: { id: string; nodes: { target: string[] }[] }[] };
    const axe = (window as unknown as { axe: { run(context: Document, options: object): Promise<Result> } }).axe;
    const result = await axe.run(document, { runOnly: { type: "rule", values: ["label-content-name-mismatch"] }, resultTypes: ["violations"] });
    return result.violations.flatMap((v) => v.nodes.map((n) => n.target.join(" ")));
  });
}

/** How many controls of the role carry exactly this accessible name. */
const named = (page: Page, role: "button" | "tab" | "link", name: string) => page.getByRole(role, { name, exact: true }).count();

describe("names of repeated controls", () => {
  it("the Library's tabs, a paused game's Resume and the wishlist's Remove", async () => {
    const paused = summary(1);
    const { page } = await harness.open({
      model: {
        session: signedIn(),
        installs: [view(paused.title, { status: "paused", progress: 0.3 }, { game_id: paused.id, slug: paused.slug })],
      },
      api: {
        "GET /v1/library": { body: library([libraryEntry(paused, "2026-11-01T10:00:00Z", 0, null), libraryEntry(summary(2), "2026-11-02T10:00:00Z", 0, null)]) },
        "GET /v1/wishlist": { body: wishlist([summary(5), summary(6)]) },
      },
    });
    await harness.ready(page, "#/library");
    await page.waitForSelector(".st-library .vx-row");
    for (const tab of ["Installed, 1", "Owned, 2", "Wishlist, 2"]) expect(await named(page, "tab", tab), tab).toBe(1);
    expect(await nameMismatches(page)).toEqual([]);
    expect(await named(page, "button", `Resume, ${own(paused.title)}`)).toBe(1);
    await page.click("[role=tab]:has-text('Wishlist')");
    await page.waitForSelector(".st-wish");
    for (const wish of [summary(5), summary(6)]) {
      expect(await named(page, "button", `Remove, ${own(wish.title)}`), wish.title).toBe(1);
    }
    expect(await nameMismatches(page)).toEqual([]);
  });

  it("a notification's Mark as read", async () => {
    const note = (id: string, kind: string) => ({
      id, kind, title: "t", body: "b", action: null, data: { studio_name: "Forge Folk" }, read_at: null, created_at: "2026-12-01T10:00:00Z",
    });
    const { page } = await harness.open({
      model: { session: signedIn() },
      api: {
        "GET /v1/me/notifications": {
          body: {
            items: [note("6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b", "publish_access.approved"), note("6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4c", "publish_access.revoked")],
            unread_count: 2,
            next_cursor: null,
          },
        },
      },
    });
    await harness.ready(page, "#/notifications");
    await page.waitForSelector(".vx-note");
    const titles = await page.locator(".vx-note-title").allTextContents();
    expect(new Set(titles).size).toBe(2);
    for (const title of titles) expect(await named(page, "button", `Mark as read, ${own(title)}`), title).toBe(1);
  });

  it("the workshop's Refresh buttons say what they refresh", async () => {
    const game = workshopGame({ status: "draft" });
    const { page } = await harness.open({
      model: {
        session: signedIn({ user: { ...signedInUser()!, studios: [{ id: STUDIO_ID, name: "Forge Folk", role: "owner", publish_access: "requested" }] } }),
      },
      api: {
        "GET /v1/workshop/games": { body: gameList([game]) },
        [`GET /v1/studios/${STUDIO_ID}/publish-access`]: { body: publishAccess("requested") },
        [`GET /v1/workshop/games/${GAME_ID}`]: { body: game },
        [`GET /v1/workshop/games/${GAME_ID}/builds`]: { body: buildList([build()]) },
        [`GET /v1/workshop/games/${GAME_ID}/campaigns`]: { body: campaignList([campaign("Winter launch", 1)]) },
        [`GET /v1/workshop/games/${GAME_ID}/funnel`]: { body: funnel([funnelRow()]) },
      },
    });
    await harness.ready(page, "#/workshop");
    await page.waitForSelector(".ws-access");
    expect(await named(page, "button", "Refresh, My games")).toBe(1);
    expect(await named(page, "button", `Refresh, Publishing games · ${own("Forge Folk")}`)).toBe(1);
    await harness.ready(page, `#/workshop/${GAME_ID}?tab=builds`);
    await page.waitForSelector("[data-table=builds] tbody tr");
    expect(await named(page, "button", "Refresh, Builds")).toBe(1);
    await harness.ready(page, `#/workshop/${GAME_ID}?tab=campaigns`);
    await page.waitForSelector(".ws-funnel");
    expect(await named(page, "button", "Refresh, Funnel by link")).toBe(1);
  });

  it("the administration's request decisions name their studio or organisation; a sort link's name leaves out its arrow", async () => {
    const { page } = await harness.open({
      model: { session: signedIn({ user: { ...signedInUser()!, roles: ["player", "admin"] } }) },
      api: {
        "GET /v1/admin/publish-access": { body: accessPage([accessRow("Pixel", "requested"), accessRow("Quiet", "requested", { studio: { ...accessRow("Quiet", "requested").studio, id: ADMIN_GAME_ID } })], null) },
        "GET /v1/admin/pro-access-requests": { body: proPage([proReview("Old Fund", "received"), proReview("New Fund", "received", { id: ADMIN_STUDIO_ID })], null) },
        "GET /v1/admin/players": { body: playerPage([playerRow("Ada")], null) },
      },
    });
    await harness.ready(page, "#/admin/publish-requests");
    await page.waitForSelector("[data-table=publish-requests] tbody tr");
    for (const studio of ["Pixel", "Quiet"]) {
      for (const action of ["Approve", "Decline"]) expect(await named(page, "button", `${action}, ${own(studio)}`), `${action} ${studio}`).toBe(1);
    }
    expect(await nameMismatches(page)).toEqual([]);
    await harness.ready(page, "#/admin/pro-requests?status=received");
    await page.waitForSelector("[data-table=pro-requests] tbody tr");
    for (const organisation of ["Old Fund", "New Fund"]) {
      for (const action of ["Approve", "Reject"]) expect(await named(page, "button", `${action}, ${own(organisation)}`), `${action} ${organisation}`).toBe(1);
    }
    expect(await nameMismatches(page)).toEqual([]);
    await harness.ready(page, "#/admin/players?sort=owned&order=desc");
    await page.waitForSelector("[data-table=players] tbody tr");
    expect(await named(page, "link", "Games owned, sorted descending")).toBe(1);
    expect(await page.getByRole("link", { name: /[↑↓]/ }).count()).toBe(0);
    expect(await nameMismatches(page)).toEqual([]);
  });
});
