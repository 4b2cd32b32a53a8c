// A game that fails to start, as the back end reports it: a notice and the
// command's answer with the same failure. The player reads it once, in the
// interface's language, wherever Play was pressed.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import type { UiError } from "../src/bridge/records";
import { signedIn, view } from "../src/bridge/testing/install_fixtures";
import { gameDetail, library, libraryEntry, summary, wishlist } from "../src/screens/store/testing/api_fixtures";
import { useHarness } from "./harness";

const harness = useHarness();

const REFUSED: UiError = {
  code: "other",
  text: "The game could not be started: Permission denied",
  params: { detail: "Permission denied", reason: "start_failed", cause: "no_permission" },
};
const GERMAN = "Das Spiel konnte nicht gestartet werden: keine Berechtigung";

// Every place on the page that shows a text, counted by how often it holds this one.
const timesShown = (page: Page, text: string) =>
  page.evaluate((wanted) => document.body.innerText.split(wanted).length - 1, text);

describe("a game that cannot start", () => {
  it.each([
    ["the game page", "#/g/ashen-road", ".st-game-head .st-install button"],
    ["the Library", "#/library", ".st-library .vx-row .st-install button"],
    ["the installed games while offline", "#/", ".cl-item button.vx-btn-primary"],
  ])("says so once, in German, on %s", async (where, hash, play) => {
    const { page } = await harness.open({
      storage: { "velmarix.locale": "de" },
      model: {
        session: signedIn({ online: !where.includes("offline") }),
        installs: [view("Ashen Road", { status: "installed", version: "1.0" }, { game_id: summary(2).id, slug: "ashen-road" })],
        launchFailure: REFUSED,
      },
      api: {
        "GET /v1/games/ashen-road": { body: gameDetail(2, { owned: true }) },
        "GET /v1/library": { body: library([libraryEntry(summary(2), "2026-12-01T10:00:00Z", 0, null)]) },
        "GET /v1/wishlist": { body: wishlist([]) },
      },
    });
    await harness.ready(page, hash);
    await page.click(play);
    await expect.poll(() => timesShown(page, GERMAN)).toBe(1);
    // The notice of the back end would come at once; nothing follows it.
    await page.waitForTimeout(300);
    expect(await timesShown(page, GERMAN)).toBe(1);
    // The system's English text stays out of a German page.
    expect(await timesShown(page, "Permission denied")).toBe(0);
  });
});
