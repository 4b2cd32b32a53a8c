// Reading the motion tokens of the style sheet, so that script-driven
// animation follows the same durations and reduced-motion overrides as CSS.

/** A "12ms" / ".9s" text in milliseconds; anything else, or a value not above 0, is 0. */
export function parseDuration(text: string): number {
  const match = /^\s*(-?\d*\.?\d+)\s*(ms|s)\s*$/.exec(text);
  if (!match) return 0;
  const ms = Number(match[1]) * (match[2] === "s" ? 1000 : 1);
  return Number.isFinite(ms) && ms > 0 ? ms : 0;
}

export function readMotionMs(property: string, element?: Element | null): number {
  if (typeof document === "undefined" || typeof getComputedStyle === "undefined") return 0;
  const target = element ?? document.documentElement;
  return parseDuration(getComputedStyle(target).getPropertyValue(property));
}

const easeOutCubic = (p: number) => 1 - (1 - p) ** 3;

/** The easing function of a cubic-bezier text; any other text gives ease-out cubic. */
export function easingFromToken(text: string): (p: number) => number {
  const match = /^\s*cubic-bezier\(\s*([^,]+),\s*([^,]+),\s*([^,]+),\s*([^)]+)\)\s*$/.exec(text);
  const nums = match ? match.slice(1, 5).map(Number) : [];
  if (nums.length !== 4 || nums.some((n) => !Number.isFinite(n))) return easeOutCubic;
  const [x1, y1, x2, y2] = nums as [number, number, number, number];
  const bezier = (a: number, b: number, t: number) => 3 * a * t * (1 - t) ** 2 + 3 * b * t ** 2 * (1 - t) + t ** 3;
  return (p: number) => {
    if (p <= 0) return 0;
    if (p >= 1) return 1;
    // The curve's x grows with t, so halving the interval 20 times finds t for x = p.
    let lo = 0;
    let hi = 1;
    for (let i = 0; i < 20; i++) {
      const mid = (lo + hi) / 2;
      if (bezier(x1, x2, mid) < p) lo = mid;
      else hi = mid;
    }
    return bezier(y1, y2, (lo + hi) / 2);
  };
}

export function readEasing(property: string, element?: Element | null): (p: number) => number {
  if (typeof document === "undefined" || typeof getComputedStyle === "undefined") return easeOutCubic;
  return easingFromToken(getComputedStyle(element ?? document.documentElement).getPropertyValue(property));
}
