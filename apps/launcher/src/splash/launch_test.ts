// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { parseTime, startLaunch } from "./launch";

const TOKENS: Record<string, string> = {
  "--motion-launch-heat": "1.05s",
  "--motion-launch-hold": "2.2s",
  "--motion-launch-out": ".42s",
};
const REDUCED: Record<string, string> = {
  "--motion-launch-heat": "0s",
  "--motion-launch-hold": "0s",
  "--motion-launch-out": ".2s",
};

function page() {
  document.body.innerHTML = `<div id="splash" class="cl-splash"><canvas class="cl-launch-sparks"></canvas></div><div id="root"></div>`;
  return { root: document.getElementById("root")!, splash: () => document.getElementById("splash") };
}

function fakeSparks() {
  const sparks = { running: false, started: 0, start: vi.fn(() => void ((sparks.running = true), sparks.started++)), stop: vi.fn(() => void (sparks.running = false)) };
  return sparks;
}

function launch(root: HTMLElement, tokens = TOKENS, reducedMotion = false) {
  const sparks = fakeSparks();
  const handle = startLaunch(root, {
    reducedMotion,
    readToken: (_el, name) => tokens[name] ?? "",
    makeSparks: () => sparks,
  })!;
  return { handle, sparks };
}

const render = (root: HTMLElement) => root.appendChild(document.createElement("main"));

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame", "Date", "performance"] });
});
afterEach(() => {
  vi.useRealTimers();
  document.body.innerHTML = "";
});

describe("parseTime", () => {
  it.each<[string, number]>([
    ["1.05s", 1050],
    [".42s", 420],
    ["34ms", 34],
    [" 2.2s ", 2200],
    ["0s", 0],
    ["-1s", 0],
    ["2.2", 0],
    ["fast", 0],
    ["", 0],
  ])("%j reads %d ms", (value, ms) => {
    expect(parseTime(value)).toBe(ms);
  });
});

describe("launch animation", () => {
  it("does nothing on a page without the launch element", () => {
    document.body.innerHTML = `<div id="root"></div>`;
    expect(startLaunch(document.getElementById("root")!)).toBeNull();
  });

  it("lights the element and starts the sparks", () => {
    const { root, splash } = page();
    const { sparks } = launch(root);
    expect(splash()!.classList.contains("is-lit")).toBe(true);
    expect(sparks.start).toHaveBeenCalledOnce();
  });

  it("keeps an early-rendered interface covered until the hold is over", async () => {
    const { root, splash } = page();
    const { handle } = launch(root);
    render(root);
    await vi.advanceTimersByTimeAsync(2199);
    expect(splash()!.classList.contains("is-done")).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(splash()!.classList.contains("is-done")).toBe(true);
    expect(root.classList.contains("is-revealed")).toBe(true);
    expect(handle.phase()).toBe("leaving");
    // Removed after the out time plus 50 ms, and the root settles.
    await vi.advanceTimersByTimeAsync(469);
    expect(splash()).not.toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(splash()).toBeNull();
    expect(root.classList.contains("is-revealed")).toBe(false);
    expect(handle.phase()).toBe("removed");
  });

  it("waits with stopped sparks when the hold ends before the interface renders", async () => {
    const { root, splash } = page();
    const { handle, sparks } = launch(root);
    await vi.advanceTimersByTimeAsync(2200);
    expect(handle.phase()).toBe("waiting");
    expect(sparks.running).toBe(false);
    expect(splash()!.classList.contains("is-done")).toBe(false);
    render(root);
    await vi.advanceTimersByTimeAsync(20); // the watch fires, then the next frame tests again
    expect(splash()!.classList.contains("is-done")).toBe(true);
  });

  it("a key press before the interface renders stops the sparks; rendering then reveals it", async () => {
    const { root, splash } = page();
    const { sparks } = launch(root);
    await vi.advanceTimersByTimeAsync(300);
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    expect(sparks.running).toBe(false);
    render(root);
    await vi.advanceTimersByTimeAsync(20);
    expect(splash()!.classList.contains("is-done")).toBe(true);
  });

  it("a pointer press after the interface rendered skips the rest of the hold", async () => {
    const { root, splash } = page();
    launch(root);
    render(root);
    await vi.advanceTimersByTimeAsync(500);
    window.dispatchEvent(new Event("pointerdown"));
    expect(splash()!.classList.contains("is-done")).toBe(true);
  });

  it("with reduced motion: no sparks, and it leaves as soon as the interface renders, over .2 s", async () => {
    const { root, splash } = page();
    const { sparks } = launch(root, REDUCED, true);
    expect(sparks.start).not.toHaveBeenCalled();
    render(root);
    await vi.advanceTimersByTimeAsync(16); // one animation frame
    expect(splash()!.classList.contains("is-done")).toBe(true);
    await vi.advanceTimersByTimeAsync(249);
    expect(splash()).not.toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(splash()).toBeNull();
  });

  it("a hold that does not read as a time counts as zero", async () => {
    const { root, splash } = page();
    launch(root, { ...TOKENS, "--motion-launch-hold": "soon" });
    render(root);
    await vi.advanceTimersByTimeAsync(20);
    expect(splash()!.classList.contains("is-done")).toBe(true);
  });

  it("leaves at once when the interface is already there and the hold is zero", () => {
    const { root, splash } = page();
    render(root);
    launch(root, REDUCED, true);
    expect(splash()!.classList.contains("is-done")).toBe(true);
  });

  it("stops listening to presses once leaving", async () => {
    const { root } = page();
    const { handle } = launch(root, REDUCED, true);
    render(root);
    await vi.advanceTimersByTimeAsync(300);
    window.dispatchEvent(new KeyboardEvent("keydown"));
    expect(handle.phase()).toBe("removed");
  });
});
