// The administration pages in the browser: the overview with "Playing now",
// the look-ups of games, accounts and studios, over validated fixtures, in
// English and German, at both window sizes, and a failed load with its retry.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { signedIn } from "../src/bridge/testing/install_fixtures";
import { signedInUser } from "../src/bridge/testing/fake_bridge";
import {
  accessPage, accessRow, GAME_ID, gameDetail, gamePage, gameRow, overview, PLAYER_ID, playerDetail, playerPage, playerRow,
  playingNow, proPage, proReview, REQUEST_ID, STUDIO_ID, studioDetail, studioPage, studioRow,
} from "../src/screens/admin/testing/fixtures";
import type { ApiTable } from "./fake_api";
import { screenshot, useHarness } from "./harness";

const harness = useHarness();

async function openAdmin(api: ApiTable, locale = "en") {
  const session = await harness.open({
    storage: { "velmarix.locale": locale },
    model: { session: signedIn({ user: { ...signedInUser()!, roles: ["player", "admin"] } }) },
    api,
  });
  // The failures under test are logged by the web view; they are not faults of the page.
  const problems = session.problems;
  const push = problems.push.bind(problems);
  problems.push = (...items: string[]) =>
    push(...items.filter((p) => !/^console: Failed to load resource: the server responded with a status of (403|409|428|500|503)/.test(p)));
  return session;
}

async function noOverflow(page: Page): Promise<number[]> {
  return page.evaluate(() => {
    const main = document.getElementById("main")!;
    return [document.documentElement.scrollWidth - window.innerWidth, main.scrollWidth - main.clientWidth];
  });
}

// How far the main area scrolls past the end of the page: hidden helpers must not lengthen it.
async function scrollPastEnd(page: Page): Promise<number> {
  return page.evaluate(() => {
    const main = document.getElementById("main")!;
    const end = document.querySelector(".adm-page")!.getBoundingClientRect().bottom - main.getBoundingClientRect().top + main.scrollTop;
    return main.scrollHeight - Math.max(main.clientHeight, end);
  });
}

const long = "Ein sehr langer Titel eines Spiels mit vielen Spielern";
const days = Array.from({ length: 30 }, (_, i) => {
  const d = new Date(Date.now() - i * 86_400_000).toISOString().slice(0, 10);
  return { day: d, playtime_seconds: (i % 7) * 1_800, players: i % 5 };
});

const API: ApiTable = {
  "GET /v1/admin/overview": {
    body: overview({
      accounts: {
        total: 1200,
        seed: 12,
        by_role: { player: 1100, creator: 80, admin: 2 },
        new_per_day: days.map((d) => ({ day: d.day, count: d.players * 3 })).reverse(),
      },
    }),
  },
  "GET /v1/admin/playing-now": { body: playingNow(5, [{ title: long, players: 4 }, { title: "Ash", players: 1 }], true) },
  "GET /v1/admin/games": { body: gamePage([gameRow("Ember Run", 7), gameRow(long, null, { id: STUDIO_ID, status: "in_review" })], "next") },
  [`GET /v1/admin/games/${GAME_ID}`]: { body: gameDetail({ playtime_per_day: days }) },
  "GET /v1/admin/players": {
    body: playerPage([playerRow("Ada Lovelace-Byron", { seed: true, last_active_at: new Date().toISOString() }), playerRow(null, { id: "p2", usage: { games_played: 3, playtime_seconds: 5_400 }, client_version: "0.2.3" })], null),
  },
  [`GET /v1/admin/players/${PLAYER_ID}`]: { body: playerDetail() },
  "GET /v1/admin/studios": { body: studioPage([studioRow("Forge Folk"), studioRow("Sehr lange Studiobezeichnung GmbH", { id: GAME_ID })], null) },
  [`GET /v1/admin/studios/${STUDIO_ID}`]: { body: studioDetail() },
};

const PAGES = [
  ["#/admin", "overview", "[data-table=playing-now] tbody tr"],
  ["#/admin/games", "games", "[data-table=games] tbody tr"],
  [`#/admin/games/${GAME_ID}`, "game", "[data-table=channels] tbody tr"],
  ["#/admin/players", "players", "[data-table=players] tbody tr"],
  [`#/admin/players/${PLAYER_ID}`, "player", "[data-table=sessions] tbody tr"],
  ["#/admin/studios", "studios", "[data-table=studios] tbody tr"],
  [`#/admin/studios/${STUDIO_ID}`, "studio", "[data-table=campaigns] tbody tr"],
] as const;

describe("administration pages at both sizes, in English and German", () => {
  it.each([
    [1180, 760, "en"],
    [940, 600, "de"],
    [1180, 760, "de"],
    [940, 600, "en"],
  ])("%ix%i %s: every look-up lays out without overflow", async (width, height, locale) => {
    const { page } = await openAdmin(API, locale);
    await page.setViewportSize({ width, height });
    for (const [hash, name, selector] of PAGES) {
      await harness.ready(page, hash);
      await page.waitForSelector(selector);
      expect(await noOverflow(page), `${hash} ${width} ${locale}`).toEqual([0, 0]);
      expect(await scrollPastEnd(page), `${hash} ${width} ${locale}`).toBeLessThan(120);
      if (width === 1180 || locale === "de") await screenshot(page, `admin-${name}-${locale}-${width}`);
    }
    if (locale === "de") expect(await page.textContent("nav[aria-label='Bereiche der Verwaltung'] [aria-current=page]")).toBe("Studios");
  });
});

describe("administration paths", () => {
  it("the window links, a sort and a search change what is asked", async () => {
    const { page, api } = await openAdmin(API);
    await harness.ready(page, "#/admin");
    await page.waitForSelector(".adm-actions a");
    await page.click(".adm-actions a:first-child");
    await page.waitForFunction(() => location.hash === "#/admin?days=7");
    await harness.ready(page, "#/admin/players");
    await page.waitForSelector("[data-table=players] tbody tr");
    await page.click("th[aria-sort=descending] a");
    await page.waitForSelector("th[aria-sort=ascending]");
    await page.fill("#adm-players-q", "ada");
    // Asked once the search's answer is in: a second request for it would have gone out by then.
    const searched = page.waitForResponse((r) => r.request().method() === "GET" && new URL(r.url()).searchParams.get("q") === "ada");
    await page.click(".vx-search-form button[type=submit]");
    await page.waitForFunction(() => location.hash.includes("q=ada"));
    await searched;
    const asked = api.calls.filter((c) => c.key === "GET /v1/admin/players").map((c) => c.query);
    expect(asked).toEqual([
      { sort: "signed_up", order: "desc" },
      { sort: "signed_up", order: "asc" },
      { sort: "signed_up", order: "asc", q: "ada" },
    ]);
    expect(api.calls.filter((c) => c.key === "GET /v1/admin/overview").map((c) => c.query)).toEqual([{}, { days: "7" }]);
  });

  it("a list that fails to load offers a retry and never shows the service's own message", async () => {
    let fail = true;
    const { page } = await openAdmin({
      ...API,
      "GET /v1/admin/studios": () =>
        fail ? { status: 500, body: { error: { code: "internal", message: "Database on fire." } } } : { body: studioPage([], null) },
    });
    await harness.ready(page, "#/admin/studios");
    await page.waitForSelector(".vx-notice.is-error");
    const shown = await page.textContent(".vx-notice.is-error");
    expect(shown).toContain("Something went wrong.");
    expect(shown).not.toContain("Database on fire.");
    fail = false;
    await page.click(".vx-notice.is-error button");
    await page.waitForSelector(".vx-none");
    expect(await page.textContent(".vx-none")).toBe("Nothing to show.");
    // The sentence reads on one line, not a word a line.
    expect(await page.evaluate(() => {
      const line = document.querySelector(".vx-none")!;
      return Math.round(line.getBoundingClientRect().height / parseFloat(getComputedStyle(line).lineHeight));
    })).toBe(1);
  });
});

const profile = {
  ...accessRow("x", "none").studio,
  name: "Pixelschmiede Studio für interaktive Unterhaltung",
  tagline: "Kleine Spiele mit großen Ideen",
  about: "Wir bauen seit 2019 Spiele.\n\n" + "Ein langer Absatz über das Studio. ".repeat(12),
  links: [
    { kind: "website", url: "https://pixel.example" },
    { kind: "discord", url: "https://discord.example/pixel" },
  ],
};
const REQUESTS: ApiTable = {
  "GET /v1/admin/publish-access": {
    body: accessPage([accessRow("Pixel", "requested", { studio: profile, reason: "Bitte die Seite ergänzen." }), accessRow("Quiet", "requested", { studio: { ...profile, id: GAME_ID, name: "Quiet", tagline: null, about: null, links: [] } })], "next"),
  },
  "GET /v1/admin/pro-access-requests": {
    body: proPage([
      proReview("Pixel Fund Beteiligungsgesellschaft mbH", "received", { message: "Wir möchten gerne mehr über die Spiele erfahren, die hier entstehen.\nDanke!" }),
      proReview("Old Fund", "rejected", { id: STUDIO_ID, decided_at: "2026-12-02T10:00:00Z" }),
    ], null),
  },
};

describe("tables and tabs", () => {
  it("a table squeezed by long messages keeps the interface's short words whole", async () => {
    const long = "Wir möchten gerne mehr über die Spiele erfahren, die hier entstehen. ".repeat(6);
    const { page } = await openAdmin({
      "GET /v1/admin/pro-access-requests": {
        body: proPage([proReview("Pixel Fund Beteiligungsgesellschaft mbH", "received", { message: long })], null),
      },
    });
    await page.setViewportSize({ width: 940, height: 600 });
    await harness.ready(page, "#/admin/pro-requests?status=received");
    await page.waitForSelector("[data-table=pro-requests] tbody tr");
    // The words of the cells in the interface's own words (kind and status)
    // that take more than one line.
    const split = await page.evaluate(() =>
      [...document.querySelectorAll("[data-table=pro-requests] tbody td:is(:nth-child(2), :nth-child(6))")].flatMap((cell) => {
        const walker = document.createTreeWalker(cell, NodeFilter.SHOW_TEXT);
        const words: string[] = [];
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          const text = node.nodeValue ?? "";
          for (const match of text.matchAll(/\S+/g)) {
            const range = document.createRange();
            range.setStart(node, match.index);
            range.setEnd(node, match.index + match[0].length);
            if (new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size > 1) words.push(match[0]);
          }
        }
        return words;
      }),
    );
    expect(split).toEqual([]);
  });

  it("the current section tab is marked by a line under it, not a box like the focus ring", async () => {
    const { page } = await openAdmin(API);
    await harness.ready(page, "#/admin/studios");
    await page.waitForSelector(".adm-tab.is-current");
    const look = await page.evaluate(() => {
      const s = getComputedStyle(document.querySelector(".adm-tab.is-current")!);
      const drawn = (side: string) => s.getPropertyValue(`border-${side}-style`) !== "none" && parseFloat(s.getPropertyValue(`border-${side}-width`)) > 0;
      return { top: drawn("top"), left: drawn("left"), right: drawn("right"), bottom: drawn("bottom") };
    });
    expect(look).toEqual({ top: false, left: false, right: false, bottom: true });
  });
});

describe("access requests", () => {
  it.each([
    [1180, 760, "en"],
    [940, 600, "de"],
    [1180, 760, "de"],
    [940, 600, "en"],
  ])("%ix%i %s: both queues and a decision dialog lay out without overflow", async (width, height, locale) => {
    const { page } = await openAdmin(REQUESTS, locale);
    await page.setViewportSize({ width, height });
    for (const [hash, name, selector] of [
      ["#/admin/publish-requests", "publish", "[data-table=publish-requests] tbody tr"],
      ["#/admin/pro-requests", "pro", "[data-table=pro-requests] tbody tr"],
    ] as const) {
      await harness.ready(page, hash);
      await page.waitForSelector(selector);
      expect(await noOverflow(page), `${hash} ${width} ${locale}`).toEqual([0, 0]);
      if (width === 1180 || locale === "de") await screenshot(page, `admin-${name}-${locale}-${width}`);
    }
    await page.click("tbody tr:first-child .adm-row-actions .vx-btn-primary");
    await page.waitForSelector("dialog[open] textarea");
    expect(await page.evaluate(() => {
      const dialog = document.querySelector("dialog[open]")!;
      return dialog.scrollWidth - dialog.clientWidth;
    })).toBe(0);
    if (width === 940) await screenshot(page, `admin-pro-dialog-${locale}-${width}`);
  });

  it("a decline that needs the password: asked, typed, sent once, and the studio leaves the list", async () => {
    const decided: unknown[] = [];
    const stepUps: unknown[] = [];
    const { page } = await openAdmin({
      ...REQUESTS,
      "POST /v1/auth/step-up": (_m, body) => {
        stepUps.push(body);
        return { body: { step_up_at: new Date().toISOString() } };
      },
      [`POST /v1/admin/studios/${STUDIO_ID}/publish-access`]: (_m, body) => {
        decided.push(body);
        return decided.length === 1
          ? { status: 428, body: { error: { code: "step_up_required", message: "Confirm your password." } } }
          : { body: accessRow("Pixel", "rejected") };
      },
    });
    await page.setViewportSize({ width: 940, height: 600 });
    await harness.ready(page, "#/admin/publish-requests");
    await page.waitForSelector("[data-table=publish-requests] tbody tr");
    await page.click("tbody tr:first-child .adm-row-actions button:not(.vx-btn-primary)");
    await page.fill("dialog[open] textarea", "  Die Seite ist leer.  ");
    await page.click("dialog[open] .vx-btn-danger");
    await page.waitForSelector("dialog[open] input[type=password]");
    expect(await page.isDisabled("dialog[open] .vx-btn-danger")).toBe(true);
    await screenshot(page, "admin-step-up-en-940");
    await page.fill("dialog[open] input[type=password]", "correct horse");
    await page.click("dialog[open] .vx-btn-danger");
    await page.waitForSelector("dialog[open]", { state: "detached" });
    expect(stepUps).toEqual([{ password: "correct horse" }]);
    expect(decided).toEqual([{ decision: "reject", reason: "Die Seite ist leer." }, { decision: "reject", reason: "Die Seite ist leer." }]);
    expect(await page.locator("[data-table=publish-requests] tbody tr").count()).toBe(1);
  });

  it.each([
    ["en", "The password is not correct."],
    ["fr", "Le mot de passe n’est pas correct."],
    ["es", "La contraseña no es correcta."],
    ["de", "Das Passwort ist nicht korrekt."],
  ])("%s: a password the service refuses is said so on its field, and the decision is not sent", async (locale, wrong) => {
    const decided: unknown[] = [];
    const stepUpRequired = { status: 403, body: { error: { code: "step_up_required", message: "the password is not correct" } } };
    const { page } = await openAdmin({
      ...REQUESTS,
      "POST /v1/auth/step-up": stepUpRequired,
      [`POST /v1/admin/pro-access-requests/${REQUEST_ID}/decision`]: (_m, body) => (decided.push(body), stepUpRequired),
    }, locale);
    await harness.ready(page, "#/admin/pro-requests?status=received");
    await page.waitForSelector("[data-table=pro-requests] tbody tr");
    await page.click("tbody tr:first-child .vx-btn-primary");
    await page.click("dialog[open] .vx-btn-primary");
    // Asked for the first time: no error yet.
    await page.waitForSelector("dialog[open] input[type=password]");
    expect(await page.locator("dialog[open] [role=alert]").count()).toBe(0);
    await page.fill("dialog[open] input[type=password]", "not it");
    await page.click("dialog[open] .vx-btn-primary");
    await page.waitForSelector("dialog[open] .vx-field-error[role=alert]");
    expect(await page.textContent("dialog[open] .vx-field-error[role=alert]")).toBe(wrong);
    expect(await page.getAttribute("dialog[open] input[type=password]", "aria-invalid")).toBe("true");
    expect(await page.inputValue("dialog[open] input[type=password]")).toBe("");
    expect(decided).toHaveLength(1);
  });

  it("Enter in the password field confirms the decision, and does nothing while the field is empty", async () => {
    const stepUps: unknown[] = [];
    let asked = 0;
    const { page } = await openAdmin({
      ...REQUESTS,
      "POST /v1/auth/step-up": (_m, body) => {
        stepUps.push(body);
        return { body: { step_up_at: new Date().toISOString() } };
      },
      [`POST /v1/admin/studios/${STUDIO_ID}/publish-access`]: () =>
        ++asked === 1
          ? { status: 428, body: { error: { code: "step_up_required", message: "Confirm your password." } } }
          : { body: accessRow("Pixel", "approved") },
    });
    await harness.ready(page, "#/admin/publish-requests");
    await page.waitForSelector("[data-table=publish-requests] tbody tr");
    await page.click("tbody tr:first-child .adm-row-actions .vx-btn-primary");
    await page.click("dialog[open] .vx-dialog-actions .vx-btn-primary");
    await page.waitForSelector("dialog[open] input[type=password]:focus");
    await page.keyboard.press("Enter");
    expect(stepUps).toEqual([]);
    await page.keyboard.type("correct horse");
    await page.keyboard.press("Enter");
    await page.waitForSelector("dialog[open]", { state: "detached" });
    expect(stepUps).toEqual([{ password: "correct horse" }]);
    expect(asked).toBe(2);
  });

  it("an approved pro request stays in place with its new status", async () => {
    const { page } = await openAdmin({
      ...REQUESTS,
      [`POST /v1/admin/pro-access-requests/${REQUEST_ID}/decision`]: { body: proReview("Pixel Fund Beteiligungsgesellschaft mbH", "approved", { decided_at: "2026-12-13T10:00:00Z" }) },
    });
    await harness.ready(page, "#/admin/pro-requests?status=received");
    await page.waitForSelector("[data-table=pro-requests] tbody tr");
    await page.click("tbody tr:first-child .vx-btn-primary");
    await page.click("dialog[open] .vx-btn-primary");
    await page.waitForSelector("dialog[open]", { state: "detached" });
    expect(await page.textContent("tbody tr:first-child")).toContain("Approved");
  });
});
