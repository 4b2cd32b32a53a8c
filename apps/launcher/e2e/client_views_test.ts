// The client's own views in the browser: client-update views driven by
// "client-update" events, the downloads page, the settings page and the
// sign-in view.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import type { UpdateSnapshot } from "../src/bridge/records";
import { everyState, signedIn, view } from "../src/bridge/testing/install_fixtures";
import { screenshot, useHarness } from "./harness";

const harness = useHarness();

type StatusPart = UpdateSnapshot extends infer S ? (S extends UpdateSnapshot ? Omit<S, "current_version" | "required" | "notes"> : never) : never;

// A snapshot in the back end's flat form: the status's tag and fields beside the rest.
function snapshot(status: StatusPart, extra: Partial<Pick<UpdateSnapshot, "required" | "notes">> = {}): UpdateSnapshot {
  return { ...status, current_version: "0.2.3", required: false, notes: null, ...extra } as UpdateSnapshot;
}

// The back end's status changes, told to the page as it would be.
async function publish(page: Page, next: UpdateSnapshot) {
  await page.evaluate((s) => {
    window.__velmarixFake!.model.update = s;
    window.__velmarixFake!.emit("client-update", s);
  }, next);
}

const restarts = (page: Page) =>
  page.evaluate(() => window.__velmarixFake!.calls.filter((c) => c.command === "client_update_restart").map((c) => c.args));

describe("client-update views", () => {
  it("a postponed ready notice stays hidden until a newer version is ready; a running game blocks the restart", async () => {
    const game = view("Frost Ledger", { status: "running" }, { version: "2.0.1" });
    const { page } = await harness.open({ model: { session: signedIn(), installs: [game] } });
    await harness.ready(page, "#/downloads");
    await publish(page, snapshot({ status: "ready", version: "0.3.0" }, { notes: "Faster downloads." }));
    await page.waitForSelector(".cl-update");
    expect(await page.textContent(".cl-update .vx-notice-text")).toBe(
      "Velmarix 0.3.0 is ready. Restart to finish the update. Faster downloads.",
    );
    await screenshot(page, "update-ready");
    await page.click(".cl-update button:has-text('Later')");
    expect(await page.locator(".cl-update").count()).toBe(0);
    await publish(page, snapshot({ status: "ready", version: "0.3.0" }));
    // A notice sent after it shows once the page has handled both.
    await page.evaluate(() => window.__velmarixFake!.emit("notice", { level: "info", message: { code: "x", text: "Probe." } }));
    await page.waitForSelector(".cl-toasts >> text=Probe.");
    expect(await page.locator(".cl-update").count()).toBe(0);
    await publish(page, snapshot({ status: "ready", version: "0.3.1" }));
    await page.click(".cl-update button:has-text('Restart now')");
    await page.waitForSelector("dialog[open] >> text=A game is running");
    expect(await page.textContent("dialog[open] .cl-update-blocked")).toBe(
      "Close Frost Ledger first. Velmarix will not restart while you play.",
    );
    expect(await page.locator("dialog[open] button").allTextContents()).toEqual(["OK"]);
    await page.click("dialog[open] button:has-text('OK')");
    expect(await page.locator("dialog[open]").count()).toBe(0);
    expect(await restarts(page)).toEqual([{ confirm: false }]);
  });

  it("a restart refused only by downloads offers Restart now again, sent with confirm", async () => {
    const game = view("Ashen Road", { status: "downloading", progress: 0.5 }, { bytes_done: 5, bytes_total: 10 });
    const { page } = await harness.open({
      model: { session: signedIn(), installs: [game], update: snapshot({ status: "ready", version: "0.3.0" }) },
    });
    await harness.ready(page);
    await page.click(".cl-update button:has-text('Restart now')");
    await page.waitForSelector("dialog[open] >> text=Downloads in progress");
    expect(await page.textContent("dialog[open] .cl-update-blocked")).toBe(
      "1 download will pause and resume by itself after the restart.",
    );
    await page.click("dialog[open] button:has-text('Restart now')");
    await expect.poll(() => restarts(page)).toEqual([{ confirm: false }, { confirm: true }]);
    await expect.poll(() => page.locator("dialog[open]").count()).toBe(0);
  });

  it("a required update cannot be dismissed: no button while it downloads, Restart now once ready, a retry when it failed", async () => {
    const { page } = await harness.open({ model: { session: signedIn() } });
    await harness.ready(page);
    await publish(page, snapshot({ status: "downloading", version: "0.4.0", percent: null }, { required: true }));
    await page.waitForSelector("dialog[open] >> text=Update required");
    expect(await page.locator("dialog[open] .vx-progress.is-busy").getAttribute("aria-label")).toBe("Downloading Velmarix 0.4.0");
    expect(await page.locator("dialog[open] button").count()).toBe(0);
    await page.keyboard.press("Escape");
    await page.mouse.click(5, 5);
    expect(await page.locator("dialog[open]").count()).toBe(1);

    await publish(page, snapshot({ status: "failed", message: "Download failed: connection reset." }, { required: true }));
    await page.waitForSelector("dialog[open] .vx-notice-error");
    expect(await page.textContent("dialog[open] .vx-notice-error")).toBe("Download failed: connection reset.");
    // The failure keeps naming the version the download was for.
    expect(await page.textContent("dialog[open] .vx-dialog-body p")).toBe(
      "This version of Velmarix is too old to keep working. Version 0.4.0 installs when you restart. Your games and saves are not touched.",
    );
    await page.evaluate(() => (window.__velmarixFake!.model.update = {
      status: "ready", version: "0.4.0", current_version: "0.2.3", required: true, notes: null,
    }));
    await page.click("dialog[open] button:has-text('Try again')");
    await page.waitForSelector("dialog[open] button:has-text('Restart now')");
    await screenshot(page, "update-required");
    await page.click("dialog[open] button:has-text('Restart now')");
    await expect.poll(() => restarts(page)).toEqual([{ confirm: false }]);
  });

  it("while installing, shows a dialog without buttons", async () => {
    const { page } = await harness.open({ model: { session: signedIn() } });
    await harness.ready(page);
    await publish(page, snapshot({ status: "installing", version: "0.4.0" }));
    await page.waitForSelector("dialog[open] >> text=Installing Velmarix 0.4.0");
    expect(await page.locator("dialog[open] button").count()).toBe(0);
  });
});

describe("downloads and installed games", () => {
  it("name the game in every row's button for assistive technology", async () => {
    const beta = view("Ember Court", { status: "paused", progress: 0.5 }, { channel: "beta", bytes_done: 5, bytes_total: 10 });
    const { page } = await harness.open({ model: { session: signedIn(), installs: [...everyState(), beta] } });
    await harness.ready(page, "#/downloads");
    await page.waitForSelector(".cl-downloads .cl-item");
    const names = () =>
      page.evaluate(() => [...document.querySelectorAll("main .cl-item button")].map((b) => b.getAttribute("aria-label") ?? b.textContent));
    expect(await names()).toEqual([
      "Pause, \u2068Ashen Road\u2069",
      "Cancel, \u2068Ashen Road\u2069",
      "Pause, \u2068Brine Lantern\u2069",
      "Cancel, \u2068Brine Lantern\u2069",
      "Resume, \u2068Cinder Vale\u2069",
      "Cancel, \u2068Cinder Vale\u2069",
      "Resume, \u2068Ember Court\u2069 Beta",
      "Cancel, \u2068Ember Court\u2069 Beta",
      "Update, \u2068Ember Court\u2069",
    ]);
    // What a screen reader hears: the name the browser computes.
    await page.getByRole("button", { name: /^Resume, \u2068?Ember Court\u2069? Beta$/ }).click();
    await expect.poll(() => page.evaluate(() => window.__velmarixFake!.calls.filter((c) => c.command === "resume").map((c) => c.args))).toEqual([
      { gameId: beta.game_id, channel: "beta" },
    ]);
  });
});

describe("settings page", () => {
  it("puts the sharing switch back when the choice fails, and stores it when it works", async () => {
    const { page, api } = await harness.open({ model: { session: signedIn({ share_play_data: false }) } });
    await harness.ready(page, "#/settings");
    const box = page.locator(".cl-settings .vx-check-input");
    await page.evaluate(() => window.__velmarixFake!.failNext("set_consent", { code: "sign_in", text: "x" }));
    await box.click();
    await page.waitForSelector(".cl-settings > .vx-notice-error");
    expect(await page.textContent(".cl-settings > .vx-notice-error")).toBe("Sign in to continue.");
    expect(await box.isChecked()).toBe(false);
    await box.click();
    await expect.poll(() => page.evaluate(() => window.__velmarixFake!.model.session.share_play_data)).toBe(true);
    expect(await box.isChecked()).toBe(true);
    expect(await page.locator(".cl-settings > .vx-notice-error").count()).toBe(0);
    // A language picked while signed in and online is also stored in the account.
    await page.selectOption(".cl-settings .vx-lang-select", "de");
    await expect.poll(() => api.requests).toContain("PATCH /v1/me");
    await expect.poll(() => page.textContent(".cl-settings h1")).toBe("Einstellungen");
  });

  it("changes the game folder, keeps it when the dialog is closed, and tells what the client knows about itself", async () => {
    const { page } = await harness.open({
      model: {
        session: signedIn(),
        nextLibraryFolder: "/mnt/games/Velmarix",
        update: snapshot({ status: "failed", message: "Manifest signature rejected." }),
        appInfo: {
          version: "0.2.3", build_env: "development", forced_locale: null, api_url: "https://velmarix.test",
          web_url: "https://velmarix.test", install_id: "3f1b2a9c-0d4e-4b7a-9c2e-5a6b7c8d9e0f", local: false,
          simulated: [], signing_key_ids: ["local-1"], library_dir: "/home/player/VelmarixGames",
        },
      },
    });
    await harness.ready(page, "#/settings");
    await page.click(".cl-settings button:has-text('Change…')");
    await expect.poll(() => page.textContent(".cl-path")).toBe("/mnt/games/Velmarix");
    await page.evaluate(() => (window.__velmarixFake!.model.nextLibraryFolder = null));
    await page.click(".cl-settings button:has-text('Change…')");
    // A third choice that fails shows its error; answers come in order, so the closed dialog's was handled before.
    await page.evaluate(() => window.__velmarixFake!.failNext("choose_library_folder", { code: "folder_missing", text: "x" }));
    await page.click(".cl-settings button:has-text('Change…')");
    await page.waitForSelector(".cl-settings > .vx-notice-error >> text=The folder does not exist.");
    expect(await page.textContent(".cl-path")).toBe("/mnt/games/Velmarix");
    const about = await page.locator(".cl-panel").last().locator("p").allTextContents();
    expect(about).toEqual([
      "Version 0.2.3",
      "Environment: development",
      "Could not check for a new version. Velmarix will try again later.",
      "Manifest signature rejected.",
      "This build is not code-signed.",
      "Builds are verified with signing key local-1. This is a local development key.",
    ]);
    await publish(page, snapshot({ status: "downloading", version: "0.3.0", percent: null }));
    await expect.poll(() => page.locator(".cl-update-line p").first().textContent()).toBe("Downloading Velmarix 0.3.0");
    expect(await page.locator(".cl-update-line button").getAttribute("aria-busy")).toBe("true");
    await publish(page, snapshot({ status: "downloading", version: "0.3.0", percent: 40 }));
    await expect.poll(() => page.locator(".cl-update-line p").first().textContent()).toBe("Downloading Velmarix 0.3.0 40%");
    await publish(page, snapshot({ status: "up_to_date" }));
    await screenshot(page, "settings");
  });
});

describe("sign-in view", () => {
  it("offline and signed out: Sign in is disabled, Try again reloads, installed games still play", async () => {
    const { page } = await harness.open({
      model: { session: { ...signedIn(), signed_in: false, user: null, online: false }, installs: everyState() },
    });
    await harness.ready(page);
    expect(await page.locator(".cl-signin button:has-text('Sign in')").isDisabled()).toBe(true);
    await screenshot(page, "sign-in-offline");
    await page.click(".cl-signin button:has-text('Try again')");
    await expect.poll(() => page.evaluate(() => window.__velmarixFake!.calls.filter((c) => c.command === "session").length)).toBe(2);
    await page.click(".cl-item:has-text('Frost Ledger') button:has-text('Play')");
    await expect.poll(() => page.locator(".cl-item:has-text('Frost Ledger') button").first().textContent()).toBe("Running");
  });

  it.each([
    [false, ["Velmarix keeps your sign-in in the desktop keyring, and none is running. Start one (GNOME Keyring or KWallet) and sign in again."]],
    [true, []],
  ])("signed out with a keyring answering: %s; the view says why a sign-in cannot last only where none does", async (keyring, told) => {
    const { page } = await harness.open({ model: { keyring } });
    await harness.ready(page);
    await page.waitForSelector(".cl-signin button:has-text('Sign in')");
    if (told.length) await page.waitForSelector(".cl-signin .vx-notice.is-error");
    else await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 50))));
    expect(await page.locator(".cl-signin .vx-notice.is-error").allTextContents()).toEqual(told);
  });

  it("a sign-in kept in a locked keyring is said, and taken once the keyring opens", async () => {
    const { page } = await harness.open({ model: { keyringLocked: true } });
    await harness.ready(page);
    await page.waitForSelector(".cl-signin .vx-notice.is-error");
    expect(await page.locator(".cl-signin .vx-notice.is-error").allTextContents()).toEqual([
      "Your sign-in is kept in the desktop keyring, which is locked. Unlock the keyring to continue; Velmarix takes the sign-in as soon as it opens.",
    ]);
    await screenshot(page, "sign-in-keyring-locked");
    // The keyring opens; the back end's own "session-changed" is not needed
    // for the page to take the sign-in.
    await page.evaluate((session) => {
      const model = window.__velmarixFake!.model;
      model.keyringLocked = false;
      model.session = session;
      model.accessToken = "fake-access-token";
    }, signedIn());
    await page.waitForSelector(".cl-shell");
  });

  it("a sign-in the keyring was not opened for says so in the user's words", async () => {
    const { page } = await harness.open({ model: { signInOutcome: "wait" } });
    await harness.ready(page);
    await page.click(".cl-signin button:has-text('Sign in')");
    await page.evaluate(() =>
      window.__velmarixFake!.emit("session-changed", { ok: false, message: { code: "keyring_not_opened", text: "x" } }),
    );
    await page.waitForSelector(
      ".cl-signin .vx-notice-error >> text=The desktop keyring was not opened, so Velmarix could not keep your sign-in. Open the keyring when it asks, and sign in again.",
    );
  });

  it("a token the service refuses has the back end look at the session, and a session it found ended ends in the window", async () => {
    let refuse = () => {};
    const refused = new Promise((resolve) => (refuse = () => resolve(undefined)));
    const session = await harness.open({
      model: { session: signedIn(), accessToken: "fake-access-token" },
      api: {
        "GET /v1/me/notifications": {
          status: 401,
          body: { error: { code: "unauthorized", message: "session ended" } },
          until: refused,
        },
      },
    });
    const page = session.page;
    // The refusals under test are logged by the web view; they are not faults of the page.
    const push = session.problems.push.bind(session.problems);
    session.problems.push = (...items: string[]) =>
      push(...items.filter((p) => !/^console: Failed to load resource: the server responded with a status of 401/.test(p)));
    await harness.ready(page);
    await page.waitForSelector(".cl-shell");
    const looks = () => page.evaluate(() => window.__velmarixFake!.calls.filter((c) => c.command === "session").length);
    const before = await looks();
    // The service's sessions are gone: the back end's own request meets the
    // same refusal, and its renewal is refused.
    await page.evaluate(() => {
      const model = window.__velmarixFake!.model;
      model.session = { ...model.session, signed_in: false, user: null, last_user: null };
      model.accessToken = null;
    });
    refuse();
    await page.waitForSelector(".cl-signin button:has-text('Sign in')");
    expect(await looks()).toBeGreaterThan(before);
  });

  it("waits for the browser, cancels, and shows why a sign-in did not complete", async () => {
    const { page } = await harness.open({ model: { signInOutcome: "wait" } });
    await harness.ready(page);
    await page.click(".cl-signin button:has-text('Sign in')");
    await page.waitForSelector("text=Waiting for your browser. Finish signing in there.");
    await page.click(".cl-signin button:has-text('Cancel')");
    await page.waitForSelector(".cl-signin button:has-text('Sign in')");
    expect(await page.evaluate(() => window.__velmarixFake!.calls.some((c) => c.command === "sign_in_cancel"))).toBe(true);
    await page.evaluate(() => window.__velmarixFake!.emit("session-changed", { ok: false }));
    await page.waitForSelector(".cl-signin .vx-notice-error >> text=Sign-in did not complete.");
    await page.evaluate(() => window.__velmarixFake!.emit("session-changed", { ok: false, message: { code: "offline", text: "x" } }));
    await page.waitForSelector(".cl-signin .vx-notice-error >> text=Can't reach Velmarix. Your installed games still work.");
    // A completed sign-in opens the shell.
    await page.evaluate(() => {
      const fake = window.__velmarixFake!;
      fake.model.signInOutcome = "ok";
    });
    await page.click(".cl-signin button:has-text('Sign in')");
    await page.waitForSelector(".cl-shell");
  });

  it("offers the sign-in page's address while it waits, and says when no browser opened it", async () => {
    const { page } = await harness.open({ model: { signInOutcome: "wait" } });
    await harness.ready(page);
    const address = () => page.inputValue(".cl-signin-page input");
    const opened = () => page.evaluate(() => window.__velmarixFake!.model.opened);

    // A browser that opened: the wait, and the address beside it.
    await page.click(".cl-signin button:has-text('Sign in')");
    await page.waitForSelector("p.cl-signin-waiting >> text=Waiting for your browser. Finish signing in there.");
    await page.waitForSelector(".cl-signin-page >> text=No sign-in page in your browser? Open this address there:");
    const first = await address();
    expect(first).toBe("https://velmarix.test/auth/client?install_id=3f1b2a9c-0d4e-4b7a-9c2e-5a6b7c8d9e0f&state=fake-1");
    await page.click(".cl-signin-page a:has-text('Open in your browser')");
    await expect.poll(opened).toEqual([first]);
    await page.click(".cl-signin button:has-text('Cancel')");
    await page.waitForSelector(".cl-signin button:has-text('Sign in')");
    expect(await page.locator(".cl-signin-page").count()).toBe(0);

    // No browser opened the page, and it says so before the command's
    // answer is in: the view tells it, with the address to open by hand,
    // and the sign-in still waits.
    await page.evaluate(() => {
      const fake = window.__velmarixFake!;
      fake.model.signInOutcome = "no_browser";
      fake.model.delays = { sign_in: 300 };
    });
    await page.click(".cl-signin button:has-text('Sign in')");
    await page.waitForSelector(
      ".cl-signin .vx-notice-error.cl-signin-waiting >> text=Your browser did not open. Open the address below in a browser to sign in.",
    );
    const second = await address();
    expect(second).toBe("https://velmarix.test/auth/client?install_id=3f1b2a9c-0d4e-4b7a-9c2e-5a6b7c8d9e0f&state=fake-2");
    expect(await page.locator(".cl-signin-page >> text=No sign-in page in your browser?").count()).toBe(0);
    await screenshot(page, "sign-in-no-browser");

    // The earlier sign-in's browser failing late says nothing of this one's.
    await page.click(".cl-signin button:has-text('Cancel')");
    await page.evaluate(() => {
      const fake = window.__velmarixFake!;
      fake.model.signInOutcome = "wait";
      fake.model.delays = {};
    });
    await page.click(".cl-signin button:has-text('Sign in')");
    await page.waitForSelector(".cl-signin-page input");
    await page.evaluate((url) => window.__velmarixFake!.emit("sign-in-browser-failed", { url }), second);
    await page.evaluate((url) => window.__velmarixFake!.emit("sign-in-browser-failed", { url }), first);
    expect(await address()).toContain("&state=fake-3");
    expect(await page.locator(".cl-signin .vx-notice-error").count()).toBe(0);
    await page.waitForSelector("p.cl-signin-waiting");
  });

  it("offers the simulated sign-in only on a local stack that simulates it", async () => {
    const local = {
      version: "0.2.3", build_env: "production", forced_locale: null, api_url: "https://velmarix.test",
      web_url: "https://velmarix.test", install_id: "3f1b2a9c-0d4e-4b7a-9c2e-5a6b7c8d9e0f", local: true,
      simulated: ["dev_login"], signing_key_ids: ["local-1"], library_dir: "/games",
    };
    const { page } = await harness.open({ model: { appInfo: local, metaEnv: "local" } });
    await harness.ready(page);
    await page.waitForSelector(".cl-signin-local");
    // An empty address is refused by the form itself, with its message, by a click or by Enter in the field.
    await page.click(".cl-signin-local button[type=submit]");
    await page.waitForSelector("#cl-dev-email-error >> text=Enter an e-mail address.");
    await page.fill("#cl-dev-email", "s");
    expect(await page.locator("#cl-dev-email-error").count()).toBe(0);
    await page.fill("#cl-dev-email", "");
    await page.press("#cl-dev-email", "Enter");
    await page.waitForSelector("#cl-dev-email-error >> text=Enter an e-mail address.");
    expect(await page.getAttribute("#cl-dev-email", "aria-invalid")).toBe("true");
    expect(await page.evaluate(() => window.__velmarixFake!.calls.some((c) => c.command === "dev_sign_in"))).toBe(false);
    // An address the back end refuses reaches it as typed (trimmed), and its refusal shows in the page's words.
    await page.fill("#cl-dev-email", " seed ");
    await page.click(".cl-signin-local button[type=submit]");
    await page.waitForSelector(".cl-signin .vx-notice-error >> text=Enter an e-mail address.");
    expect(await page.evaluate(() => window.__velmarixFake!.calls.filter((c) => c.command === "dev_sign_in").map((c) => c.args))).toEqual([
      { email: "seed" },
    ]);
    await page.fill("#cl-dev-email", "  seed@velmarix.test ");
    await page.click(".cl-signin-local button[type=submit]");
    await page.waitForSelector(".cl-shell");
    expect(await page.evaluate(() => window.__velmarixFake!.calls.filter((c) => c.command === "dev_sign_in").at(-1)?.args)).toEqual({
      email: "seed@velmarix.test",
    });
  });

  it("offers the simulated sign-in that the service's metadata lists, as the real back end leaves it out of its own list", async () => {
    const local = {
      version: "0.2.3", build_env: "production", forced_locale: null, api_url: "https://velmarix.test",
      web_url: "https://velmarix.test", install_id: "3f1b2a9c-0d4e-4b7a-9c2e-5a6b7c8d9e0f", local: true,
      simulated: ["code_signing", "crash_reports"], signing_key_ids: ["local-1"], library_dir: "/games",
    };
    const { page } = await harness.open({
      model: { appInfo: local, metaEnv: "local" },
      api: {
        "GET /v1/meta": {
          body: { env: "local", simulated: ["payment", "dev_login"], charter_version: "1", manifest_keys: [], stats_min_cohort: 5 },
        },
      },
    });
    await harness.ready(page);
    await page.waitForSelector(".cl-signin-local #cl-dev-email");
  });

  it("with no keyring, the service's metadata still comes, without a token: the local sign-in is offered, and each sign-in says why it cannot last", async () => {
    const local = {
      version: "0.2.3", build_env: "development", forced_locale: null, api_url: "https://velmarix.test",
      web_url: "https://velmarix.test", install_id: "3f1b2a9c-0d4e-4b7a-9c2e-5a6b7c8d9e0f", local: true,
      simulated: ["code_signing"], signing_key_ids: ["local-1"], library_dir: "/games",
    };
    const { page, api } = await harness.open({
      model: { appInfo: local, metaEnv: "local", keyring: false },
      api: {
        "GET /v1/meta": {
          body: { env: "local", simulated: ["dev_login"], charter_version: "1", manifest_keys: [], stats_min_cohort: 5 },
        },
      },
    });
    const why =
      "Velmarix keeps your sign-in in the desktop keyring, and none is running. Start one (GNOME Keyring or KWallet) and sign in again.";
    const commands = (name: string) =>
      page.evaluate((n) => window.__velmarixFake!.calls.filter((c) => c.command === n).length, name);
    const notice = () => page.locator(".cl-signin .vx-notice.is-error");
    // Each answer is a notice of its own: the one before the action is marked and must be gone.
    const toldAgainAfter = async (action: () => Promise<void>) => {
      await notice().evaluate((n) => n.setAttribute("data-seen", ""));
      await action();
      await page.waitForSelector(`.cl-signin .vx-notice.is-error:not([data-seen]) >> text=${why}`);
      expect(await notice().count()).toBe(1);
    };

    await harness.ready(page);
    await page.waitForSelector(`.cl-signin .vx-notice.is-error >> text=${why}`);
    await page.waitForSelector(".cl-signin-local #cl-dev-email");
    expect(api.calls.filter((c) => c.key === "GET /v1/meta").map((c) => c.authorization)).toEqual([null]);

    // The simulated sign-in reaches the back end, which says why it cannot keep it.
    await page.fill("#cl-dev-email", "player@velmarix.local");
    await toldAgainAfter(() => page.click(".cl-signin-local button[type=submit]"));
    expect(await commands("dev_sign_in")).toBe(1);

    // The browser's is not started while no keyring answers.
    const signIn = page.locator(".cl-signin button:has-text('Sign in')").first();
    expect(await signIn.isDisabled()).toBe(false);
    await toldAgainAfter(() => signIn.click());
    expect(await commands("sign_in")).toBe(0);
    expect(await page.locator(".cl-signin-waiting").count()).toBe(0);

    // Once one answers, the same button starts it.
    await page.evaluate(() => {
      window.__velmarixFake!.model.keyring = true;
      window.__velmarixFake!.model.signInOutcome = "wait";
    });
    await signIn.click();
    await page.waitForSelector("p.cl-signin-waiting");
    expect(await commands("sign_in")).toBe(1);
    expect(await notice().count()).toBe(0);
  });
});
