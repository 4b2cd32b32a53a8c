// The curation pages in the browser: the queue, the decision log and a game's
// file with a decision taken to the end, over validated fixtures, in English
// and German, at both window sizes, and a failed load with its retry.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { signedIn } from "../src/bridge/testing/install_fixtures";
import { signedInUser } from "../src/bridge/testing/fake_bridge";
import {
  curationFile, decision, decisionPage, GAME_ID, gameState, OTHER_GAME_ID, queue, queueItem,
} from "../src/screens/curation/testing/fixtures";
import type { ApiTable } from "./fake_api";
import { screenshot, useHarness } from "./harness";

const harness = useHarness();
const FILE = `/v1/curation/games/${GAME_ID}`;

async function openCuration(api: ApiTable, locale = "en") {
  const session = await harness.open({
    storage: { "velmarix.locale": locale },
    model: { session: signedIn({ user: { ...signedInUser()!, roles: ["player", "curator"] } }) },
    api,
  });
  // The failures under test are logged by the web view; they are not faults of the page.
  const problems = session.problems;
  const push = problems.push.bind(problems);
  problems.push = (...items: string[]) =>
    push(...items.filter((p) => !/^console: Failed to load resource: the server responded with a status of (500|503)/.test(p)));
  return session;
}

async function noOverflow(page: Page): Promise<number[]> {
  return page.evaluate(() => {
    const main = document.getElementById("main")!;
    return [document.documentElement.scrollWidth - window.innerWidth, main.scrollWidth - main.clientWidth];
  });
}

const long = "Ein sehr langer Titel eines Spiels, das geprüft wird";
const API: ApiTable = {
  "GET /v1/curation/queue": { body: queue([queueItem("Ember Run", 3, "in_review"), queueItem(long, 1, "submitted", OTHER_GAME_ID)]) },
  "GET /v1/curation/decisions": { body: decisionPage([decision(1, "accepted", 7), decision(2, "changes_requested")], "next") },
  [`POST ${FILE}/review`]: { body: gameState("in_review") },
  [`GET ${FILE}`]: { body: curationFile("in_review", { decisions: [decision(2, "changes_requested")] }) },
};

describe("curation pages at both sizes, in English and German", () => {
  it.each([
    [1180, 760, "en"],
    [940, 600, "de"],
    [1180, 760, "de"],
    [940, 600, "en"],
  ])("%ix%i %s: queue, log and file lay out without overflow", async (width, height, locale) => {
    const { page } = await openCuration(API, locale);
    await page.setViewportSize({ width, height });
    for (const [hash, name, selector] of [
      ["#/curation", "queue", "[data-table=queue] tbody tr"],
      ["#/curation/decisions", "log", "[data-table=decisions] tbody tr"],
      [`#/curation/${GAME_ID}`, "file", ".cu-aside form"],
    ] as const) {
      await harness.ready(page, hash);
      await page.waitForSelector(selector);
      expect(await noOverflow(page), `${hash} ${width} ${locale}`).toEqual([0, 0]);
      if (width === 1180 || locale === "de") await screenshot(page, `curation-${name}-${locale}-${width}`);
    }
    if (locale === "de") expect(await page.textContent(".cu-aside h2")).toBe("Entscheidung");
  });
});

describe("a decision from the file", () => {
  it("accepts with a scheduled release through the confirmation, and the file shows the decision", async () => {
    let decided: unknown = null;
    const { page } = await openCuration({
      ...API,
      [`POST ${FILE}/decision`]: (_method, body) => {
        decided = body;
        return { body: gameState("accepted", 12) };
      },
      [`GET ${FILE}`]: () => ({
        body: decided
          ? curationFile("accepted", { velmarix_no: 12, release_at: "2030-01-02T10:00:00Z", decisions: [decision(1, "accepted", 12)] })
          : curationFile("in_review"),
      }),
    });
    await page.setViewportSize({ width: 940, height: 600 });
    await harness.ready(page, `#/curation/${GAME_ID}`);
    await page.waitForSelector(".cu-aside form");
    await page.click("input[value=accepted]");
    await page.click("input[value=schedule]");
    await page.fill("#cu-reason", "A fine game.");
    await page.fill("#cu-release-at", "2030-01-02T11:00");
    await page.click("button[type=submit]");
    await page.waitForSelector("dialog[open]");
    expect(await page.evaluate(() => {
      const dialog = document.querySelector("dialog[open]")!;
      return dialog.scrollWidth - dialog.clientWidth;
    })).toBe(0);
    await screenshot(page, "curation-confirm-en-940");
    await page.click("dialog[open] .vx-btn-primary");
    await page.waitForSelector(".cu-aside .vx-stamp");
    expect((decided as { release: { at: string } }).release.at).toMatch(/^2030-01-02T\d\d:00:00\.000Z$/);
    expect(await page.textContent(".cu-aside")).toContain("Decision taken");
  });

  it("a queue that fails to load offers a retry", async () => {
    let fail = true;
    const { page } = await openCuration({
      ...API,
      "GET /v1/curation/queue": () => (fail ? { status: 500, body: { error: { code: "internal", message: "Down for a moment." } } } : { body: queue([]) }),
    });
    await harness.ready(page, "#/curation");
    await page.waitForSelector(".vx-notice.is-error");
    expect(await page.textContent(".vx-notice.is-error")).toContain("Down for a moment.");
    fail = false;
    await page.click(".vx-notice.is-error button");
    await page.waitForSelector(".vx-empty");
    expect(await page.textContent(".vx-empty")).toContain("The queue is empty.");
  });
});
