// Where focus goes when the control that held it leaves the page: a row's
// button that takes its row away, a filter button that no longer applies, a
// dialog's button replaced by its outcome, a dialog that opened while nothing
// had focus. Focus never falls to the body, and Tab goes on from where it lands;
// inside an open dialog, Tab goes round its controls.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { signedInUser, type FakeModel } from "../src/bridge/testing/fake_bridge";
import { signedIn, view } from "../src/bridge/testing/install_fixtures";
import {
  accessPage, accessRow, gamePage, gameRow, overview, playerPage, playerRow, playingNow,
} from "../src/screens/admin/testing/fixtures";
import {
  curationFile, decision, decisionPage, GAME_ID as CURATION_GAME, gameState, queue, queueItem,
} from "../src/screens/curation/testing/fixtures";
import {
  acquired, gameDetail, library, libraryEntry, manyGames, searchPage, summary, wishlist,
} from "../src/screens/store/testing/api_fixtures";
import {
  buildList, CHARTER, GAME_ID as WORKSHOP_GAME_ID, publishAccess, STUDIO_ID as WORKSHOP_STUDIO, workshopGame,
} from "../src/screens/workshop/testing/fixtures";
import type { ApiTable } from "./fake_api";
import { useHarness } from "./harness";
import { press } from "./keys";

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

/** Tab (or Shift+Tab) moves focus on from where it landed. */
async function tabGoesOn(page: Page, key = "Tab") {
  await press(page, key);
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

  it("the report dialog hands focus from Send report to Close, announces the report received, and Close goes back to its opener", async () => {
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
    // A live region is announced when it changes, not when it comes: the one
    // that says so is there, empty, before the report goes.
    expect(await page.$eval("dialog[open] [role=status]", (el) => (el.setAttribute("data-before", ""), el.textContent))).toBe("");
    await page.click("dialog[open] button:text-is('Send report')");
    await page.waitForSelector("dialog[open] button:text-is('Close')");
    expect(await focused(page)).toBe("button Close");
    expect(await page.textContent("dialog[open] [role=status][data-before]")).toBe("Report received. Thank you.");
    expect(await page.evaluate(() => document.getElementById(document.activeElement!.getAttribute("aria-describedby") ?? "")?.textContent)).toBe(
      "Report received. Thank you.",
    );
    await page.keyboard.press("Enter");
    await expect.poll(() => page.locator("dialog[open]").count()).toBe(0);
    expect(await focused(page)).toBe("button Report this game");
  });

  it("Enter in an admin decision's password field keeps the focus there while the password is checked", async () => {
    let release!: () => void;
    const checked = new Promise<void>((resolve) => (release = resolve));
    let asked = 0;
    const session = await harness.open({
      model: admin,
      api: {
        "GET /v1/admin/publish-access": { body: accessPage([accessRow("Waiting Studio", "requested")], null) },
        "POST /v1/auth/step-up": () => ({ body: { step_up_at: new Date().toISOString() }, until: checked }),
        [`POST /v1/admin/studios/${accessRow("Waiting Studio", "requested").studio.id}/publish-access`]: () =>
          ++asked === 1
            ? { status: 428, body: { error: { code: "step_up_required", message: "Confirm your password." } } }
            : { body: accessRow("Waiting Studio", "approved") },
      },
    });
    const { page, problems } = session;
    // The first decision is answered 428 on purpose: the password is asked for.
    const push = problems.push.bind(problems);
    problems.push = (...items: string[]) => push(...items.filter((p) => !/status of 428/.test(p)));
    await harness.ready(page, "#/admin/publish-requests");
    await page.click("[data-table=publish-requests] tbody tr .adm-row-actions .vx-btn-primary");
    await page.click("dialog[open] .vx-dialog-actions .vx-btn-primary");
    await page.waitForSelector("dialog[open] input[type=password]:focus");
    await page.keyboard.type("correct horse");
    await page.keyboard.press("Enter");
    await page.waitForSelector("dialog[open][aria-busy=true]");
    expect(await focused(page)).toBe("#adm-decision-password");
    release();
    await page.waitForSelector("dialog[open]", { state: "detached" });
    expect(asked).toBe(2);
  });
});

// ---- actions that change, replace or remove their own control

type Session = Awaited<ReturnType<typeof harness.open>>;

interface ActionCase {
  name: string;
  /** The page's fake back end, its web API and the statuses of failures the case asks for. */
  model?: Partial<FakeModel>;
  api?: ApiTable;
  failures?: number[];
  hash: string;
  /** What shows once the page is ready for the case, when not the control itself. */
  ready?: string;
  /** Anything to do on the page before the control takes focus. */
  prepare?: (page: Page) => Promise<void>;
  control: string;
  /** After Enter on the control: until the action has done all it does. */
  done: (page: Page, session: Session) => Promise<void>;
  /** Where focus is then; "same" for the control itself, still the same element. */
  focus: string;
  /** The key that goes on from there: Shift+Tab from the page's last control. */
  next?: string;
}

const installView = (n: number, state: Parameters<typeof view>[1]) =>
  view(summary(n).title, state, { game_id: summary(n).id, slug: summary(n).slug, channel: "stable" });
const status = (page: Page, selector: string) => page.getAttribute(selector, "data-status");
const setInstall = (page: Page, state: unknown) =>
  page.evaluate((s) => {
    const fake = window.__velmarixFake!;
    fake.model.installs[0]!.state = s as never;
    fake.emit("installs-changed", null);
  }, state);
const admin = { session: signedIn({ user: { ...signedInUser()!, roles: ["player", "admin"] } }) };
const curator = { session: signedIn({ user: { ...signedInUser()!, roles: ["player", "curator"] } }) };
const owner = {
  session: signedIn({ user: { ...signedInUser()!, studios: [{ id: WORKSHOP_STUDIO, name: "Forge Folk", role: "owner", publish_access: "approved" }] } }),
};
const FILE = `/v1/curation/games/${CURATION_GAME}`;
const WORKSHOP_GAME = `/v1/workshop/games/${WORKSHOP_GAME_ID}`;
// The notifications' web API fails until the case is ready to try again.
let notesDown = true;
const unsigned = workshopGame({ checklist: { build: true, page: true, recipe: true, charter: false } });

const ACTIONS: ActionCase[] = [
  {
    name: "the game page's Add to library hands focus to the install button that replaces it",
    api: {
      "GET /v1/games/cinder-vale": { body: gameDetail(4) },
      "POST /v1/library": { body: acquired(summary(4)) },
    },
    hash: "#/g/cinder-vale",
    control: ".st-acquire button:text-is('Add to library')",
    done: (page) => page.waitForSelector(".st-game-actions .st-install").then(() => undefined),
    focus: ".st-game-actions .st-install button",
  },
  {
    name: "the purchase dialog's Confirm hands focus to the install button that replaces Buy",
    api: {
      "GET /v1/games/ember-run": { body: gameDetail(1) },
      "POST /v1/library": { body: acquired(summary(1)) },
    },
    hash: "#/g/ember-run",
    ready: ".st-acquire button",
    prepare: async (page) => {
      await pressOn(page, ".st-acquire button:has-text('Buy')");
      await page.waitForSelector("dialog[open] .vx-dialog-actions .vx-btn-primary");
    },
    control: "dialog[open] .vx-dialog-actions .vx-btn-primary",
    done: async (page) => {
      await page.waitForSelector(".st-game-actions .st-install");
      await page.waitForSelector("dialog[open]", { state: "detached" });
    },
    focus: ".st-game-actions .st-install button",
  },
  {
    name: "Install keeps its button through queued and downloading, and a second Enter pauses",
    model: { session: signedIn() },
    api: { "GET /v1/games/ember-run": { body: gameDetail(1, { owned: true }) } },
    hash: "#/g/ember-run",
    control: ".st-game-head .st-install button",
    done: async (page, session) => {
      await expect.poll(() => status(page, ".st-game-head .st-install")).toBe("queued");
      await setInstall(page, { status: "downloading", progress: 0.25 });
      await expect.poll(() => status(page, ".st-game-head .st-install")).toBe("downloading");
      await page.keyboard.press("Enter");
      await expect.poll(() => status(page, ".st-game-head .st-install")).toBe("paused");
      expect(await session.page.evaluate(() => window.__velmarixFake!.calls.map((c) => c.command).filter((c) => c === "install" || c === "pause"))).toEqual([
        "install",
        "pause",
      ]);
    },
    focus: "same",
  },
  {
    name: "Play keeps its button while the game runs",
    model: { session: signedIn(), installs: [installView(1, { status: "installed", version: "1.0" })] },
    api: { "GET /v1/games/ember-run": { body: gameDetail(1, { owned: true }) } },
    hash: "#/g/ember-run",
    control: ".st-game-head .st-install button",
    done: (page) => expect.poll(() => status(page, ".st-game-head .st-install")).toBe("running"),
    focus: "same",
  },
  {
    name: "the Library's Resume of a paused row hands focus to the row's install button",
    model: { session: signedIn(), installs: [installView(1, { status: "paused", progress: 0.4 })] },
    api: { "GET /v1/library": { body: library([libraryEntry(summary(1), "2026-12-01T10:00:00Z", 0, null)]) } },
    hash: "#/library",
    control: ".st-library .st-install button:text-is('Resume')",
    done: (page) => expect.poll(() => status(page, ".st-library .st-install")).toBe("queued"),
    focus: ".st-library .st-install button",
  },
  {
    name: "the curation file's Confirm decision hands focus to the decision's heading",
    model: curator,
    api: (() => {
      let decided = false;
      return {
        [`POST ${FILE}/review`]: { body: gameState("in_review") },
        [`POST ${FILE}/decision`]: () => ((decided = true), { body: gameState("rejected") }),
        [`GET ${FILE}`]: () => ({ body: decided ? curationFile("rejected", { decisions: [decision(1, "rejected")] }) : curationFile("in_review") }),
      };
    })(),
    hash: `#/curation/${CURATION_GAME}`,
    ready: ".cu-aside form",
    prepare: async (page) => {
      await page.click("input[value=rejected]");
      await page.fill("#cu-reason", "Not a game.");
      await page.focus(".cu-aside button[type=submit]");
      await page.keyboard.press("Enter");
      await page.waitForSelector("dialog[open]");
    },
    control: "dialog[open] .vx-btn-primary",
    done: (page) => page.waitForSelector(".cu-aside #cu-decided").then(() => undefined),
    focus: "#cu-decided",
  },
  {
    name: "the workshop's Sign charter hands focus to the line that says it is signed",
    model: owner,
    api: (() => {
      let signed = false;
      return {
        [`GET ${WORKSHOP_GAME}`]: () => ({ body: signed ? workshopGame({ checklist: { build: true, page: true, recipe: true, charter: true } }) : unsigned }),
        [`POST ${WORKSHOP_GAME}/charter`]: () => ((signed = true), { body: {} }),
        "GET /v1/charter/current": { body: CHARTER },
      };
    })(),
    hash: `#/workshop/${WORKSHOP_GAME_ID}?tab=charter`,
    ready: ".ws-commitments input[type=checkbox]",
    prepare: async (page) => {
      for (const box of await page.$$(".ws-commitments input[type=checkbox]")) await box.check();
    },
    control: ".ws-actions button[type=submit]",
    done: (page) => page.waitForSelector("#ws-charter-signed").then(() => undefined),
    focus: "#ws-charter-signed",
  },
  {
    name: "Choose a folder… keeps its focus when the folder dialog is cancelled",
    // The folder dialog stays open a while: the button is busy meanwhile.
    model: { ...owner, nextPick: null, delays: { workshop_pick_folder: 500 } },
    api: {
      [`GET ${WORKSHOP_GAME}`]: { body: unsigned },
      [`GET ${WORKSHOP_GAME}/builds`]: { body: buildList([]) },
      [`GET /v1/studios/${WORKSHOP_STUDIO}/publish-access`]: { body: publishAccess("approved") },
      [`GET /v1/publish/games/ember-run`]: { body: { id: WORKSHOP_GAME_ID, slug: "ember-run", title: "Ember Run", status: "draft", studio_id: WORKSHOP_STUDIO } },
      "GET /v1/charter/current": { body: CHARTER },
    },
    hash: `#/workshop/${WORKSHOP_GAME_ID}?tab=builds`,
    control: ".ws-folder button",
    done: async (page) => {
      await expect.poll(() => page.evaluate(() => window.__velmarixFake!.calls.some((c) => c.command === "workshop_pick_folder"))).toBe(true);
      await page.waitForSelector(".ws-folder button:not([aria-busy])");
    },
    focus: "same",
  },
  {
    name: "the notifications' Try again hands focus to the list's heading",
    model: { session: signedIn() },
    api: {
      "GET /v1/me/notifications": () =>
        notesDown
          ? { status: 500, body: { error: { code: "internal", message: "Down for a moment." } } }
          : { body: { items: [note(1)], unread_count: 1, next_cursor: null } },
    },
    failures: [500],
    hash: "#/notifications",
    prepare: async () => {
      notesDown = false;
    },
    control: ".vx-notice.is-error button",
    done: (page) => page.waitForSelector(".vx-note").then(() => undefined),
    focus: "#vx-notes-title",
  },
  {
    name: "a toast's Dismiss hands focus to the next toast's",
    model: { session: signedIn() },
    hash: "#/downloads",
    ready: "main h1",
    prepare: async (page) => {
      await page.evaluate(() => {
        window.__velmarixFake!.emit("notice", { level: "info", message: { code: "x", text: "First." } });
        window.__velmarixFake!.emit("notice", { level: "info", message: { code: "y", text: "Second." } });
      });
      await expect.poll(() => page.locator(".cl-toast").count()).toBe(2);
    },
    control: ".cl-toast:has-text('First.') button",
    done: (page) => expect.poll(() => page.locator(".cl-toast").count()).toBe(1),
    focus: ".cl-toast:has-text('Second.') button",
    next: "Shift+Tab",
  },
  {
    name: "an admin status filter keeps its focus",
    model: admin,
    api: {
      "GET /v1/admin/publish-access": (_m, _b, url) => ({
        body: accessPage([accessRow(url.searchParams.get("status") === "approved" ? "Approved Studio" : "Waiting Studio", "requested")], null),
      }),
    },
    hash: "#/admin/publish-requests",
    control: ".adm-filters a:text-is('Approved')",
    done: (page) => page.waitForSelector("[data-table=publish-requests] tbody tr:has-text('Approved Studio')").then(() => undefined),
    focus: "same",
  },
  {
    name: "the overview's Last 30 days keeps its focus",
    model: admin,
    api: {
      "GET /v1/admin/overview": (_m, _b, url) => ({ body: overview({ window_days: Number(url.searchParams.get("days") ?? 7) }) }),
      "GET /v1/admin/playing-now": { body: playingNow(0) },
    },
    hash: "#/admin",
    control: ".adm-actions a:text-is('Last 30 days')",
    done: (page) => page.waitForSelector(".adm-actions a[aria-current=page]:text-is('Last 30 days')").then(() => undefined),
    focus: "same",
  },
  {
    name: "a Players sort link keeps its focus",
    model: admin,
    api: { "GET /v1/admin/players": { body: playerPage([playerRow("Ada")], null) } },
    hash: "#/admin/players",
    control: "[data-table=players] th a:has-text('Owned')",
    done: (page) => page.waitForSelector("[data-table=players] th[aria-sort=descending] a:has-text('Owned')").then(() => undefined),
    focus: "same",
  },
  {
    name: "Enter in an admin search field keeps the field focused, with its text",
    model: admin,
    api: {
      "GET /v1/admin/games": (_m, _b, url) => ({ body: gamePage([gameRow(url.searchParams.get("q") === "ember" ? "Ember Run" : "Ash Garden", 1)], null) }),
    },
    hash: "#/admin/games",
    prepare: (page) => page.fill("#adm-games-q", "ember"),
    control: "#adm-games-q",
    done: async (page) => {
      await page.waitForSelector("[data-table=games] tbody tr:has-text('Ember Run')");
      expect(await page.inputValue("#adm-games-q")).toBe("ember");
    },
    focus: "same",
  },
];

describe("focus after an action, with the keyboard", () => {
  it.each(ACTIONS.map((c) => [c.name, c] as const))("%s", async (_name, c) => {
    const session = await harness.open({ model: c.model ?? { session: signedIn() }, api: c.api ?? {} });
    const { page } = session;
    if (c.failures) {
      const problems = session.problems;
      const push = problems.push.bind(problems);
      const expected = new RegExp(`^console: Failed to load resource: the server responded with a status of (${c.failures.join("|")})`);
      problems.push = (...items: string[]) => push(...items.filter((p) => !expected.test(p)));
    }
    await harness.ready(page, c.hash);
    await page.waitForSelector(c.ready ?? c.control);
    await c.prepare?.(page);
    await page.focus(c.control);
    await page.evaluate(() => document.activeElement!.setAttribute("data-pressed", ""));
    await page.keyboard.press("Enter");
    await c.done(page, session);
    // Whatever the action renders after its last visible change has had its turn.
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 50))));
    const where = await focused(page);
    expect(where).not.toBe("body");
    if (c.focus === "same") {
      expect(await page.evaluate(() => document.activeElement!.hasAttribute("data-pressed")), where).toBe(true);
    } else {
      expect(await page.locator(c.focus).evaluate((el) => el === document.activeElement), where).toBe(true);
    }
    await tabGoesOn(page, c.next);
  });
});

// ---- a modal dialog keeps the keyboard: Tab past its last control once went
// to the body, and from there to the browser's own controls

interface DialogCase {
  name: string;
  model?: Partial<FakeModel>;
  api?: ApiTable;
  hash?: string;
  /** Opens the dialog, from the keyboard where a control opens it. */
  open: (page: Page) => Promise<void>;
}

const pressOn = async (page: Page, selector: string) => {
  await page.focus(selector);
  await page.keyboard.press("Enter");
};

const DIALOGS: DialogCase[] = [
  {
    name: "the consent question",
    model: { session: signedIn({ consent_asked: false }) },
    open: async () => undefined,
  },
  {
    name: "the report dialog",
    api: { "GET /v1/games/ember-run": { body: gameDetail(1) } },
    hash: "#/g/ember-run",
    open: (page) => pressOn(page, ".st-secondary button:text-is('Report this game')"),
  },
  {
    name: "the purchase dialog",
    api: { "GET /v1/games/ember-run": { body: gameDetail(1) } },
    hash: "#/g/ember-run",
    open: (page) => pressOn(page, ".st-acquire button:has-text('Buy')"),
  },
  {
    name: "an admin decision dialog",
    model: admin,
    api: { "GET /v1/admin/publish-access": { body: accessPage([accessRow("Waiting Studio", "requested")], null) } },
    hash: "#/admin/publish-requests",
    open: (page) => pressOn(page, "[data-table=publish-requests] tbody tr .adm-row-actions button:has-text('Decline')"),
  },
  {
    name: "a required client update with its one button",
    open: (page) =>
      page.evaluate(() => {
        const update = { status: "ready", version: "0.3.0", current_version: "0.2.3", required: true, notes: null } as const;
        window.__velmarixFake!.model.update = update;
        window.__velmarixFake!.emit("client-update", update);
      }),
  },
];

describe("focus in an open dialog", () => {
  it.each(DIALOGS.map((c) => [c.name, c] as const))("%s: Tab and Shift+Tab go round its controls and never leave it", async (_name, c) => {
    const { page } = await harness.open({ model: c.model ?? { session: signedIn() }, api: c.api ?? {} });
    await harness.ready(page, c.hash);
    await c.open(page);
    await page.waitForSelector("dialog[open] .vx-dialog-actions button");
    const controls = await page.evaluate(
      () => [...document.querySelectorAll<HTMLElement>("dialog[open] button, dialog[open] select, dialog[open] textarea, dialog[open] input")]
        .filter((el) => !(el as HTMLButtonElement).disabled).length,
    );
    const where = () =>
      page.evaluate(() => {
        const el = document.activeElement;
        const dialog = document.querySelector("dialog[open]")!;
        if (!el || el === document.body) return "body";
        return dialog.contains(el) && el !== dialog ? `in: ${el.tagName.toLowerCase()} ${el.textContent}` : `out: ${el.tagName} ${el.id}`;
      });
    for (const key of ["Tab", "Shift+Tab"]) {
      const seen = new Set<string>();
      for (let n = 1; n <= 3 * controls + 2; n++) {
        await press(page, key);
        const at = await where();
        expect(at, `${key} press ${n}`).toMatch(/^in: /);
        seen.add(at);
      }
      expect(seen.size, key).toBe(controls);
    }
    expect(await page.locator("dialog[open]").count()).toBe(1);
  });
});

// ---- the keyboard across screens: a section drawn again for its own tab, a
// search handed from the side panel to Browse, a menu that its Uninstall took
// away, and Tab at either end of the page

interface SectionCase {
  name: string;
  model: Partial<FakeModel>;
  api: ApiTable;
  hash: string;
  tab: string;
  shows: string;
}

const SECTIONS: SectionCase[] = [
  {
    name: "an Admin section tab",
    model: admin,
    api: {
      "GET /v1/admin/overview": { body: overview({ window_days: 7 }) },
      "GET /v1/admin/playing-now": { body: playingNow(0) },
      "GET /v1/admin/players": { body: playerPage([playerRow("Ada")], null) },
    },
    hash: "#/admin",
    tab: ".adm-tabs a:text-is('Players')",
    shows: "[data-table=players] tbody tr",
  },
  {
    name: "a Curation section tab",
    model: curator,
    api: {
      "GET /v1/curation/queue": { body: queue([queueItem("Ember Run", 3, "in_review")]) },
      "GET /v1/curation/decisions": { body: decisionPage([decision(1, "accepted", 7)], null) },
    },
    hash: "#/curation",
    tab: ".cu-tabs a[href='#/curation/decisions']",
    shows: "[data-screen='curation.decisions']",
  },
];

describe("focus across screens", () => {
  it.each(SECTIONS.map((c) => [c.name, c] as const))("Enter on %s shows its section and keeps the focus on that tab", async (_name, c) => {
    const { page } = await harness.open({ model: c.model, api: c.api });
    await harness.ready(page, c.hash);
    await page.focus(c.tab);
    const href = await page.getAttribute(c.tab, "href");
    await page.keyboard.press("Enter");
    await page.waitForSelector(c.shows);
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 50))));
    expect(await page.evaluate(() => document.activeElement?.getAttribute("href"))).toBe(href);
    expect(await page.evaluate(() => document.activeElement?.getAttribute("aria-current"))).toBe("page");
  });

  it("a search from the side panel hands the focus to Browse's field, from which Down reaches the results", async () => {
    const { page } = await harness.open({
      model: { session: signedIn() },
      api: {
        "GET /v1/games": (_method, _body, url) => ({ body: searchPage(url.searchParams.get("q") === "ember" ? manyGames(3) : [], "q") }),
      },
    });
    await harness.ready(page, "#/downloads");
    await page.keyboard.press("/");
    expect(await focused(page)).toBe("#cl-search-field");
    await page.keyboard.type("ember");
    await page.keyboard.press("Enter");
    await page.waitForSelector(".st-results .vx-card");
    expect(await focused(page)).toBe("#st-search");
    expect(await page.inputValue("#st-search")).toBe("ember");
    expect(await page.inputValue("#cl-search-field")).toBe("");
    // A second Enter keeps the search (in the emptied side field it cleared it).
    await page.keyboard.press("Enter");
    expect(await page.evaluate(() => location.hash)).toBe("#/browse?q=ember");
    await page.keyboard.press("ArrowDown");
    expect(await page.evaluate(() => !!document.activeElement?.closest(".st-results"))).toBe(true);
    expect(await page.evaluate(() => location.hash)).toBe("#/browse?q=ember");
  });

  it("Uninstall from the actions menu hands the focus to the Install button that the menu gave way to", async () => {
    const { page } = await harness.open({
      model: { session: signedIn(), installs: [installView(1, { status: "installed", version: "1.0" })] },
      api: { "GET /v1/games/ember-run": { body: gameDetail(1, { owned: true }) } },
    });
    await harness.ready(page, "#/g/ember-run");
    await pressOn(page, ".st-game-actions .vx-menu-button");
    await page.waitForSelector(".vx-menu-list:not([hidden])");
    await page.keyboard.press("End");
    expect(await focused(page)).toMatch(/^button Uninstall/);
    await page.keyboard.press("Enter");
    await page.focus("dialog[open] .vx-btn-danger");
    await page.keyboard.press("Enter");
    await page.waitForSelector("dialog[open]", { state: "detached" });
    await expect.poll(() => status(page, ".st-game-head .st-install")).toBe("not_installed");
    expect(await page.locator(".st-game-actions .vx-menu").count()).toBe(0);
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 50))));
    expect(await page.locator(".st-game-actions .st-install button").evaluate((el) => el === document.activeElement)).toBe(true);
  });

  it("Tab past the page's last control goes round to its first, Shift+Tab before the first to the last", async () => {
    const { page } = await harness.open({ model: { session: signedIn() } });
    await harness.ready(page, "#/downloads");
    const ends = () =>
      page.evaluate(() => {
        const all = [...document.querySelectorAll<HTMLElement>("a[href], button, input, select, textarea, [tabindex]")].filter(
          (el) => el.tabIndex >= 0 && !(el as HTMLButtonElement).disabled && el.getClientRects().length > 0,
        );
        all.forEach((el, i) => el.setAttribute("data-stop", String(i)));
        return all.length - 1;
      });
    const last = await ends();
    const at = () => page.evaluate(() => document.activeElement?.getAttribute("data-stop") ?? "body");
    await page.focus(`[data-stop='${last}']`);
    await press(page, "Tab");
    expect(await at()).toBe("0");
    await press(page, "Shift+Tab");
    expect(await at()).toBe(String(last));
    // In between, the browser's own order holds.
    await press(page, "Shift+Tab");
    expect(await at()).toBe(String(last - 1));
  });
});
