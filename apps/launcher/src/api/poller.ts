// Repeats a load while the page is visible: one run at a time, paused while
// the page is hidden, and a run at once when the page is shown again.

export interface Visibility {
  isVisible(): boolean;
  /** Registers a listener for visibility changes; answers the function that removes it. */
  listen(onChange: () => void): () => void;
}

export interface Timers {
  setInterval(run: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

export interface Poller {
  refresh(): void;
  stop(): void;
}

/** The document's visibility, or null where there is no document. */
export function documentVisibility(): Visibility | null {
  if (typeof document === "undefined") return null;
  return {
    isVisible: () => document.visibilityState !== "hidden",
    listen(onChange) {
      document.addEventListener("visibilitychange", onChange);
      return () => document.removeEventListener("visibilitychange", onChange);
    },
  };
}

export const windowTimers: Timers = {
  setInterval: (run, ms) => globalThis.setInterval(run, ms),
  clearInterval: (handle) => globalThis.clearInterval(handle as ReturnType<typeof setInterval>),
};

const STOPPED: Poller = { refresh() {}, stop() {} };

export function startPoller(
  run: () => Promise<unknown>,
  interval: number,
  visibility: Visibility | null = documentVisibility(),
  timers: Timers = windowTimers,
): Poller {
  if (!visibility) return STOPPED;
  let stopped = false;
  let running = false;
  let timer: unknown = null;

  const refresh = () => {
    if (stopped || running || !visibility.isVisible()) return;
    running = true;
    // A run's failure is the caller's to report; the poller only needs to know it ended.
    run().then(
      () => { running = false; },
      () => { running = false; },
    );
  };
  const startTimer = () => {
    if (timer === null) timer = timers.setInterval(refresh, interval);
  };
  const stopTimer = () => {
    if (timer !== null) timers.clearInterval(timer);
    timer = null;
  };

  if (visibility.isVisible()) {
    refresh();
    startTimer();
  }
  const unlisten = visibility.listen(() => {
    if (stopped) return;
    if (visibility.isVisible()) {
      refresh();
      startTimer();
    } else {
      stopTimer();
    }
  });

  return {
    refresh,
    stop() {
      stopped = true;
      stopTimer();
      unlisten();
    },
  };
}
