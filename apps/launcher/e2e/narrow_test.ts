// The longest screens in French and German at the smallest window (940x600):
// nothing is cut or pushed out of its box. Also the update notice beside the
// notices, the keyboard focus on a row's action, and the scroll position after
// going back.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import type { UpdateSnapshot } from "../src/bridge/records";
import { everyState, signedIn, view } from "../src/bridge/testing/install_fixtures";
import { screenshot, useHarness } from "./harness";

const harness = useHarness();
const SMALL = { width: 940, height: 600 };

const READY: UpdateSnapshot = { status: "ready", version: "0.3.0", current_version: "0.2.3", required: false, notes: "Faster downloads." };

// Text that does not fit where it stands: the page scrolling sideways, the
// main area scrolling sideways, an element past the window's edge, or a box
// whose content is wider than it (ellipses put on purpose excepted).
function layoutProblems(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const problems: string[] = [];
    if (document.documentElement.scrollWidth > innerWidth) problems.push("the page scrolls sideways");
    const main = document.getElementById("main");
    if (main && main.scrollWidth > main.clientWidth + 1) problems.push("the main area scrolls sideways");
    const boxes = document.querySelectorAll<HTMLElement>(
      "#root button, #root h1, #root h2, #root p, #root label, #root .vx-notice, #root .cl-item, dialog[open] button, dialog[open] p, dialog[open] h2",
    );
    for (const el of boxes) {
      const r = el.getBoundingClientRect();
      // Texts for assistive technology only are clipped on purpose.
      if (r.width <= 1 || r.height <= 1 || el.closest(".vx-visually-hidden")) continue;
      const name = `${el.tagName.toLowerCase()}.${el.className} "${(el.textContent ?? "").slice(0, 40)}"`;
      if (r.right > innerWidth + 0.5 || r.left < -0.5) problems.push(`${name} is past the window's edge`);
      const style = getComputedStyle(el);
      if (style.display === "inline" || style.textOverflow === "ellipsis") continue;
      if (el.scrollWidth > el.clientWidth + 1) problems.push(`${name} is wider inside than its box`);
    }
    return problems;
  });
}

async function publish(page: Page, snapshot: UpdateSnapshot) {
  await page.evaluate((s) => {
    window.__velmarixFake!.model.update = s;
    window.__velmarixFake!.emit("client-update", s);
  }, snapshot);
}

describe.each([
  ["fr", "fr-FR"],
  ["de", "de-DE"],
])("%s at 940x600", (lang, locale) => {
  it("downloads, settings and the update dialogs fit", async () => {
    const game = view("Gloam Works", { status: "running" }, { version: "0.9.0" });
    const { page } = await harness.open({
      locale,
      viewport: SMALL,
      model: { session: signedIn(), installs: [...everyState(), game] },
    });
    await harness.ready(page, "#/downloads");
    await page.waitForSelector(".cl-downloads .cl-item");
    expect(await page.evaluate(() => document.documentElement.lang)).toBe(lang);
    expect(await layoutProblems(page)).toEqual([]);
    await screenshot(page, `downloads-${lang}-940`);

    await page.click(".cl-nav-link[href='#/settings']");
    await page.waitForSelector(".cl-settings .cl-update-line");
    expect(await layoutProblems(page)).toEqual([]);
    await screenshot(page, `settings-${lang}-940`);

    // The dialogs: blocked by a running game, required, installing.
    await publish(page, READY);
    await page.click(".cl-update .vx-btn-primary");
    await page.waitForSelector("dialog[open] .cl-update-blocked");
    expect(await layoutProblems(page)).toEqual([]);
    await page.click("dialog[open] .vx-btn-primary");
    await publish(page, { ...READY, status: "downloading", percent: 40, required: true });
    await page.waitForSelector("dialog[open] .vx-progress");
    expect(await layoutProblems(page)).toEqual([]);
    await screenshot(page, `update-required-${lang}-940`);
    await publish(page, { ...READY, status: "installing" });
    await page.waitForSelector("dialog[open] .vx-dialog-body");
    await expect.poll(() => page.locator("dialog[open] .vx-progress").count()).toBe(0);
    expect(await layoutProblems(page)).toEqual([]);
  });

  it("the sign-in view with the simulated sign-in and the installed games fits", async () => {
    const local = {
      version: "0.2.3", build_env: "production", forced_locale: null, api_url: "https://velmarix.test",
      web_url: "https://velmarix.test", install_id: "3f1b2a9c-0d4e-4b7a-9c2e-5a6b7c8d9e0f", local: true,
      simulated: ["dev_login"], signing_key_ids: ["local-1"], library_dir: "/games",
    };
    const { page } = await harness.open({ locale, viewport: SMALL, model: { appInfo: local, metaEnv: "local", installs: everyState() } });
    await harness.ready(page);
    await page.waitForSelector(".cl-signin-local");
    await page.waitForSelector(".cl-signin .cl-item");
    expect(await layoutProblems(page)).toEqual([]);
    await screenshot(page, `sign-in-${lang}-940`);
  });

  it("the side panel's search placeholder fits its field", async () => {
    const { page } = await harness.open({ locale, viewport: SMALL, model: { session: signedIn() } });
    await harness.ready(page, "#/downloads");
    // Measured as text in the field itself: the field keeps room for its clear
    // button, which a measure of the text alone would miss.
    const fits = await page.evaluate(() => {
      const input = document.querySelector<HTMLInputElement>("#cl-search-field")!;
      input.value = input.placeholder;
      const fit = input.scrollWidth <= input.clientWidth;
      input.value = "";
      return fit;
    });
    expect(fits).toBe(true);
  });
});

describe("update notice and notices", () => {
  it.each([
    [940, 600],
    [1180, 760],
    [1440, 900],
  ])("both stay in view, apart, at %ix%i", async (width, height) => {
    const { page } = await harness.open({ viewport: { width, height }, model: { session: signedIn(), update: READY } });
    await harness.ready(page, "#/downloads");
    await page.waitForSelector(".cl-update");
    await page.evaluate(() => {
      for (const text of ["First notice.", "A second, longer notice that takes two lines.", "Third notice."]) {
        window.__velmarixFake!.emit("notice", { level: "error", message: { code: "x", text } });
      }
    });
    await expect.poll(() => page.locator(".cl-toast").count()).toBe(3);
    // Entrance movements end before the boxes are measured.
    await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== "running" || a.effect?.getTiming().iterations === Infinity));
    const boxes = await page.evaluate(() =>
      [".cl-update", ...[...document.querySelectorAll(".cl-toast")].map((_, i) => `.cl-toast:nth-child(${i + 1})`)].map((selector) => {
        const r = document.querySelector(selector)!.getBoundingClientRect();
        return { selector, left: r.left, top: r.top, right: r.right, bottom: r.bottom };
      }),
    );
    const [update, ...toasts] = boxes;
    for (const box of boxes) {
      expect(box.left, box.selector).toBeGreaterThanOrEqual(0);
      expect(box.top, box.selector).toBeGreaterThanOrEqual(0);
      expect(box.right, box.selector).toBeLessThanOrEqual(width);
      expect(box.bottom, box.selector).toBeLessThanOrEqual(height);
    }
    for (const toast of toasts) {
      const apart = toast.right <= update!.left || toast.left >= update!.right || toast.bottom <= update!.top || toast.top >= update!.bottom;
      expect(apart, `${toast.selector} overlaps the update notice`).toBe(true);
    }
    // A notice's action sits below its text, at the left.
    const actions = await page.evaluate(() =>
      [...document.querySelectorAll(".cl-dock .vx-notice")].map((n) => {
        const text = n.querySelector(".vx-notice-text")!.getBoundingClientRect();
        const button = n.querySelector(".vx-notice-action button")!.getBoundingClientRect();
        return { below: button.top >= text.bottom, atLeft: Math.abs(button.left - text.left) < 1 };
      }),
    );
    expect(actions).toHaveLength(4);
    for (const a of actions) expect(a).toEqual({ below: true, atLeft: true });
    // The update notice keeps its place beside the side panel, at the bottom.
    expect(update!.left).toBe(256);
    expect(update!.bottom).toBe(height - 24);
    if (width === 940) await screenshot(page, "update-and-notices-940");
  });
});

describe("keyboard", () => {
  it("keeps the focus on a row's action across Pause and Resume", async () => {
    const game = view("Ashen Road", { status: "downloading", progress: 0.4 }, { bytes_done: 4, bytes_total: 10 });
    const { page } = await harness.open({ model: { session: signedIn(), installs: [game] } });
    await harness.ready(page, "#/downloads");
    const action = page.locator(".cl-downloads .cl-item .cl-actions button").first();
    await action.focus();
    await page.keyboard.press("Enter");
    await expect.poll(() => action.textContent()).toBe("Resume");
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe("Resume");
    await page.keyboard.press("Enter");
    await expect.poll(() => action.textContent()).toBe("Pause");
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe("Pause");
  });
});

describe("going back", () => {
  it("puts the main area back where it was", async () => {
    const many = Array.from({ length: 14 }, (_, i) => view(`Game ${String(i).padStart(2, "0")}`, { status: "queued" }));
    const { page } = await harness.open({ viewport: SMALL, model: { session: signedIn(), installs: many } });
    await harness.ready(page, "#/downloads");
    await page.waitForSelector(".cl-downloads .cl-item");
    await page.evaluate(() => document.getElementById("main")!.scrollTo(0, 400));
    await expect.poll(() => page.evaluate(() => document.getElementById("main")!.scrollTop)).toBe(400);
    await page.click(".cl-nav-link[href='#/settings']");
    await page.waitForSelector(".cl-settings");
    expect(await page.evaluate(() => document.getElementById("main")!.scrollTop)).toBe(0);
    await page.goBack();
    await page.waitForSelector(".cl-downloads");
    await expect.poll(() => page.evaluate(() => document.getElementById("main")!.scrollTop)).toBe(400);
  });
});
