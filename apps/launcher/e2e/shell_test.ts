// The page shell in the browser: navigation, search, notices, deep links,
// consent, sign-out, the offline page, and the whole page at both window sizes.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { everyState, signedIn, view } from "../src/bridge/testing/install_fixtures";
import { screenshot, useHarness } from "./harness";

const harness = useHarness();

const fake = (page: Page) => page.evaluate(() => window.__velmarixFake!.calls.map((c) => c.command));

describe("signed-in shell", () => {
  it("navigates with the side panel, counts active downloads and keeps the store area of a game page", async () => {
    const { page } = await harness.open({
      model: { session: signedIn(), installs: everyState() },
      api: {
        "GET /v1/me/notifications": {
          body: {
            items: [{
              id: "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b", kind: "publish_access.approved", title: "t", body: "b",
              action: { target: "workshop", label: "Open", path: "/workshop" },
              data: { studio_name: "Night Owl" }, read_at: null, created_at: "2026-12-01T10:00:00Z",
            }],
            unread_count: 1,
            next_cursor: null,
          },
        },
      },
    });
    await harness.ready(page);
    const current = () => page.locator(".cl-nav-link[aria-current=page]").allTextContents();
    await expect.poll(current).toEqual(["Showcase"]);
    await expect.poll(() => page.locator(".cl-nav-link", { hasText: "Downloads" }).textContent()).toBe("Downloads4");
    await expect.poll(() => page.locator(".cl-nav-link", { hasText: "Notifications" }).textContent()).toBe("Notifications1");
    // Curation and Admin only for those roles.
    expect(await page.locator(".cl-nav-link", { hasText: "Curation" }).count()).toBe(0);
    await screenshot(page, "shell-showcase");

    await page.click(".cl-nav-link:has-text('Library')");
    expect(await page.evaluate(() => location.hash)).toBe("#/library");
    await page.evaluate(() => (location.hash = "#/g/frost-ledger"));
    await expect.poll(current).toEqual(["Library"]);
    await page.goBack();
    await expect.poll(current).toEqual(["Library"]);

    await page.click(".cl-nav-link:has-text('Workshop')");
    await page.waitForSelector(".ws-page[data-screen='workshop.games']");
    await page.click(".cl-nav-link:has-text('Notifications')");
    await page.waitForSelector(".vx-note.is-unread");
    await page.click(".vx-note-foot .vx-btn-primary");
    expect(await page.evaluate(() => location.hash)).toBe("#/workshop");
    await expect.poll(() => page.locator(".cl-nav-link", { hasText: "Notifications" }).textContent()).toBe("Notifications");
  });

  it.each([
    ["en", "The Velmarix team paused publishing for your studio."],
    ["fr", "L’équipe Velmarix a suspendu la publication pour votre studio."],
    ["es", "El equipo de Velmarix ha pausado la publicación de tu estudio."],
    ["de", "Das Velmarix-Team hat das Veröffentlichen für dein Studio pausiert."],
  ])("%s: a notification that names no studio reads as a whole sentence", async (locale, body) => {
    const { page } = await harness.open({
      storage: { "velmarix.locale": locale },
      model: { session: signedIn() },
      api: {
        "GET /v1/me/notifications": {
          body: {
            items: [{
              id: "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b", kind: "publish_access.revoked", title: "t", body: "b", action: null,
              data: {}, read_at: null, created_at: "2026-12-01T10:00:00Z",
            }],
            unread_count: 1,
            next_cursor: null,
          },
        },
      },
    });
    await harness.ready(page, "#/notifications");
    await page.waitForSelector(".vx-note");
    expect(await page.textContent(".vx-note-body")).toBe(body);
  });

  it("a game page opened directly highlights Browse", async () => {
    const { page } = await harness.open({ model: { session: signedIn() } });
    await harness.ready(page, "#/g/frost-ledger");
    expect(await page.locator(".cl-nav-link[aria-current=page]").allTextContents()).toEqual(["Browse"]);
    // The start asks in this order, without waiting for one answer before the next
    // (the session store listens before the shell); only the second app_info
    // waits for the session.
    const start = await page.evaluate(() =>
      window.__velmarixFake!.calls
        .map((c) => (c.command === "plugin:event|listen" ? `listen ${String(c.args.event)}` : c.command))
        .filter((c) => !c.includes("client-update") && c !== "client_update_state" && c !== "access_token" && c !== "set_interface_locale"),
    );
    expect(start.slice(0, 11)).toEqual([
      "app_info", "session", "listen session-changed", "listen sign-in-browser-failed", "installs", "local_playtime",
      "listen installs-changed", "listen notice", "listen deep-link",
      "take_pending_link", "app_info",
    ]);
  });

  it("searches from the side panel and focuses the field with /", async () => {
    const { page } = await harness.open({ model: { session: signedIn() } });
    await harness.ready(page, "#/downloads");
    await page.keyboard.press("/");
    expect(await page.evaluate(() => document.activeElement?.id)).toBe("cl-search-field");
    await page.keyboard.type("  ember  ");
    await page.keyboard.press("Enter");
    expect(await page.evaluate(() => location.hash)).toBe("#/browse?q=ember");
    expect(await page.inputValue("#cl-search-field")).toBe("");
    // On Browse the key is the page's own.
    await page.click("#main");
    await page.keyboard.press("/");
    expect(await page.evaluate(() => document.activeElement?.id)).toBe("st-search");
    // Its text selected as the side field's is elsewhere: what is typed replaces it.
    await page.keyboard.type("comet");
    expect(await page.inputValue("#st-search")).toBe("comet");
  });

  it("shows the admin entries by role, from the last user when the profile is missing", async () => {
    const { page } = await harness.open({
      model: {
        session: signedIn({
          user: null,
          last_user: { id: "u", display_name: "Mod Erator", roles: ["admin"], has_studio: false },
        }),
      },
    });
    await harness.ready(page, "#/admin?days=30");
    expect(await page.locator(".cl-nav-link").allTextContents()).toEqual([
      "Showcase", "Browse", "Library", "Downloads", "Notifications", "Workshop", "Curation", "Admin", "Settings",
    ]);
    expect(await page.locator(".cl-nav-link[aria-current=page]").allTextContents()).toEqual(["Admin"]);
    expect(await page.textContent(".cl-account")).toBe("Mod Erator");
  });

  it("opens a game from a deep link only when its slug is well formed", async () => {
    const { page } = await harness.open({ model: { session: signedIn(), pendingLink: "first-game" } });
    await harness.ready(page);
    await expect.poll(() => page.evaluate(() => location.hash)).toBe("#/g/first-game");
    await page.evaluate(() => window.__velmarixFake!.emit("deep-link", { slug: "../../settings" }));
    await page.evaluate(() => window.__velmarixFake!.emit("deep-link", { slug: "Bad Slug" }));
    // The page takes the pending link for every announcement, well formed or not: both were handled.
    await expect.poll(async () => (await fake(page)).filter((c) => c === "take_pending_link").length).toBe(3);
    expect(await page.evaluate(() => location.hash)).toBe("#/g/first-game");
    await page.evaluate(() => window.__velmarixFake!.emit("deep-link", { slug: "second-game" }));
    await expect.poll(() => page.evaluate(() => location.hash)).toBe("#/g/second-game");
    expect((await fake(page)).filter((c) => c === "take_pending_link").length).toBe(4);
  });

  it("shows back-end notices and the failure of an action as notices", async () => {
    const game = view("Frost Ledger", { status: "installed", version: "2.0.1" });
    const { page } = await harness.open({ model: { session: signedIn({ online: false }), installs: [game] } });
    await harness.ready(page);
    await page.evaluate(() =>
      window.__velmarixFake!.emit("notice", {
        level: "error",
        message: { code: "no_space", text: "x", params: { needed_bytes: 5e9, free_bytes: 1.2e9 } },
      }),
    );
    await page.waitForSelector(".cl-toast.is-error");
    expect(await page.textContent(".cl-toast .vx-notice-text")).toBe("Not enough disk space. 5.0 GB needed, 1.2 GB free.");
    // Play fails at the back end: the answer goes to the command only, so the page must say it.
    await page.evaluate(() => window.__velmarixFake!.failNext("play", { code: "update_unfinished", text: "x" }));
    await page.click(".cl-item button:has-text('Play')");
    await expect.poll(() => page.locator(".cl-toast .vx-notice-text").allTextContents()).toContain(
      "An update did not finish. Resume it before you play.",
    );
    await page.click(".cl-toast:first-child button:has-text('Dismiss')");
    expect(await page.locator(".cl-toast").count()).toBe(1);
  });

  it("F6 takes focus to a notice's Dismiss and back; a notice's time stands while it holds the focus or the pointer; an error stays", async () => {
    const { page } = await harness.open({ model: { session: signedIn() } });
    await page.clock.install();
    await harness.ready(page, "#/downloads");
    await page.waitForSelector("main h1");
    await page.clock.pauseAt(Date.now() + 1_000);
    const toasts = () => page.locator(".cl-toast").count();
    const focused = () => page.evaluate(() => document.activeElement?.id || document.activeElement?.closest(".cl-toast")?.textContent);
    const notice = (level: string, text: string) =>
      page.evaluate(([level, text]) => window.__velmarixFake!.emit("notice", { level, message: { code: "x", text } }), [level, text]);

    await page.focus("#cl-search-field");
    await notice("info", "Verified.");
    await page.waitForSelector(".cl-toast:has-text('Verified.')");
    // A notice that appears leaves the focus where it was.
    expect(await focused()).toBe("cl-search-field");
    await page.keyboard.press("F6");
    expect(await focused()).toMatch(/^Verified\./);
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe("Dismiss");
    await page.clock.runFor(60_000);
    expect(await toasts()).toBe(1);
    await page.keyboard.press("F6");
    expect(await focused()).toBe("cl-search-field");
    // The time it had left runs on: it does not start over.
    await page.clock.runFor(4_000);
    expect(await toasts()).toBe(1);
    await page.clock.runFor(1_100);
    await expect.poll(toasts).toBe(0);

    // An error waits for its reader, however slow.
    await notice("error", "Download interrupted.");
    await page.waitForSelector(".cl-toast:has-text('Download interrupted.')");
    await page.clock.runFor(3_600_000);
    expect(await toasts()).toBe(1);
    await page.click(".cl-toast button:has-text('Dismiss')");
    await expect.poll(toasts).toBe(0);
    await page.focus("#cl-search-field");

    await notice("info", "Probe.");
    await page.hover(".cl-toast");
    await page.clock.runFor(60_000);
    expect(await toasts()).toBe(1);
    await page.mouse.move(1, 1);
    await page.clock.runFor(5_100);
    await expect.poll(toasts).toBe(0);

    // Dismiss from the keyboard: the last notice hands focus back.
    await notice("error", "Download interrupted.");
    await page.waitForSelector(".cl-toast");
    await page.keyboard.press("F6");
    await page.keyboard.press("Enter");
    await expect.poll(toasts).toBe(0);
    expect(await focused()).toBe("cl-search-field");

    // Two of them: the first Dismiss hands focus to the second's, whose
    // Dismiss still knows where the keyboard came from.
    await notice("error", "Download interrupted.");
    await notice("error", "Install failed.");
    await expect.poll(toasts).toBe(2);
    await page.keyboard.press("F6");
    await page.keyboard.press("Enter");
    await expect.poll(toasts).toBe(1);
    expect(await focused()).toMatch(/^Download interrupted\./);
    await page.keyboard.press("Enter");
    await expect.poll(toasts).toBe(0);
    expect(await focused()).toBe("cl-search-field");
  });

  it("a notice about a game stands in for the earlier one about that game, and for no other", async () => {
    const damaged = { code: "file_mismatch", text: "x" };
    const failed = { code: "download_failed", text: "The download failed." };
    const verified = { code: "files_verified", text: "All files verified.", params: { count: "12" } };
    const ember = view("Ember Run", { status: "needs_repair" }, { error: damaged });
    const ashen = view("Ashen Road", { status: "installed", version: "1.0" });
    const { page } = await harness.open({ model: { session: signedIn(), installs: [ember, ashen] } });
    await harness.ready(page, "#/downloads");
    const texts = () => page.locator(".cl-toast .vx-notice-text").allTextContents();
    const notice = (level: string, message: object, game?: string) =>
      page.evaluate(([level, message, game]) => window.__velmarixFake!.emit("notice", { level, message, game_id: game }), [level, message, game] as const);

    await notice("error", damaged, ember.game_id);
    await notice("error", { code: "other", text: "Sign-out failed." });
    await expect.poll(texts).toEqual(["A file didn't match its signature. Repair to download it again.", "Sign-out failed."]);
    // Ashen Road's failure leaves Ember Run's notice alone, though both games
    // now fail alike and the install list tells neither apart.
    await notice("error", failed, ashen.game_id);
    await expect.poll(texts).toHaveLength(3);
    // Ember Run's repair fails in turn: its new failure takes the place of the old.
    await notice("error", failed, ember.game_id);
    await expect.poll(texts).toEqual(["Sign-out failed.", "The download failed.", "The download failed."]);
    // And a verify that finds it whole takes the place of that failure.
    await notice("info", verified, ember.game_id);
    await expect.poll(texts).toEqual(["Sign-out failed.", "The download failed.", "12 of 12 files verified"]);
  });

  it("a notice that arrives while a modal dialog is open stays until the dialog has closed and F6 reaches it", async () => {
    const { page } = await harness.open({ model: { session: signedIn({ consent_asked: false }) } });
    await page.clock.install();
    await harness.ready(page);
    await page.waitForSelector("dialog[open] >> text=Before you play");
    const toasts = () => page.locator(".cl-toast").count();
    await page.evaluate(() => window.__velmarixFake!.emit("notice", { level: "info", message: { code: "x", text: "Probe." } }));
    await page.waitForSelector(".cl-toast:has-text('Probe.')");
    await page.clock.runFor(60_000);
    expect(await toasts()).toBe(1);
    await page.click("dialog[open] button:text-is('Share')");
    await expect.poll(() => page.locator("dialog[open]").count()).toBe(0);
    await page.keyboard.press("F6");
    expect(await page.evaluate(() => document.activeElement?.closest(".cl-toast")?.textContent)).toMatch(/^Probe\./);
    // Once reached and left, its own time runs on.
    await page.keyboard.press("F6");
    await page.clock.runFor(5_100);
    await expect.poll(toasts).toBe(0);
  });

  it("keeps the consent question open with the failure, and closes it once the choice is stored", async () => {
    const { page } = await harness.open({ model: { session: signedIn({ consent_asked: false }) } });
    await harness.ready(page);
    await page.waitForSelector("dialog[open] >> text=Before you play");
    await screenshot(page, "consent");
    await page.keyboard.press("Escape");
    expect(await page.locator("dialog[open]").count()).toBe(1);
    await page.evaluate(() => window.__velmarixFake!.failNext("set_consent", { code: "offline", text: "x" }));
    await page.click("dialog[open] button:text-is('Share')");
    await page.waitForSelector("dialog[open] .vx-notice-error");
    expect(await page.textContent("dialog[open] .vx-notice-error")).toBe("Can't reach Velmarix. Your installed games still work.");
    await page.click("dialog[open] button:text-is('Share')");
    await expect.poll(() => page.locator("dialog[open]").count()).toBe(0);
    expect(await page.evaluate(() => window.__velmarixFake!.model.session.share_play_data)).toBe(true);
  });

  it("says so when sign-out fails and stays signed in; a sign-out that works returns to the sign-in view", async () => {
    const { page } = await harness.open({ model: { session: signedIn() } });
    await harness.ready(page, "#/downloads");
    await page.evaluate(() => window.__velmarixFake!.failNext("sign_out", { code: "other", text: "Revocation failed." }));
    await page.click(".cl-side-foot button:has-text('Sign out')");
    await expect.poll(() => page.locator(".cl-toast .vx-notice-text").allTextContents()).toEqual([
      "Revocation failed.",
    ]);
    expect(await page.locator(".cl-shell").count()).toBe(1);
    await page.click(".cl-side-foot button:has-text('Sign out')");
    await page.waitForSelector(".cl-signin");
    expect(await page.evaluate(() => location.hash)).toBe("#/");
  });

  it.each([
    [1180, 760],
    [1400, 900],
    [940, 600],
  ])("%ix%i: a notice left from before a sign-out hides none of the sign-in view's installed games", async (width, height) => {
    const titles = ["Ember Run", "Ashen Road", "Brine Lantern", "Cinder Vale", "Dusk Relay", "Frost Ledger"];
    const games = titles.map((title) => view(title, { status: "installed", version: "1.0" }));
    const { page } = await harness.open({ model: { session: signedIn(), installs: games }, viewport: { width, height } });
    await harness.ready(page, "#/library");
    await page.evaluate(() =>
      window.__velmarixFake!.emit("notice", { level: "error", message: { code: "other", text: "The game could not start. Its folder is missing, or a file in it." } }),
    );
    await page.waitForSelector(".cl-toast");
    await page.click(".cl-side-foot button:has-text('Sign out')");
    await page.waitForSelector(`.cl-signin .cl-item >> nth=${titles.length - 1}`);
    expect(await page.locator(".cl-toast").count()).toBe(1);
    // Each control, scrolled into view as focus would bring it, takes the click
    // aimed at it, once the page has settled: on a busy machine the room kept
    // for the notices and the rows' entrance can still be on their way.
    const unreached = () =>
      page.evaluate(() =>
        [...document.querySelectorAll<HTMLElement>(".cl-signin .cl-item button")].flatMap((el) => {
          el.scrollIntoView({ block: "nearest" });
          const box = el.getBoundingClientRect();
          const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
          return hit !== null && el.contains(hit) ? [] : [el.getAttribute("aria-label")!];
        }),
      );
    await expect.poll(unreached).toEqual([]);
    expect(await page.locator(".cl-signin .cl-item button").count()).toBe(2 * titles.length);
  });

  it("offline, replaces the store with the offline page and its installed games", async () => {
    const game = view("Frost Ledger", { status: "installed", version: "2.0.1" });
    const { page, api } = await harness.open({ model: { session: signedIn({ online: false }), installs: [game] } });
    await harness.ready(page, "#/browse");
    await page.waitForSelector(".cl-offline .cl-item");
    expect(await page.textContent(".cl-offline .vx-heading")).toBe("Installed on this computer");
    await page.evaluate(() => (window.__velmarixFake!.model.session = { ...window.__velmarixFake!.model.session, online: true }));
    await page.click(".cl-offline button:has-text('Try again')");
    await page.waitForSelector(".st-browse[data-screen=browse]");
    await expect.poll(() => api.requests).toContain("GET /v1/meta");
  });

  it("shows the environment banner of a local build with its simulated parts", async () => {
    const { page } = await harness.open({
      model: {
        session: signedIn(),
        appInfo: {
          version: "0.2.3", build_env: "production", forced_locale: null, api_url: "https://velmarix.test",
          web_url: "https://velmarix.test", install_id: "3f1b2a9c-0d4e-4b7a-9c2e-5a6b7c8d9e0f", local: true,
          simulated: ["payment", "dev_login", "quantum"], signing_key_ids: ["local-1"], library_dir: "/games",
        },
      },
    });
    await harness.ready(page);
    expect(await page.textContent(".vx-env-banner")).toBe(
      "LOCAL Local build. Nothing here is live. Simulated: payments, fallback sign-in, quantum.",
    );
  });

  it.each([
    [1180, 760],
    [940, 600],
  ])("lays out every screen at %ix%i without a policy violation or an overflow", async (width, height) => {
    const { page } = await harness.open({ model: { session: signedIn(), installs: everyState() } });
    await page.setViewportSize({ width, height });
    for (const hash of ["#/", "#/downloads", "#/settings", "#/notifications", "#/workshop", "#/curation"]) {
      await harness.ready(page, hash);
      const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
      expect(overflow, hash).toBeLessThanOrEqual(0);
      if (width === 1180 && hash === "#/downloads") await screenshot(page, "downloads");
    }
  });
});
