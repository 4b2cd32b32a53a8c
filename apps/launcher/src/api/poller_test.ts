import { describe, expect, it } from "vitest";
import { startPoller, type Timers, type Visibility } from "./poller";

function fakePage(visible: boolean) {
  const listeners = new Set<() => void>();
  const visibility: Visibility & { set(v: boolean): void; listeners: Set<() => void> } = {
    listeners,
    isVisible: () => visible,
    listen(fn) {
      listeners.add(fn);
      return () => listeners.delete(fn);
    },
    set(v) {
      visible = v;
      for (const fn of [...listeners]) fn();
    },
  };
  let tick: (() => void) | null = null;
  const timers: Timers & { tick(): void; running(): boolean } = {
    setInterval(run) {
      tick = run;
      return 1;
    },
    clearInterval() {
      tick = null;
    },
    tick: () => tick?.(),
    running: () => tick !== null,
  };
  return { visibility, timers };
}

/** A run that stays open until released, so overlapping refreshes can be seen. */
function gatedRun() {
  let calls = 0;
  let release: () => void = () => {};
  const run = () => {
    calls++;
    return new Promise<void>((resolve) => (release = resolve));
  };
  return { run, calls: () => calls, finish: async () => { release(); await Promise.resolve(); await Promise.resolve(); } };
}

describe("poller", () => {
  it("sends nothing while the page is hidden and runs at once when it is shown", async () => {
    const { visibility, timers } = fakePage(false);
    const r = gatedRun();
    startPoller(r.run, 1000, visibility, timers);
    timers.tick();
    expect(r.calls()).toBe(0);
    expect(timers.running()).toBe(false);
    visibility.set(true);
    expect(r.calls()).toBe(1);
    expect(timers.running()).toBe(true);
  });

  it("keeps to one run at a time", async () => {
    const { visibility, timers } = fakePage(true);
    const r = gatedRun();
    const poller = startPoller(r.run, 1000, visibility, timers);
    timers.tick();
    poller.refresh();
    expect(r.calls()).toBe(1);
    await r.finish();
    timers.tick();
    expect(r.calls()).toBe(2);
  });

  it("goes on after a failed run", async () => {
    const { visibility, timers } = fakePage(true);
    let calls = 0;
    startPoller(() => (calls++, Promise.reject(new Error("down"))), 1000, visibility, timers);
    await Promise.resolve();
    await Promise.resolve();
    timers.tick();
    expect(calls).toBe(2);
  });

  it("stops the timer when hidden and everything when stopped", async () => {
    const { visibility, timers } = fakePage(true);
    const r = gatedRun();
    const poller = startPoller(r.run, 1000, visibility, timers);
    await r.finish();
    visibility.set(false);
    expect(timers.running()).toBe(false);
    poller.stop();
    expect(visibility.listeners.size).toBe(0);
    visibility.set(true);
    poller.refresh();
    expect(r.calls()).toBe(1);
  });

  it("is not started without a document", () => {
    let calls = 0;
    const poller = startPoller(async () => void calls++, 1000, null);
    poller.refresh();
    expect(calls).toBe(0);
  });
});
