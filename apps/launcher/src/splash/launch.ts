// Lights the launch animation that the document already shows, and removes it
// once the interface has rendered and the animation has been shown long
// enough (or the user pressed a key or a pointer button).
import { createSparks, type Sparks } from "./sparks";

export interface LaunchOptions {
  reducedMotion?: boolean;
  readToken?: (element: HTMLElement, name: string) => string;
  makeSparks?: (splash: HTMLElement, heatMs: number) => Sparks | null;
}

export interface LaunchHandle {
  // Exposed for tests: "lit", "waiting", "leaving" or "removed".
  phase(): string;
}

// "1.05s" → 1050, "34ms" → 34; anything else, or a value not above zero, → 0.
export function parseTime(value: string): number {
  const m = /^\s*(-?\d*\.?\d+)(ms|s)\s*$/.exec(value);
  if (!m) return 0;
  const n = Number(m[1]) * (m[2] === "s" ? 1000 : 1);
  return Number.isFinite(n) && n > 0 ? n : 0;
}

const computedToken = (element: HTMLElement, name: string) => getComputedStyle(element).getPropertyValue(name);

function prefersReducedMotion(): boolean {
  return typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;
}

export function startLaunch(root: HTMLElement, options: LaunchOptions = {}): LaunchHandle | null {
  const splash = document.getElementById("splash");
  if (!splash) return null;
  const read = options.readToken ?? computedToken;
  const reduced = options.reducedMotion ?? prefersReducedMotion();
  const heat = parseTime(read(splash, "--motion-launch-heat"));
  const hold = parseTime(read(splash, "--motion-launch-hold"));
  const out = parseTime(read(splash, "--motion-launch-out"));

  let phase = "lit";
  let holdOver = hold === 0;
  let holdTimer: ReturnType<typeof setTimeout> | undefined;
  let observer: MutationObserver | undefined;

  splash.classList.add("is-lit");
  const sparks = reduced ? null : (options.makeSparks ?? createSparks)(splash, heat);
  sparks?.start();

  const rendered = () => root.firstChild !== null;

  const onPress = () => {
    holdOver = true;
    holdOrPress();
  };
  // Capture phase: the press counts even when a handler inside stops it.
  const listenOpts = { capture: true } as const;
  window.addEventListener("pointerdown", onPress, listenOpts);
  window.addEventListener("keydown", onPress, listenOpts);

  function holdOrPress() {
    if (phase !== "lit" && phase !== "waiting") return;
    if (!rendered()) {
      phase = "waiting";
      sparks?.stop();
      return;
    }
    tryLeave();
  }

  function tryLeave() {
    if (phase !== "lit" && phase !== "waiting") return;
    if (!holdOver || !rendered()) return;
    phase = "leaving";
    window.removeEventListener("pointerdown", onPress, listenOpts);
    window.removeEventListener("keydown", onPress, listenOpts);
    if (holdTimer !== undefined) clearTimeout(holdTimer);
    observer?.disconnect();
    splash!.classList.add("is-done");
    root.classList.add("is-revealed");
    setTimeout(() => {
      sparks?.stop();
      splash!.remove();
      root.classList.remove("is-revealed");
      phase = "removed";
    }, out + 50);
  }

  if (!holdOver) {
    holdTimer = setTimeout(() => {
      holdTimer = undefined;
      holdOver = true;
      holdOrPress();
    }, hold);
  }

  if (rendered()) {
    tryLeave();
  } else {
    observer = new MutationObserver(() => {
      if (!rendered()) return;
      observer?.disconnect();
      observer = undefined;
      requestAnimationFrame(() => tryLeave());
    });
    observer.observe(root, { childList: true });
  }

  return { phase: () => phase };
}
