// The main path of each screen group in the browser against a freshly seeded
// local service instead of fixtures: the store as a player, the account and
// notifications, the workshop as a creator, curation as a curator and the
// administration as an admin. What the page shows comes from the service, and
// what it does is checked again through the service's own answers.
import { randomUUID } from "node:crypto";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { emptyBuildManifest } from "../src/api/testing/empty_build";
import { LIVE_PRESENT, STAFF_PASSWORD, useLiveService } from "./live_service";

const live = useLiveService();

const hash = (page: Page) => page.evaluate(() => location.hash);

describe.skipIf(!LIVE_PRESENT)("the page against the local service", () => {
  it("store: showcase, browse, a game page, the wishlist, a simulated purchase and the library", async () => {
    const { page } = await live.openAs("player", "#/");
    await page.waitForSelector(".st-hero");
    // Browse finds a seeded game by its studio's name and opens its page.
    await live.harness.ready(page, "#/browse");
    await page.waitForSelector(".st-results .vx-card");
    await page.fill("#st-search", "tin lantern");
    await expect.poll(() => page.locator(".st-results a.vx-card").allTextContents()).toEqual([expect.stringContaining("Paper Comets")]);
    await page.click(".st-results a.vx-card:has-text('Paper Comets')");
    await page.waitForSelector(".st-game-head:has-text('Paper Comets')");
    expect(await hash(page)).toBe("#/g/paper-comets");

    // The wishlist: Paper Comets leaves it from the game page, and comes back.
    const api = await live.apiAs("player");
    const wished = async () => (await api.wishlist.list()).items.map((g) => g.slug).sort();
    expect(await wished()).toEqual(["copper-tides", "paper-comets"]);
    await page.click(".st-secondary button:has-text('wishlist')");
    await expect.poll(wished).toEqual(["copper-tides"]);
    await page.click(".st-secondary button:has-text('Add to wishlist')");
    await expect.poll(wished).toEqual(["copper-tides", "paper-comets"]);
    await live.harness.ready(page, "#/library?tab=wishlist");
    await expect.poll(() => page.locator(".st-wish").count()).toBe(2);

    // A paid game bought with the simulated payment is in the library.
    await live.harness.ready(page, "#/g/copper-tides");
    await page.waitForSelector(".st-game-head:has-text('Copper Tides')");
    await page.click(".st-acquire button:has-text('Buy')");
    await page.waitForSelector("dialog[open] >> text=Test mode. No payment is taken.");
    await page.click("dialog[open] button:has-text('Confirm')");
    await expect.poll(() => page.locator("dialog[open]").count()).toBe(0);
    expect(await page.textContent(".st-owned")).toBe("In your library");
    const purchases = (await api.account.purchases()).items.map((p) => [p.game?.slug, p.status, p.provider]);
    expect(purchases).toContainEqual(["copper-tides", "paid", "simulated"]);
    await live.harness.ready(page, "#/library?tab=owned");
    await page.waitForSelector(".st-library .vx-row");
    expect(await page.locator(".vx-row-title").allTextContents()).toEqual(expect.arrayContaining(["Copper Tides", "Lantern Drift", "Ash Garden"]));
  });

  it("account and notifications: read one, read all, and the language kept by the service", async () => {
    const { page } = await live.openAs("creator", "#/notifications");
    await page.waitForSelector(".vx-note");
    const api = await live.apiAs("creator");
    const before = await api.me.notifications();
    expect(before.unread_count).toBeGreaterThan(0);
    await page.click(".vx-note.is-unread button:has-text('Mark as read') >> nth=0");
    await expect.poll(async () => (await api.me.notifications()).unread_count).toBe(before.unread_count - 1);
    if (before.unread_count > 1) {
      await page.click(".vx-notes-head button");
      await expect.poll(async () => (await api.me.notifications()).unread_count).toBe(0);
    }
    await expect.poll(() => page.locator(".vx-note.is-unread").count()).toBe(0);

    await live.harness.ready(page, "#/settings");
    await page.selectOption(".vx-lang-select", "de");
    await expect.poll(async () => (await api.me.get()).locale).toBe("de");
    // Back to English, which the later tests of this account read.
    await page.selectOption(".vx-lang-select", "en");
    await expect.poll(async () => (await api.me.get()).locale).toBe("en");
  });

  it("workshop: a new game with its page, cover, Recipe and charter, a build, the submission, the studio page and a campaign", async () => {
    const { page } = await live.openAs("creator", "#/workshop");
    await page.waitForSelector(".ws-head-actions a.vx-btn-primary");
    await page.click(".ws-head-actions a.vx-btn-primary");
    await page.waitForSelector("#ws-title");
    await page.fill("#ws-title", "Moth Orchard");
    await page.fill("#ws-short", "Tend an orchard of moths.");
    await page.fill("#ws-genre", "Casual");
    await page.fill("#ws-session", "20");
    await page.fill("#ws-price", "4,50");
    await page.click("button[type=submit]");
    await page.waitForSelector(".ws-game-title");
    const id = /^#\/workshop\/([0-9a-f-]{36})/.exec(await hash(page))![1]!;
    const api = await live.apiAs("creator");
    expect(await api.workshop.game(id)).toMatchObject({ title: "Moth Orchard", price_cents: 450, status: "draft" });

    // Page: the long description, and a cover and a screenshot sent to the service's storage.
    await page.fill("#ws-about", "Moths, lanterns and a long night.");
    await page.click("form:has(#ws-about) button[type=submit]");
    await expect.poll(async () => (await api.workshop.game(id)).about).toBe("Moths, lanterns and a long night.");
    // The storage's answers come late, as on a busy machine: the picture is
    // shown once the upload is done and the game read again, however long
    // that takes.
    await page.route(/\/storage\/media\//, async (route) => {
      const response = await route.fetch();
      await new Promise((resolve) => setTimeout(resolve, 1500));
      await route.fulfill({ response });
    });
    const png = Buffer.from("89504e470d0a1a0a0000000d49484452", "hex");
    for (const [button, count] of [["Add a cover", 1], ["Add a screenshot", 2]] as const) {
      const chooser = page.waitForEvent("filechooser");
      await page.click(`button:has-text('${button}')`);
      await (await chooser).setFiles({ name: "picture.png", mimeType: "image/png", buffer: png });
      await expect.poll(() => page.locator(".ws-media-grid img").count()).toBe(count);
    }
    expect((await api.workshop.game(id)).media.map((m) => m.kind).sort()).toEqual(["cover", "screenshot"]);

    // Recipe: one row per part the page asks for.
    await page.click(`a[href='#/workshop/${id}?tab=recipe']`);
    await page.waitForSelector(".ws-recipe-row");
    const rows = page.locator(".ws-recipe-row");
    for (let i = 0; i < (await rows.count()); i++) {
      await rows.nth(i).locator("[id$=-human]").fill(`Made by hand, part ${i + 1}.`);
    }
    await page.click("form:has(.ws-recipe-row) button[type=submit]");
    await page.waitForSelector(".ws-saved");
    expect((await api.workshop.game(id)).checklist.recipe).toBe(true);

    // Charter: every commitment ticked and signed.
    await page.click(`a[href='#/workshop/${id}?tab=charter']`);
    await page.waitForSelector(".ws-commitments input[type=checkbox]");
    for (const box of await page.$$(".ws-commitments input[type=checkbox]")) await box.check();
    await page.click("form:has(.ws-commitments) button[type=submit]");
    await expect.poll(async () => (await api.workshop.game(id)).checklist.charter).toBe(true);

    // A build as the publishing pipeline leaves it, pushed from elsewhere:
    // the Builds tab's refresh lists it and completes the checklist.
    await page.click(`a[href='#/workshop/${id}?tab=builds']`);
    await page.waitForSelector(".ws-actions button:has-text('Refresh')");
    await publishBuild(api, id, "0.3.0");
    await page.click(".ws-actions button:has-text('Refresh')");
    await page.waitForSelector("main >> text=0.3.0");
    await page.waitForSelector(".ws-submit button:not([disabled])");

    // The checklist is complete: the submission goes to curation.
    await page.click(".ws-submit button");
    await page.click("dialog[open] .vx-btn-primary");
    await expect.poll(async () => (await api.workshop.game(id)).status).toBe("submitted");
    const curator = await live.apiAs("curator");
    expect((await curator.curation.queue()).items.map((i) => i.game.id)).toContain(id);

    // The studio's public page.
    await live.harness.ready(page, "#/workshop/profile");
    await page.waitForSelector("#ws-profile-tagline");
    await page.fill("#ws-profile-tagline", "Small games, lit by lanterns.");
    await page.click("form:has(#ws-profile-tagline) button[type=submit]");
    const studio = (await api.me.get()).studios.find((s) => s.role === "owner")!;
    await expect.poll(async () => (await api.studios.profile(studio.id)).tagline).toBe("Small games, lit by lanterns.");

    // A campaign for a released game, with a link.
    const lantern = (await api.workshop.games()).items.find((g) => g.slug === "lantern-drift")!;
    await live.harness.ready(page, `#/workshop/${lantern.id}?tab=campaigns`);
    await page.waitForSelector("#ws-campaign-name");
    await page.fill("#ws-campaign-name", "Spring letter");
    await page.click("form[aria-labelledby=ws-new-campaign] button[type=submit]");
    await page.waitForSelector(".ws-campaign h2:has-text('Spring letter')");
    const campaign = page.locator(".ws-campaign:has(h2:has-text('Spring letter'))");
    await campaign.locator("[id$=-label]").fill("March issue");
    await campaign.locator("button[type=submit]").click();
    await expect.poll(() => campaign.locator(".ws-links li").count()).toBe(1);
    const stored = (await api.workshop.campaigns(lantern.id)).items.find((c) => c.name === "Spring letter");
    expect(stored?.links.map((l) => l.label)).toEqual(["March issue"]);
  });

  it("curation: the queue, a review, an accepted decision with a scheduled release, the release and the log", async () => {
    const { page } = await live.openAs("curator", "#/curation");
    await page.waitForSelector("[data-table=queue] tbody tr");
    await page.click("[data-table=queue] a:has-text('Glass Harbor')");
    await page.waitForSelector(".cu-aside form");
    const id = /^#\/curation\/([0-9a-f-]{36})$/.exec(await hash(page))![1]!;
    const api = await live.apiAs("curator");
    expect((await api.curation.file(id)).game.status).toBe("in_review");

    await page.click("input[value=accepted]");
    await page.click("input[value=schedule]");
    await page.fill("#cu-reason", "A clear Recipe and a finished game.");
    const later = new Date(Date.now() + 3 * 86_400_000);
    const local = new Date(later.getTime() - later.getTimezoneOffset() * 60_000).toISOString().slice(0, 11) + "10:00";
    await page.fill("#cu-release-at", local);
    await page.click(".cu-aside button[type=submit]");
    await page.click("dialog[open] .vx-btn-primary");
    await page.waitForSelector(".cu-aside .vx-stamp");
    const decided = await api.curation.file(id);
    expect(decided.game.status).toBe("accepted");
    expect(decided.decisions[0]).toMatchObject({ outcome: "accepted", reason: "A clear Recipe and a finished game." });

    // Released at once instead of on its day: the store shows it.
    await page.click(".cu-aside button:has-text('Release now')");
    await page.click("dialog[open] .vx-btn-primary");
    await expect.poll(async () => (await api.curation.file(id)).game.status).toBe("released");
    const player = await live.apiAs("player");
    expect((await player.store.game("glass-harbor")).title).toBe("Glass Harbor");

    await live.harness.ready(page, "#/curation/decisions");
    await page.waitForSelector("[data-table=decisions] tbody tr");
    expect(await page.textContent("[data-table=decisions] tbody tr:first-child")).toContain("Glass Harbor");
  });

  it("administration: the overview with playing now, the look-ups, and a publish request approved after a step-up", async () => {
    const { page } = await live.openAs("admin", "#/admin", { expectedStatuses: [403] });
    await page.waitForSelector("[data-table=playing-now] tbody tr");
    expect(await page.textContent("[data-table=playing-now] tbody")).toContain("Copper Tides");

    for (const [list, row, detail] of [
      ["#/admin/games", "Lantern Drift", "[data-table=channels] tbody tr"],
      ["#/admin/players", "Pat Player", "[data-table=sessions] tbody tr"],
      ["#/admin/studios", "Emberlight Games", "[data-table=campaigns] tbody tr"],
    ] as const) {
      await live.harness.ready(page, list);
      await page.click(`main tbody a:has-text('${row}')`);
      await page.waitForSelector(detail);
      expect(await page.textContent("main h1"), list).toContain(row);
    }

    await live.harness.ready(page, "#/admin/publish-requests");
    await page.waitForSelector("[data-table=publish-requests] tbody tr:has-text('Moss & Static')");
    await page.click("[data-table=publish-requests] tbody tr:has-text('Moss & Static') .adm-row-actions .vx-btn-primary");
    await page.waitForSelector("dialog[open]");
    await page.click("dialog[open] .vx-btn-primary");
    await page.waitForSelector("dialog[open] input[type=password]");
    await page.fill("dialog[open] input[type=password]", STAFF_PASSWORD);
    await page.click("dialog[open] .vx-btn-primary");
    await page.waitForSelector("dialog[open]", { state: "detached" });
    await expect.poll(() => page.locator("[data-table=publish-requests] tbody tr:has-text('Moss & Static')").count()).toBe(0);
    const api = await live.apiAs("admin");
    const approved = await api.admin.publishAccessRequests({ status: "approved" });
    expect(approved.items.map((r) => r.studio.name)).toContain("Moss & Static");
  });
});

// A stable build of one empty start script, declared, finalised and promoted
// as the client's publishing pipeline does it.
async function publishBuild(api: Awaited<ReturnType<typeof live.apiAs>>, gameId: string, version: string) {
  const buildId = randomUUID();
  const createdAt = new Date().toISOString().replace(/\.\d+Z$/, "Z");
  const manifest = emptyBuildManifest({ gameId, buildId, version, createdAt });
  const charter = await api.store.charter();
  await api.publish.declareBuild(gameId, {
    channel: "stable",
    manifest,
    charter: { version: charter.version, commitments: charter.commitments.map(() => true as const) },
    tool: { name: "browser-test", version: "1", os: "linux" },
  });
  await api.publish.finalize(buildId);
  await api.publish.promote(buildId, "stable");
}
