// The workshop in the browser: My games, New game and a game's tabs at both
// window sizes, in English and German, without overflow; a game created to
// the end; a build published through the fake back end with its progress and
// result; a failed load with its retry.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { signedIn } from "../src/bridge/testing/install_fixtures";
import { signedInUser } from "../src/bridge/testing/fake_bridge";
import {
  build, buildList, campaign, campaignList, CHARTER, funnel, funnelRow, GAME_ID, gameList, media, profile, publishAccess, stats,
  STUDIO_ID, TOOLS, workshopGame,
} from "../src/screens/workshop/testing/fixtures";
import type { ApiTable } from "./fake_api";
import { screenshot, useHarness } from "./harness";

const harness = useHarness();
const GAME = `/v1/workshop/games/${GAME_ID}`;
const long = "Ein sehr langer Titel eines Spiels mit vielen Wörtern darin";

function member(role = "owner") {
  return { ...signedInUser()!, studios: [{ id: STUDIO_ID, name: "Forge Folk", role, publish_access: "approved" }] };
}

async function openWorkshop(api: ApiTable, locale = "en", role = "owner", model = {}) {
  const session = await harness.open({
    storage: { "velmarix.locale": locale },
    model: { session: signedIn({ user: member(role) }), ...model },
    api,
  });
  const problems = session.problems;
  const push = problems.push.bind(problems);
  // The failures under test are logged by the web view; they are not faults of the page.
  problems.push = (...items: string[]) =>
    push(...items.filter((p) => !/^console: Failed to load resource: the server responded with a status of (403|404|409|500)/.test(p)));
  return session;
}

async function noOverflow(page: Page): Promise<number[]> {
  return page.evaluate(() => {
    const main = document.getElementById("main")!;
    return [document.documentElement.scrollWidth - window.innerWidth, main.scrollWidth - main.clientWidth];
  });
}

const game = workshopGame({
  title: long,
  status: "changes_requested",
  velmarix_no: 7,
  batch_no: 2,
  media: [media("cover", 1), media("screenshot", 2)],
  checklist: { build: true, page: true, recipe: false, charter: true },
  last_decision: { outcome: "changes_requested", reason: "Please add the audio part of the Recipe.", decided_at: "2026-12-04T10:00:00Z" },
  recipe: { entries: [{ domain: "code", tool: TOOLS.items[1], tool_version: "1", level: "human", human_part: "We wrote it." }] },
});

const API: ApiTable = {
  "GET /v1/workshop/games": { body: gameList([game, workshopGame({ id: "5f3e4d6c-7a8b-4c9d-8e1f-2a3b4c5d6e7f", title: "Ember Run", status: "released" })]) },
  [`GET /v1/studios/${STUDIO_ID}/publish-access`]: { body: publishAccess("approved") },
  [`GET ${GAME}`]: { body: game },
  [`GET ${GAME}/builds`]: {
    body: buildList([
      build(),
      build({ id: "0190a0b0-0000-7000-8000-000000000002", version: "v1.3.0-beta.2", target_channel: "beta", status: "rejected", scan_status: "failed", launch_test_status: "skipped_local", live_on: [] }),
    ]),
  },
  "GET /v1/charter/current": { body: CHARTER },
  "GET /v1/tools": { body: TOOLS },
  [`GET /v1/publish/games/ember-run`]: { body: { id: GAME_ID, slug: "ember-run", title: long, status: "changes_requested", studio_id: STUDIO_ID } },
  [`GET ${GAME}/campaigns`]: { body: campaignList([campaign("Winter launch with a long campaign name", 2)]) },
  [`GET ${GAME}/funnel`]: {
    body: funnel([funnelRow(), funnelRow({ label: "Small", players: 2, d1_retention: null, d7_retention: null, d30_retention: null, median_playtime_s: null })], {
      organic: funnelRow({ campaign_id: null, link_id: null, campaign: "", label: "" }),
      sample_data: true,
    }),
  },
  [`GET ${GAME}/stats`]: { body: stats({ sample_data: true, min_cohort: 3 }) },
};

describe("workshop pages at both sizes, in English and German", () => {
  it.each([
    [1180, 760, "en"],
    [940, 600, "de"],
    [1180, 760, "de"],
    [940, 600, "en"],
  ])("%ix%i %s: every page lays out without overflow", async (width, height, locale) => {
    const { page } = await openWorkshop(API, locale);
    await page.setViewportSize({ width, height });
    for (const [hash, name, selector] of [
      ["#/workshop", "games", ".ws-games .vx-row"],
      ["#/workshop/new", "new", "#ws-title"],
      [`#/workshop/${GAME_ID}`, "page", ".ws-media-grid img"],
      [`#/workshop/${GAME_ID}?tab=recipe`, "recipe", ".ws-recipe-row"],
      [`#/workshop/${GAME_ID}?tab=builds`, "builds", "[data-table=builds] tbody tr"],
      [`#/workshop/${GAME_ID}?tab=charter`, "charter", ".ws-commitments li"],
      [`#/workshop/${GAME_ID}?tab=campaigns`, "campaigns", "#ws-funnel-retention tbody tr"],
      [`#/workshop/${GAME_ID}?tab=stats`, "stats", ".vx-stat"],
    ] as const) {
      await harness.ready(page, hash);
      await page.waitForSelector(selector);
      expect(await noOverflow(page), `${hash} ${width} ${locale}`).toEqual([0, 0]);
      if (width === 1180 || locale === "de") await screenshot(page, `workshop-${name}-${locale}-${width}`);
    }
  });
});

describe("a game's tabs in a wide window", () => {
  it("at 1920 px the page takes its full width: the builds table does not scroll, and each build's date shows once", async () => {
    const { page } = await openWorkshop(API);
    await page.setViewportSize({ width: 1920, height: 1080 });
    await harness.ready(page, `#/workshop/${GAME_ID}?tab=builds`);
    await page.waitForSelector("[data-table=builds] tbody tr");
    // On a busy machine the page can still be settling into the new window
    // size when the first row shows: what counts is the width it settles on.
    const layout = () =>
      page.evaluate(() => {
        const wrap = document.querySelector("[data-table=builds]")!.closest(".vx-table-wrap")!;
        const cell = document.querySelector("[data-table=builds] tbody tr td:last-child")!;
        const exact = cell.querySelector(".vx-time-exact")?.textContent ?? "";
        return {
          page: Math.round(document.querySelector(".ws-page")!.getBoundingClientRect().width),
          sideways: wrap.scrollWidth - wrap.clientWidth,
          dateShown: exact === "" ? -1 : cell.textContent!.split(exact).length - 1,
        };
      });
    await expect.poll(layout).toEqual({ page: 1240, sideways: 0, dateShown: 1 });
  });
});

describe("the builds table", () => {
  // Sizes of four megabytes and more, each of its checks in a different state
  // and live on two channels: the widest cells the table has.
  const wide: ApiTable = {
    ...API,
    [`GET ${GAME}/builds`]: {
      body: buildList([
        build({ install_size: 4_200_000, download_size: 4_100_000, live_on: ["stable", "beta"] }),
        build({ id: "0190a0b0-0000-7000-8000-000000000002", version: "v1.3.0-beta.2", target_channel: "beta", status: "processing", scan_status: "skipped_local", launch_test_status: "pending", live_on: [] }),
        build({ id: "0190a0b0-0000-7000-8000-000000000003", version: "1.3.0-rc.1", target_channel: "demo", status: "rejected", scan_status: "failed", launch_test_status: "skipped_local", live_on: [] }),
      ]),
    },
  };

  // The default window (1180x760, the aside beside the panel), a wide one, a
  // narrow one and the widest: a table where every check fits on its line,
  // else a block of lines per build; never a sideways scroll.
  it.each([
    [1180, 760, "fr", "lines"], [1180, 760, "de", "lines"], [1180, 760, "es", "lines"], [1180, 760, "en", "lines"],
    [1400, 900, "fr", "lines"], [1400, 900, "de", "lines"], [1400, 900, "es", "lines"], [1400, 900, "en", "lines"],
    [940, 600, "de", "lines"], [940, 600, "fr", "lines"],
    [1920, 1080, "es", "table"], [1920, 1080, "fr", "table"],
  ])("%ix%i %s: fits the panel as %s, each check on one line", async (width, height, locale, layout) => {
    const { page } = await openWorkshop(wide, locale);
    await page.setViewportSize({ width, height });
    await harness.ready(page, `#/workshop/${GAME_ID}?tab=builds`);
    await page.waitForSelector("[data-table=builds] tbody tr >> nth=2");
    const fit = () =>
      page.evaluate(() => {
        const table = document.querySelector("[data-table=builds]")!;
        const wrap = table.closest(".vx-table-wrap")!;
        return {
          sideways: wrap.scrollWidth - wrap.clientWidth,
          layout: getComputedStyle(table).display === "table" ? "table" : "lines",
        };
      });
    await expect.poll(fit).toEqual({ sideways: 0, layout });
    const lines = await page.evaluate(() =>
      [...document.querySelectorAll("[data-table=builds] .ws-step")].map((step) => {
        const range = document.createRange();
        range.selectNodeContents(step);
        return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
      }),
    );
    expect(lines).toEqual(Array(12).fill(1));
    // As blocks too, a screen reader meets a table with its column headers,
    // each value read without the column's name drawn beside it.
    const read = await page.locator("[data-table=builds]").ariaSnapshot();
    expect(read).toMatch(/^- table/);
    expect(read.match(/- columnheader /g)).toHaveLength(7);
    expect(read).toContain('- cell "v1.2.0"');
    // Each size stays whole on its line.
    const sizes = await page.locator("[data-table=builds] tbody tr >> nth=0 >> td >> nth=4").evaluate((cell) =>
      [...cell.querySelectorAll("span")].map((s) => s.getClientRects().length),
    );
    expect(sizes).toEqual([1, 1]);
    if (width !== 940) await screenshot(page, `workshop-builds-${locale}-${width}`);
  });
});

describe("the Recipe tab", () => {
  it("a key typed in a row's field draws that row alone, not the others with their lists of tools", async () => {
    const rows = ["code", "art", "audio", "music", "writing", "game_design"].map((domain) => ({
      domain, tool: TOOLS.items[0], tool_version: "1", level: "assisted", human_part: "Drawn by hand.",
    }));
    const session = await openWorkshop({ ...API, [`GET ${GAME}`]: { body: { ...game, recipe: { ...game.recipe, entries: rows } } } });
    const { page } = session;
    // React tells a development tool of every commit; this one notes the
    // elements each commit drew again (their properties are new objects).
    await page.addInitScript(() => {
      const seen = new WeakMap<object, unknown>();
      const w = window as unknown as { __drawn: Element[] };
      w.__drawn = [];
      const walk = (fiber: { tag: number; stateNode: unknown; memoizedProps: unknown; child: unknown; sibling: unknown } | null) => {
        for (let f = fiber; f; f = f.sibling as typeof f) {
          if (f.tag === 5 && f.stateNode instanceof Element) {
            if (seen.has(f.stateNode) && seen.get(f.stateNode) !== f.memoizedProps) w.__drawn.push(f.stateNode);
            seen.set(f.stateNode, f.memoizedProps);
          }
          walk(f.child as typeof f);
        }
      };
      (window as unknown as Record<string, unknown>).__REACT_DEVTOOLS_GLOBAL_HOOK__ = {
        supportsFiber: true,
        renderers: new Map(),
        inject: () => 1,
        checkDCE: () => undefined,
        onCommitFiberRoot: (_id: number, root: { current: { child: unknown } }) => walk(root.current.child as never),
        onCommitFiberUnmount: () => undefined,
        onPostCommitFiberRoot: () => undefined,
      };
    });
    await harness.ready(page, `#/workshop/${GAME_ID}?tab=recipe`);
    // Every row's list holds the service's tools.
    await page.waitForFunction(() => [...document.querySelectorAll(".ws-recipe-row option")].filter((o) => o.textContent === "Codewright").length === 6);
    await page.focus(".ws-recipe-row >> nth=0 >> input[id$=-human]");
    await page.evaluate(() => ((window as unknown as { __drawn: Element[] }).__drawn = []));
    await page.keyboard.type("abc");
    await expect.poll(() => page.inputValue(".ws-recipe-row >> nth=0 >> input[id$=-human]")).toBe("Drawn by hand.abc");
    const drawn = await page.evaluate(() => {
      const rows = [...document.querySelectorAll(".ws-recipe-row")];
      const w = window as unknown as { __drawn: Element[] };
      return {
        inTypedRow: w.__drawn.filter((e) => rows[0]!.contains(e)).length,
        inOtherRows: w.__drawn.filter((e) => rows.slice(1).some((r) => r.contains(e))).length,
      };
    });
    // The hook sees the commits at all: the typed row was drawn.
    expect(drawn.inTypedRow).toBeGreaterThan(0);
    expect(drawn.inOtherRows).toBe(0);
  });
});

describe("a game from the list to its page", () => {
  it("creates a game and lands on its page", async () => {
    let created: unknown = null;
    const fresh = workshopGame({ title: "Ember Run" });
    const { page } = await openWorkshop({
      ...API,
      "POST /v1/workshop/games": (_method, body) => {
        created = body;
        return { body: fresh };
      },
      [`GET ${GAME}`]: { body: fresh },
    });
    await harness.ready(page, "#/workshop");
    await page.click(".ws-head-actions a.vx-btn-primary");
    await page.waitForSelector("#ws-title");
    await page.fill("#ws-title", "Ember Run");
    await page.fill("#ws-short", "Run through embers.");
    await page.fill("#ws-genre", "Puzzle");
    await page.fill("#ws-session", "25");
    await page.fill("#ws-price", "2,99");
    await page.click("button[type=submit]");
    expect(await page.textContent("#ws-price-error")).toBe("Minimum price is €3, or make it free.");
    expect(created).toBeNull();
    await page.fill("#ws-price", "4,5");
    await page.click("button[type=submit]");
    await page.waitForSelector(".ws-game-title");
    expect((created as { price_cents: number }).price_cents).toBe(450);
    expect(await page.evaluate(() => location.hash)).toBe(`#/workshop/${GAME_ID}`);
  });

  it("a list that fails to load offers a retry", async () => {
    let fail = true;
    const { page } = await openWorkshop({
      ...API,
      "GET /v1/workshop/games": () => (fail ? { status: 500, body: { error: { code: "internal", message: "Down for a moment." } } } : { body: gameList([]) }),
    });
    await harness.ready(page, "#/workshop");
    await page.waitForSelector(".vx-notice.is-error");
    fail = false;
    await page.click(".vx-notice.is-error button");
    await page.waitForSelector(".vx-empty");
    expect(await page.textContent(".vx-empty")).toContain("No game yet.");
  });
});

describe("publishing a build from the Builds tab", () => {
  it("picks a folder, signs the charter, follows the upload and shows its result", async () => {
    const folder = { token: "tok-1", path: "/home/maker/builds/ember", name: "ember", files: 60_000, bytes: 1_500_000, exes: ["Ember.exe", "tools/Setup.exe"], exes_truncated: true };
    let accepted: unknown = null;
    const unsigned = { ...game, checklist: { ...game.checklist, charter: false } };
    const { page } = await openWorkshop(
      { ...API, [`GET ${GAME}`]: { body: unsigned }, [`POST ${GAME}/charter`]: (_m, body) => ((accepted = body), { body: {} }) },
      "en",
      "owner",
      { nextPick: folder },
    );
    await page.setViewportSize({ width: 940, height: 600 });
    await harness.ready(page, `#/workshop/${GAME_ID}?tab=builds`);
    await page.waitForSelector(".ws-upload form");
    await page.click(".ws-folder button");
    await page.waitForSelector(".ws-folder-name");
    expect(await page.textContent(".ws-upload")).toContain("This folder is large (2 MB, 60,000 files).");
    await page.fill(`#ws-version-${GAME_ID}`, "1.4.0");
    expect(await page.isDisabled(".ws-upload button[type=submit]")).toBe(true);
    for (const box of await page.$$(".ws-upload .ws-commitments input[type=checkbox]")) await box.check();
    await screenshot(page, "workshop-upload-form-en-940");
    await page.click(".ws-upload button[type=submit]");
    await page.waitForSelector(".ws-upload .ws-done-line");
    expect(accepted).toEqual({ version: "3", commitments: [true, true, true, true, true, true, true] });
    const result = await page.textContent(".ws-upload");
    expect(result).toContain("Build v1.4.0 uploaded");
    expect(result).toContain("On the Stable channel.");
    expect(result).toContain("2 of 2 blocks sent (100 B).");
    // The form is kept, with its values, but out of sight while the result shows.
    expect(await page.isVisible(".ws-upload form")).toBe(false);
    await screenshot(page, "workshop-upload-done-en-940");
    await page.click("text=Upload another build");
    await page.waitForSelector(".ws-upload button[type=submit]", { state: "visible" });
    expect(await page.inputValue(`#ws-version-${GAME_ID}`)).toBe("1.4.0");
  });
});

describe("a cover sent to storage from the Page tab", () => {
  it("puts the file at the signed address with its type and no token, then completes it", async () => {
    const UPLOAD = "https://content.velmarix.test/upload/cover-1";
    const MEDIA_ID = "0000000a-aaaa-4bbb-8ccc-dddddddddddd";
    let stored: { type: string | undefined; auth: string | undefined; size: number } | null = null;
    let completed = false;
    const { page, context, api } = await openWorkshop({
      ...API,
      [`GET ${GAME}`]: () => ({ body: completed ? { ...game, media: [...game.media, media("cover", 3)] } : game }),
      [`POST ${GAME}/media/upload-url`]: { body: { media_id: MEDIA_ID, url: UPLOAD } },
      [`POST ${GAME}/media/${MEDIA_ID}/complete`]: () => ((completed = true), { body: media("cover", 3) }),
    });
    await context.route(UPLOAD, async (route) => {
      const request = route.request();
      if (request.method() === "OPTIONS") {
        await route.fulfill({ status: 204, headers: { "Access-Control-Allow-Origin": "*", "Access-Control-Allow-Methods": "PUT", "Access-Control-Allow-Headers": "content-type" } });
        return;
      }
      stored = { type: request.headers()["content-type"], auth: request.headers()["authorization"], size: request.postDataBuffer()?.length ?? 0 };
      await route.fulfill({ status: 200, headers: { "Access-Control-Allow-Origin": "*" }, body: "" });
    });
    await harness.ready(page, `#/workshop/${GAME_ID}`);
    await page.waitForSelector(".ws-media-grid img");
    const chooser = page.waitForEvent("filechooser");
    await page.click("text=Add another cover");
    await (await chooser).setFiles({ name: "cover.png", mimeType: "image/png", buffer: Buffer.alloc(4096, 1) });
    await expect.poll(() => page.locator(".ws-media-grid img").count()).toBe(3);
    expect(stored).toEqual({ type: "image/png", auth: undefined, size: 4096 });
    expect(api.calls.find((c) => c.key === `POST ${GAME}/media/upload-url`)!.body).toEqual({ kind: "cover", content_type: "image/png", size: 4096 });
  });
});

describe("a page reloaded during an upload", () => {
  it("finds the running publication and shows it as checking until progress arrives", async () => {
    const { page } = await openWorkshop(API, "en", "owner", { pushRunning: GAME_ID });
    await harness.ready(page, `#/workshop/${GAME_ID}?tab=builds`);
    await page.waitForSelector(".ws-progress");
    expect(await page.textContent(".ws-progress .vx-heading")).toBe("Checking access…");
    expect(await page.getAttribute(".ws-progress .vx-progress", "aria-valuenow")).toBeNull();
    await page.evaluate((id) => {
      const fake = (window as unknown as { __velmarixFake: { emit(e: string, p: unknown): void } }).__velmarixFake;
      fake.emit("workshop-push", { game_id: id, state: "running", progress: { phase: "uploading", bytes_done: 500_000, bytes_total: 1_000_000, chunks_done: 3, chunks_total: 8 } });
    }, GAME_ID);
    await expect.poll(() => page.textContent(".ws-progress-line")).toBe("500 KB of 1 MB · 3 of 8 blocks");
    await screenshot(page, "workshop-upload-progress-en-1180");
  });
});

describe("my games of a creator in two studios", () => {
  it("names each studio's publishing region by the studio, whether its status loaded or failed", async () => {
    const other = "7a8b9c0d-1e2f-4a3b-8c4d-5e6f7a8b9c0d";
    const user = {
      ...signedInUser()!,
      studios: [
        { id: STUDIO_ID, name: "Forge Folk", role: "owner", publish_access: "requested" },
        { id: other, name: "Night Owl", role: "member", publish_access: "none" },
      ],
    };
    const { page } = await openWorkshop(
      {
        ...API,
        [`GET /v1/studios/${STUDIO_ID}/publish-access`]: { body: publishAccess("requested") },
        [`GET /v1/studios/${other}/publish-access`]: { status: 500, body: { error: { code: "internal", message: "x" } } },
      },
      "en",
      "owner",
      { session: signedIn({ user }) },
    );
    await harness.ready(page, "#/workshop");
    await expect.poll(() => page.locator(".ws-access").count()).toBe(2);
    const names = await page.$$eval(".ws-access", (regions) =>
      regions.map((r) => document.getElementById(r.getAttribute("aria-labelledby") ?? "")?.textContent ?? r.getAttribute("aria-label")),
    );
    expect(names).toEqual(["Publishing games · Forge Folk", "Publishing games · Night Owl"]);
  });
});

describe("studio onboarding and the public page at both sizes", () => {
  const studioApi: ApiTable = {
    ...API,
    [`GET /v1/studios/${STUDIO_ID}/publish-access`]: { body: publishAccess("rejected", { reason: "The studio page says nothing about the games yet." }) },
    [`GET /v1/studios/${STUDIO_ID}/profile`]: {
      body: profile({
        tagline: "Small games about fire.",
        links: [{ kind: "website", url: "https://forge.example/" }, { kind: "x", url: "https://x.com/forge" }],
        videos: [{ youtube_id: "dQw4w9WgXcQ", title: "Trailer" }],
      }),
    },
    "GET /v1/studios/ostrel-studio": { status: 404, body: { error: { code: "not_found", message: "No such studio." } } },
  };

  it.each([
    [1180, 760, "en"],
    [940, 600, "de"],
  ])("%ix%i %s: the three steps and the editor lay out without overflow", async (width, height, locale) => {
    const { page } = await openWorkshop(studioApi, locale);
    await page.setViewportSize({ width, height });
    for (const [hash, name, selector] of [
      ["#/workshop/studio/new", "studio-new", "#ws-studio-name"],
      [`#/workshop/studio/details?studio=${STUDIO_ID}`, "studio-details", "#ws-details-website"],
      [`#/workshop/studio/publish?studio=${STUDIO_ID}`, "studio-publish", ".ws-access .vx-btn-primary"],
      ["#/workshop/profile", "profile", "[id^=ws-video-url-]"],
    ] as const) {
      await harness.ready(page, hash);
      await page.waitForSelector(selector);
      expect(await noOverflow(page), `${hash} ${width} ${locale}`).toEqual([0, 0]);
      await screenshot(page, `workshop-${name}-${locale}-${width}`);
    }
  });

  it("the editor refuses an address on another network at its field", async () => {
    const { page, api } = await openWorkshop(studioApi);
    await harness.ready(page, "#/workshop/profile");
    await page.waitForSelector("[id^=ws-link-url-]");
    await page.fill("[id^=ws-link-url-] >> nth=1", "https://example.com/forge");
    await page.click(".ws-medium button[type=submit]");
    await page.waitForSelector(".vx-field-error");
    expect(await page.textContent(".vx-field-error")).toBe("Use a full https:// address on this network.");
    expect(api.requests).not.toContain(`PUT /v1/studios/${STUDIO_ID}/profile`);
  });
});
