// How the shell and its overlays are drawn at the window's own size: the side
// panel's foot lines up, the curation file's charter log fits its column,
// and a modal dialog's backdrop visibly dims the page behind it.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { signedInUser } from "../src/bridge/testing/fake_bridge";
import { signedIn } from "../src/bridge/testing/install_fixtures";
import { curationFile, GAME_ID as CURATION_GAME } from "../src/screens/curation/testing/fixtures";
import { gameDetail } from "../src/screens/store/testing/api_fixtures";
import { screenshot, settledView, useHarness } from "./harness";

const harness = useHarness();

/** The left edge of the first text drawn inside each element of `selector`. */
const textLefts = (page: Page, selector: string) =>
  page.$$eval(selector, (els) =>
    els.map((el) => {
      const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT, { acceptNode: (n) => (n.textContent!.trim() ? 1 : 2) });
      const text = walker.nextNode();
      if (!text) return NaN;
      const range = document.createRange();
      range.selectNodeContents(text);
      return Math.round(range.getBoundingClientRect().left * 10) / 10;
    }),
  );

describe("the shell as drawn", () => {
  it("the side panel's Settings, account line and Sign out begin their text at one edge", async () => {
    const { page } = await harness.open({ model: { session: signedIn() } });
    await harness.ready(page, "#/downloads");
    await settledView(page);
    const [settings, account, signOut] = [
      ...(await textLefts(page, ".cl-side-foot .cl-nav-link")),
      ...(await textLefts(page, ".cl-side-foot .cl-account")),
      ...(await textLefts(page, ".cl-side-foot .vx-btn")),
    ];
    await screenshot(page, "shell-side-foot");
    // Within a pixel: each glyph's own side bearing differs.
    expect(Math.abs(account! - settings!)).toBeLessThanOrEqual(1);
    expect(Math.abs(signOut! - settings!)).toBeLessThanOrEqual(1);
    // The navigation above shares that edge too.
    expect(await textLefts(page, ".cl-nav .cl-nav-link")).toEqual(expect.arrayContaining([settings]));
  });

  it("the curation file's charter log shows every column at the window's width", async () => {
    const file = {
      ...curationFile("in_review"),
      charter_log: [
        {
          charter_version: "1.0", accepted_at: "2026-11-29T08:00:00Z", via: "publish_token" as const,
          user_id: "8f14e45f-ceea-4e7b-9b6b-2c3b1d0e5a71", build_id: "01937c2e-8b1a-7c3d-9e4f-5a6b7c8d9e0f",
        },
        { charter_version: "1.0", accepted_at: "2026-11-28T08:00:00Z", via: "web" as const, user_id: "8f14e45f-ceea-4e7b-9b6b-2c3b1d0e5a71", build_id: null },
      ],
    };
    const curator = { session: signedIn({ user: { ...signedInUser()!, roles: ["player", "curator"] } }) };
    const { page } = await harness.open({ model: curator, api: { [`GET /v1/curation/games/${CURATION_GAME}`]: { body: file } } });
    await harness.ready(page, `#/curation/${CURATION_GAME}`);
    await page.waitForSelector("[data-table=charter]");
    for (const width of [1180, 1400]) {
      await page.setViewportSize({ width, height: 760 });
      await page.locator("[data-table=charter]").scrollIntoViewIfNeeded();
      await screenshot(page, `curation-charter-log-${width}`);
      const fit = await page.$eval("[data-table=charter]", (table) => {
        const wrap = table.closest(".vx-table-wrap")!;
        const last = table.querySelector("thead th:last-child")!.getBoundingClientRect();
        return { overflow: wrap.scrollWidth - wrap.clientWidth, lastRight: last.right, wrapRight: wrap.getBoundingClientRect().right };
      });
      expect(fit.overflow, `${width} px`).toBeLessThanOrEqual(0);
      expect(fit.lastRight, `${width} px`).toBeLessThanOrEqual(fit.wrapRight + 0.5);
    }
  });

  it("the report dialog's backdrop dims the page behind it to well under half its brightness", async () => {
    const { page } = await harness.open({ model: { session: signedIn() }, api: { "GET /v1/games/ember-run": { body: gameDetail(1) } } });
    await harness.ready(page, "#/g/ember-run");
    await settledView(page);
    // The page's title, light on the dark page, measured where the dialog will not cover it.
    const box = (await page.locator(".st-game-head h1").boundingBox())!;
    const clip = { x: box.x, y: box.y, width: Math.min(box.width, 120), height: box.height };
    // Decoded on a page of its own: the client's policy admits no data: address.
    const scratch = await page.context().newPage();
    const bright = async () => {
      const shot = await page.screenshot({ clip, type: "png" });
      return scratch.evaluate(async (data) => {
        const image = await createImageBitmap(await (await fetch(`data:image/png;base64,${data}`)).blob());
        const canvas = new OffscreenCanvas(image.width, image.height);
        const context = canvas.getContext("2d")!;
        context.drawImage(image, 0, 0);
        const pixels = context.getImageData(0, 0, image.width, image.height).data;
        let top = 0;
        for (let i = 0; i < pixels.length; i += 4) top = Math.max(top, 0.2126 * pixels[i]! + 0.7152 * pixels[i + 1]! + 0.0722 * pixels[i + 2]!);
        return top;
      }, shot.toString("base64"));
    };
    const before = await bright();
    await page.click(".st-secondary button:text-is('Report this game')");
    await page.waitForSelector("dialog[open] .vx-dialog-actions button");
    await settledView(page);
    await screenshot(page, "store-report-dialog-backdrop");
    const after = await bright();
    await scratch.close();
    expect(after / before).toBeLessThan(0.4);
  });
});
