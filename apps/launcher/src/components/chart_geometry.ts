// The arithmetic of the charts, apart from their markup so it can be checked alone.

export interface Point {
  x: number;
  y: number;
}

/** Sparkline points in a 100 x 100 box: x across by index, y down from the top. */
export function sparklinePoints(values: readonly number[]): Point[] {
  if (values.length === 0) return [];
  const clean = values.map((v) => (Number.isFinite(v) && v > 0 ? v : 0));
  const max = Math.max(...clean);
  const n = clean.length;
  return clean.map((v, i) => ({
    x: n === 1 ? 100 : (i / (n - 1)) * 100,
    y: max > 0 ? 100 - (v / max) * 94 : 100,
  }));
}

export function clampRatio(ratio: number | null | undefined): number {
  if (typeof ratio !== "number" || !Number.isFinite(ratio)) return 0;
  return Math.min(1, Math.max(0, ratio));
}

/** The filled share of a part of a whole, or null when the whole is not above 0. */
export function shareRatio(part: number, whole: number): number | null {
  if (!(whole > 0)) return null;
  return clampRatio(part / whole);
}

export const RING_BOX = 36;
export const RING_STROKE = 3.6;
export const RING_RADIUS = (RING_BOX - RING_STROKE) / 2;
export const RING_CIRCUMFERENCE = 2 * Math.PI * RING_RADIUS;

/** The dash offset that leaves `ratio` of the ring drawn. */
export function ringOffset(ratio: number | null | undefined): number {
  return RING_CIRCUMFERENCE * (1 - clampRatio(ratio));
}

export interface DailyDay {
  day: string;
  value: number;
  shown: string;
}

export interface DailySummary {
  total: number;
  average: number;
  max: number;
  /** Index of the first day holding the maximum, or -1 when the maximum is not above 0. */
  peak: number;
  /** Column heights as fractions of the plot (0 for zero and negative days). */
  heights: number[];
}

export function summariseDays(days: readonly DailyDay[]): DailySummary {
  const values = days.map((d) => (Number.isFinite(d.value) ? d.value : 0));
  const total = values.reduce((a, b) => a + b, 0);
  const average = values.length > 0 ? total / values.length : 0;
  const positive = values.map((v) => (v > 0 ? v : 0));
  const max = positive.length > 0 ? Math.max(...positive) : 0;
  const peak = max > 0 ? positive.indexOf(max) : -1;
  const heights = positive.map((v) => (max > 0 ? v / max : 0));
  return { total, average, max, peak, heights };
}

/** Where the active day goes on a key, from none (null) or from the current day. */
export function dayTarget(key: string, current: number | null, count: number): number | null | undefined {
  if (count === 0) return undefined;
  switch (key) {
    case "ArrowLeft":
      return current === null ? count - 1 : Math.max(0, current - 1);
    case "ArrowRight":
      return current === null ? 0 : Math.min(count - 1, current + 1);
    case "Home":
      return 0;
    case "End":
      return count - 1;
    default:
      return undefined;
  }
}

/** The column under a pointer at `x` pixels from the plot's left edge. */
export function dayAt(x: number, width: number, count: number): number {
  if (count === 0 || width <= 0) return 0;
  return Math.min(count - 1, Math.max(0, Math.floor((x / width) * count)));
}

/** One entry per UTC day from `days` whole days before `now` up to today. */
export function dailySeries<T extends { day: string }>(items: readonly T[], days: number, filler: (day: string) => T, now: Date = new Date()): T[] {
  const byDay = new Map(items.map((item) => [item.day.slice(0, 10), item]));
  const today = Date.UTC(now.getUTCFullYear(), now.getUTCMonth(), now.getUTCDate());
  const out: T[] = [];
  for (let k = days; k >= 0; k--) {
    const day = new Date(today - k * 86_400_000).toISOString().slice(0, 10);
    out.push(byDay.get(day) ?? filler(day));
  }
  return out;
}

/** The share of a funnel step relative to the one before, or null when it cannot be told. */
export function stepConversion(value: number | null, previous: number | null | undefined): number | null {
  if (value === null || previous === null || previous === undefined || !(previous > 0)) return null;
  return value / previous;
}
