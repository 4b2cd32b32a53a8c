// The main screens of every role, against a freshly seeded local service,
// checked by an accessibility engine (axe-core) run inside the page: any
// violation of the WCAG 2.1 A and AA rules fails, and so does a part of the
// page outside every landmark, two landmarks of a kind with one name, or a
// screen without a level-one heading. Then a keyboard walk through what the
// engine cannot see: whether the focused menu item shows, and where focus
// goes when a dialog ends.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { exampleAnswer } from "../src/bridge/testing/fixtures";
import type { AppInfo } from "../src/bridge/records";
import { LIVE_PRESENT, STAFF_PASSWORD, useLiveService, type Account } from "./live_service";
import { press } from "./keys";

const live = useLiveService();

const AXE_SOURCE = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");
const WCAG = ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa"];
const STRUCTURE = ["region", "landmark-unique", "page-has-heading-one"];

// Finite movements (entrances, count-ups) finish first: a row caught half
// faded in would be read as text of too little contrast.
async function settle(page: Page) {
  await page.waitForSelector("#splash", { state: "detached" });
  await page.waitForFunction(() =>
    document.getAnimations().every((a) => a.playState !== "running" || a.effect?.getTiming().iterations === Infinity),
  );
}

/** What the engine finds on the page as it stands: "rule: element" lines. */
async function violations(page: Page): Promise<string[]> {
  await settle(page);
  // Evaluated through the browser's own channel, which the page's content policy does not cover.
  if (!(await page.evaluate(() => "axe" in window))) await page.evaluate(AXE_SOURCE);
  return page.evaluate(
    async ({ tags, rules }) => {
      type Result = { violations: { id: string; nodes: { target: string[] }[] }[] };
      const axe = (window as unknown as { axe: { run(context: Document, options: object): Promise<Result> } }).axe;
      const result = await axe.run(document, {
        runOnly: { type: "tag", values: tags },
        rules: Object.fromEntries(rules.map((rule) => [rule, { enabled: true }])),
        resultTypes: ["violations"],
      });
      return result.violations.flatMap((v) => v.nodes.map((n) => `${v.id}: ${n.target.join(" ")}`));
    },
    { tags: WCAG, rules: STRUCTURE },
  );
}

type Screen = [hash: string, ready: string];

async function checkScreens(page: Page, screens: readonly Screen[]): Promise<Record<string, string[]>> {
  const found: Record<string, string[]> = {};
  for (const [hash, ready] of screens) {
    await live.harness.ready(page, hash);
    await page.waitForSelector(ready);
    const list = await violations(page);
    if (list.length > 0) found[hash] = list;
  }
  return found;
}

// Screens whose address depends on what the service seeded.
async function screensOf(who: Account): Promise<Screen[]> {
  switch (who) {
    case "player":
      return [
        ["#/", ".st-hero"],
        ["#/browse", ".st-results .vx-card"],
        ["#/g/paper-comets", ".st-game-head"],
        ["#/library?tab=owned", ".st-library .vx-row"],
        ["#/library?tab=wishlist", ".st-wish"],
        ["#/downloads", ".cl-downloads"],
        ["#/settings", ".vx-lang-select"],
        ["#/notifications", ".vx-notes"],
      ];
    case "creator": {
      const api = await live.apiAs("creator");
      const lantern = (await api.workshop.games()).items.find((g) => g.slug === "lantern-drift")!;
      return [
        ["#/workshop", ".ws-head-actions a.vx-btn-primary"],
        [`#/workshop/${lantern.id}`, ".ws-game-title"],
        [`#/workshop/${lantern.id}?tab=builds`, "[data-table=builds] tbody tr"],
        [`#/workshop/${lantern.id}?tab=campaigns`, ".ws-funnel-table tbody tr"],
        [`#/workshop/${lantern.id}?tab=stats`, ".ws-tiles.is-two .vx-stat"],
        ["#/workshop/profile", "#ws-profile-tagline"],
        ["#/notifications", ".vx-note"],
      ];
    }
    case "curator": {
      const api = await live.apiAs("curator");
      const file = (await api.curation.queue()).items.find((i) => i.game.title === "Glass Harbor")!;
      return [
        ["#/curation", "[data-table=queue] tbody tr"],
        [`#/curation/${file.game.id}`, "[data-table=charter] tbody tr"],
        ["#/curation/decisions", "main h1"],
      ];
    }
    case "admin":
      return [
        ["#/admin", "[data-table=playing-now] tbody tr"],
        ["#/admin/games", "[data-table=games] tbody tr"],
        ["#/admin/players", "[data-table=players] tbody tr"],
        ["#/admin/studios", "[data-table=studios] tbody tr"],
        ["#/admin/publish-requests", "[data-table=publish-requests] tbody tr"],
        ["#/admin/pro-requests", "main h1"],
      ];
  }
}

describe.skipIf(!LIVE_PRESENT)("accessibility of the page against the local service", () => {
  it.each<Account>(["player", "creator", "curator", "admin"])("the main screens as %s", async (who) => {
    // The overview asks for one figure that only the service's owners may read.
    const { page } = await live.openAs(who, "#/", who === "admin" ? { expectedStatuses: [403] } : {});
    const screens = await screensOf(who);
    expect(await checkScreens(page, screens)).toEqual({});
    // The wide tables scroll sideways in a narrow window, where their boxes must take focus.
    await page.setViewportSize({ width: 940, height: 600 });
    expect(await checkScreens(page, screens.filter(([, ready]) => ready.includes("tbody")))).toEqual({});
  });

  it("the sign-in view", async () => {
    const appInfo: AppInfo = {
      ...exampleAnswer<AppInfo>("app_info", "local_update_disabled"),
      api_url: live.service().apiBase,
      web_url: live.service().webBase,
    };
    const { page } = await live.harness.open({ model: { appInfo, metaEnv: "local" } });
    await live.harness.ready(page);
    await page.waitForSelector(".cl-signin");
    expect(await violations(page)).toEqual([]);
  });

  it("the focused item of a More actions menu shows the focus ring", async () => {
    const { page } = await live.openAs("player", "#/library?tab=owned");
    await page.focus(".st-library .vx-menu-button >> nth=0");
    await page.keyboard.press("Enter");
    const ring = () =>
      page.evaluate(() => {
        const item = document.activeElement as HTMLElement;
        const style = getComputedStyle(item);
        return { role: item.getAttribute("role"), outline: `${style.outlineStyle} ${style.outlineWidth}` };
      });
    expect(await ring()).toEqual({ role: "menuitem", outline: "solid 2px" });
    await page.keyboard.press("ArrowDown");
    expect(await ring()).toEqual({ role: "menuitem", outline: "solid 2px" });
  });

  it("a decision dialog gives focus back to its button, or to what holds it when the row is gone", async () => {
    const { page } = await live.openAs("admin", "#/admin/publish-requests", { expectedStatuses: [403, 428] });
    const row = "[data-table=publish-requests] tbody tr:has-text('Moss & Static')";
    await page.waitForSelector(row);
    const focused = () =>
      page.evaluate(() => {
        const el = document.activeElement!;
        if (el === document.body || el.id === "main") return el.id || "body";
        return `${el.tagName.toLowerCase()} ${el.getAttribute("aria-label") ?? el.textContent}`;
      });
    const decide = async (button: string, confirm: string) => {
      await page.focus(`${row} .adm-row-actions button:has-text('${button}')`);
      await page.keyboard.press("Enter");
      await page.click(`dialog[open] ${confirm}`);
      // The first decision asks for the password again; the next ones fall within that confirmation.
      // The dialog stays open until the service answers: then it asks or closes.
      await page.waitForFunction(
        () => document.querySelector("dialog[open] input[type=password]") !== null || document.querySelector("dialog[open]") === null,
      );
      const asked = await page.$("dialog[open] input[type=password]");
      if (asked) {
        await asked.fill(STAFF_PASSWORD);
        await page.click(`dialog[open] ${confirm}`);
      }
      await page.waitForSelector("dialog[open]", { state: "detached" });
      await expect.poll(() => page.locator(row).count()).toBe(0);
    };

    // Ended with Escape and with its Cancel button: back on the button that opened it, and the keyboard goes on from there.
    for (const end of ["Escape", "Cancel"]) {
      await page.focus(`${row} .adm-row-actions button:has-text('Decline')`);
      await page.keyboard.press("Enter");
      await page.waitForSelector("dialog[open] textarea");
      if (end === "Escape") await page.keyboard.press("Escape");
      else await page.click("dialog[open] button:has-text('Cancel')");
      await page.waitForSelector("dialog[open]", { state: "detached" });
      expect(await focused(), end).toBe("button Decline, \u2068Moss & Static\u2069");
    }
    await press(page, "Shift+Tab");
    expect(await focused()).toBe("button Approve, \u2068Moss & Static\u2069");

    // Approved, the only request leaves, and the emptied list with it: focus goes to the main area.
    await decide("Approve", ".vx-btn-primary");
    expect(await focused()).toBe("main");

    // Revoked, its row leaves the approved ones and the others stay: the table's box takes focus.
    await live.harness.ready(page, "#/admin/publish-requests?status=approved");
    await page.waitForSelector(row);
    await decide("Revoke", ".vx-btn-danger");
    expect(await focused()).toBe("div Publish requests");
    await page.keyboard.press("Tab");
    expect(await page.evaluate(() => document.activeElement!.closest("[data-table=publish-requests]") !== null)).toBe(true);
  });
});
