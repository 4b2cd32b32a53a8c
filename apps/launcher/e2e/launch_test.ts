// The launch animation and the motion tokens as the browser runs them.
import { describe, expect, it } from "vitest";
import { useHarness } from "./harness";

const harness = useHarness();

const MOTION_TOKENS = [
  "fast", "base", "slow", "press", "enter", "stagger", "screen", "count", "chart", "stamp", "feedback", "shimmer",
  "breath", "launch-heat", "launch-strike", "launch-word", "launch-letter", "launch-hold", "launch-out",
];
const KEPT_WHEN_REDUCED: Record<string, number> = { enter: 0.12, screen: 0.12, stamp: 0.16, "launch-out": 0.2 };
// Seconds of a duration token however the minifier wrote it (".12s", "0s").
const seconds = (v: string) => (/^-?\d*\.?\d+s$/.test(v) ? parseFloat(v) : NaN);

describe("motion tokens", () => {
  it("with reduced motion only enter, screen, stamp and launch out keep a duration", async () => {
    const { page } = await harness.open({ reducedMotion: "reduce", model: { held: ["app_info"] } });
    await page.goto(harness.server().url + "/");
    const tokens = await page.evaluate((names) => {
      const style = getComputedStyle(document.documentElement);
      const read = (n: string) => style.getPropertyValue(n).trim();
      return {
        motion: Object.fromEntries(names.map((n) => [n, read(`--motion-${n}`)])),
        distances: ["enter", "hover", "shake", "launch-shake"].map((n) => read(`--distance-${n}`)),
        scales: ["press", "stamp", "launch-strike", "launch-ring"].map((n) => read(`--scale-${n}`)),
      };
    }, MOTION_TOKENS);
    for (const name of MOTION_TOKENS) expect(seconds(tokens.motion[name]!), name).toBe(KEPT_WHEN_REDUCED[name] ?? 0);
    expect(tokens.distances).toEqual(["0px", "0px", "0px", "0px"]);
    expect(tokens.scales).toEqual(["1", "1", "1", "1"]);
  });
});

describe("launch timeline", () => {
  // The back end holds its answer so the animation runs without leaving.
  const holdStart = { held: ["app_info"] };
  // Longer than any test runs.
  const TEST_HOLD = "3600s";

  it("schedules the strike, the word and the glint from the launch tokens", async () => {
    const { page } = await harness.open({ model: holdStart });
    await page.goto(harness.server().url + "/");
    await page.waitForSelector("#splash.is-lit");
    const timing = await page.evaluate(() => {
      // From the computed style, not the running animations: a finished
      // animation is no longer listed, and a loaded machine may get there first.
      const first = (selector: string, name: string) => {
        const style = getComputedStyle(document.querySelector(selector)!);
        const names = style.animationName.split(", ");
        const at = names.indexOf(name);
        const ms = (list: string) => {
          const v = list.split(", ")[at]!;
          return Math.round(parseFloat(v) * (v.endsWith("ms") ? 1 : 1000));
        };
        return [ms(style.animationDelay), ms(style.animationDuration)];
      };
      return {
        ring: first(".cl-launch-ring:not(.is-late)", "cl-launch-ring"),
        lateRing: first(".cl-launch-ring.is-late", "cl-launch-ring"),
        firstLetter: first(".cl-launch-word > span:nth-child(1)", "cl-launch-stamp"),
        lastLetter: first(".cl-launch-word > span:nth-child(8)", "cl-launch-stamp"),
        glint: first(".cl-launch-glint", "cl-launch-glint"),
        ember: first(".cl-launch-ember", "cl-launch-ember"),
        breath: first(".cl-launch-glow", "cl-launch-breath"),
      };
    });
    // heat 1050, strike 640, word 420, letter 34: word start 1190.8, word end 1848.8.
    expect(timing.ring).toEqual([1050, 640]);
    expect(timing.lateRing).toEqual([1140, 896]);
    expect(timing.firstLetter).toEqual([1191, 420]);
    expect(timing.lastLetter).toEqual([1429, 420]);
    expect(timing.glint).toEqual([1681, 630]);
    expect(timing.ember).toEqual([1191, 658]);
    expect(timing.breath).toEqual([2200, 2400]);
  });

  it("draws sparks on the canvas once lit", async () => {
    // The sparks stop when the hold ends with no interface rendered, which is
    // at once here: a starved machine may end the 2.2 s hold before drawing a
    // single frame. So the test holds the launch screen for itself, through
    // the token the page reads for the hold, set before the launch script runs.
    const holdLonger = `document.addEventListener("DOMContentLoaded", () => {
      const splash = document.getElementById("splash");
      if (!splash) return;
      splash.style.setProperty("--motion-launch-hold", "${TEST_HOLD}");
      window.holdSetUnlit = !splash.classList.contains("is-lit");
    });`;
    const { page } = await harness.open({ model: holdStart, initScripts: [holdLonger] });
    await page.goto(harness.server().url + "/");
    await page.waitForSelector("#splash.is-lit");
    // Set before lighting, which reads the hold, and not overridden.
    const hold = await page.evaluate(() => ({
      setUnlit: (window as { holdSetUnlit?: boolean }).holdSetUnlit,
      value: getComputedStyle(document.getElementById("splash")!).getPropertyValue("--motion-launch-hold").trim(),
    }));
    expect(hold).toEqual({ setUnlit: true, value: TEST_HOLD });
    const canvas = () =>
      page.evaluate(() => {
        const canvas = document.querySelector<HTMLCanvasElement>(".cl-launch-sparks")!;
        const data = canvas.getContext("2d")!.getImageData(0, 0, canvas.width, canvas.height).data;
        let count = 0;
        for (let i = 3; i < data.length; i += 4) if (data[i]! > 0) count++;
        return { count, width: canvas.width, height: canvas.height };
      });
    // Polled: the sparks show up within a few frames of lighting, and with the
    // hold outlasting the test, a busy machine only delays those frames.
    await expect.poll(async () => (await canvas()).count).toBeGreaterThan(0);
    const lit = await canvas();
    expect(lit.width).toBe(1180);
    expect(lit.height).toBe(760);
  });

  it("a key press before the interface renders keeps the element, still", async () => {
    const { page } = await harness.open({ model: holdStart });
    await page.goto(harness.server().url + "/");
    await page.waitForSelector("#splash.is-lit");
    // A listener of our own, after the page's: once it has seen the key, the page has too.
    await page.evaluate(() => {
      (window as { keySeen?: boolean }).keySeen = false;
      window.addEventListener("keydown", () => ((window as { keySeen?: boolean }).keySeen = true));
    });
    await page.keyboard.press("Space");
    await page.waitForFunction(() => (window as { keySeen?: boolean }).keySeen === true);
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    expect(await page.locator("#splash").count()).toBe(1);
    expect(await page.locator("#splash.is-done").count()).toBe(0);
  });
});
