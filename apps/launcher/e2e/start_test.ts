// The page's start in the browser: launch animation, first render, locale, fonts.
import { describe, expect, it } from "vitest";
import { collectProblems } from "./browser";
import { useHarness } from "./harness";

const harness = useHarness();

describe("page start", () => {
  it("renders once app_info and session answered, and the launch animation leaves", async () => {
    const { page } = await harness.open({ model: { held: ["session"] } });
    await page.goto(harness.server().url + "/");
    await page.waitForSelector("#splash.is-lit");
    await expect.poll(() => page.evaluate(() => window.__velmarixFake!.calls.some((c) => c.command === "session"))).toBe(true);
    // The root stays empty until both answers are in: checked once the root has
    // mounted, asked for the install list and had app_info's answer.
    await expect
      .poll(() => page.evaluate(() => window.__velmarixFake!.calls.filter((c) => ["installs", "app_info"].includes(c.command)).length))
      .toBeGreaterThanOrEqual(2);
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    expect(await page.locator("#root > *").count()).toBe(0);
    await page.evaluate(() => window.__velmarixFake!.release("session"));
    await page.waitForSelector("#root [data-ready=true]");
    await page.waitForSelector("#splash", { state: "detached" });
    const calls = await page.evaluate(() => window.__velmarixFake!.calls.map((c) => c.command));
    expect(calls).toEqual(expect.arrayContaining(["app_info", "session", "installs", "local_playtime", "set_interface_locale"]));
  });

  it("with reduced motion the launch element leaves as soon as the interface has rendered", async () => {
    const { page } = await harness.open({ reducedMotion: "reduce" });
    await page.addInitScript(() => {
      // The page's frames, counted, and the frame and time (the page's own
      // clock) of the first render, of the element starting to leave and of
      // its removal.
      type Mark = { frame: number; at: number };
      const w = window as unknown as { __frames: number; __rendered?: Mark; __leaving?: Mark; __removed?: Mark };
      w.__frames = 0;
      const tick = () => {
        w.__frames++;
        requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
      const mark = (): Mark => ({ frame: w.__frames, at: performance.now() });
      let seen = false;
      new MutationObserver(() => {
        const splash = document.getElementById("splash");
        seen ||= splash !== null;
        if (!w.__rendered && document.getElementById("root")?.firstChild) w.__rendered = mark();
        if (!w.__leaving && splash?.classList.contains("is-done")) w.__leaving = mark();
        if (!w.__removed && seen && !splash) w.__removed = mark();
      }).observe(document, { childList: true, subtree: true, attributes: true, attributeFilter: ["class"] });
    });
    await page.goto(harness.server().url + "/");
    await page.waitForSelector("#splash", { state: "detached" });
    type Mark = { frame: number; at: number };
    const { rendered, leaving, removed } = await page.evaluate(() => {
      const w = window as unknown as { __rendered: Mark; __leaving: Mark; __removed: Mark };
      return { rendered: w.__rendered, leaving: w.__leaving, removed: w.__removed };
    });
    // No hold: the element starts leaving in the frame after the first render
    // (counted in frames, which a loaded machine slows but does not add).
    expect(leaving.frame - rendered.frame).toBeLessThanOrEqual(2);
    // And it is removed once its out time (.2 s) and 50 ms have passed, not before.
    expect(removed.at - leaving.at).toBeGreaterThanOrEqual(240);
    const hold = await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--motion-launch-hold"));
    expect(hold.trim()).toBe("0s");
  });

  it("loads the three fonts under the policy", async () => {
    const session = await harness.open();
    const { page } = session;
    const fontResponses: string[] = [];
    page.on("response", (r) => {
      if (r.url().endsWith(".woff2")) fontResponses.push(`${r.status()} ${r.headers()["content-type"]}`);
    });
    await page.goto(harness.server().url + "/");
    await page.waitForSelector("#root [data-ready=true]");
    const loaded = await page.evaluate(async () => {
      await document.fonts.load('800 44px "Archivo"', "velmarix");
      await document.fonts.load('400 16px "Archivo"', "ŁŚĞ");
      await document.fonts.load('400 16px "JetBrains Mono"', "0123");
      await document.fonts.ready;
      return [...document.fonts].filter((f) => f.status === "loaded").map((f) => f.family.replace(/"/g, ""));
    });
    expect(loaded.sort()).toEqual(["Archivo", "Archivo", "JetBrains Mono"]);
    expect(fontResponses).toEqual(Array(3).fill("200 application/font-woff"));
    expect(await collectProblems(session)).toEqual([]);
  });

  it.each([
    ["a stored choice", { storage: { "velmarix.locale": "fr" } }, "fr", "Version 0.2.3"],
    ["the browser's language", { locale: "de-DE" }, "de", "Version 0.2.3"],
  ])("takes the interface language from %s", async (_name, options, lang, _text) => {
    const { page } = await harness.open(options);
    await page.goto(harness.server().url + "/");
    await page.waitForSelector("#root [data-ready=true]");
    expect(await page.evaluate(() => document.documentElement.lang)).toBe(lang);
    expect(await page.evaluate(() => window.__velmarixFake!.model.interfaceLocale)).toBe(lang);
  });

  it("follows the profile's language without storing it, and a pick is stored", async () => {
    const { page } = await harness.open({
      storage: { "velmarix.locale": "de" },
      model: {
        session: {
          signed_in: true,
          online: true,
          user: { id: "u", studios: [], locale: "es", email: "a@b.c", display_name: "Ana", consent: null, roles: [] },
          last_user: null,
          consent_asked: true,
          share_play_data: false,
        },
      },
    });
    await page.goto(harness.server().url + "/#/settings");
    await page.waitForSelector("#root [data-ready=true]");
    await expect.poll(() => page.evaluate(() => document.documentElement.lang)).toBe("es");
    expect(await page.textContent(".cl-settings-account")).toBe("Sesión iniciada como Ana");
    expect(await page.evaluate(() => localStorage.getItem("velmarix.locale"))).toBe("de");
    await page.selectOption(".vx-lang-select", "fr");
    await expect.poll(() => page.textContent(".cl-settings-account")).toBe("Connecté en tant que Ana");
    expect(await page.evaluate(() => localStorage.getItem("velmarix.locale"))).toBe("fr");
  });

  it("shows the failure and a retry when the back end refuses the start", async () => {
    const { page } = await harness.open();
    await page.addInitScript(() => window.__velmarixFake!.failNext("app_info", { code: "other", text: "Back end down." }));
    await page.goto(harness.server().url + "/");
    await page.waitForSelector(".cl-start-failed");
    expect(await page.textContent(".cl-start-failed")).toContain("Back end down.");
    await page.click(".cl-start-failed button");
    await page.waitForSelector("#root [data-ready=true]");
  });
});

describe("harness", () => {
  it("notices a policy violation", async () => {
    const session = await harness.open();
    await session.page.goto(harness.server().url + "/");
    await session.page.waitForSelector("#root [data-ready=true]");
    await session.page.evaluate(() => {
      const s = document.createElement("script");
      s.textContent = "window.__inline = 1";
      document.body.appendChild(s);
    });
    await expect.poll(async () => (await collectProblems(session)).some((p) => p.startsWith("csp:"))).toBe(true);
    // Handled here: clear what the after-each check would report.
    session.problems.length = 0;
    await session.page.evaluate(() => ((window as unknown as { __cspViolations: string[] }).__cspViolations.length = 0));
  });
});
