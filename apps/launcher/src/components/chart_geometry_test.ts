import { describe, expect, it } from "vitest";
import { dailySeries, dayAt, dayTarget, ringOffset, RING_CIRCUMFERENCE, shareRatio, sparklinePoints, stepConversion, summariseDays } from "./chart_geometry";
import { relativeParts } from "./relative_time_parts";

describe("sparkline", () => {
  it.each([
    [[], []],
    [[5], [{ x: 100, y: 6 }]],
    [[0, 0, 0], [{ x: 0, y: 100 }, { x: 50, y: 100 }, { x: 100, y: 100 }]],
    [[-4, 2, 4], [{ x: 0, y: 100 }, { x: 50, y: 53 }, { x: 100, y: 6 }]],
  ])("%j", (values, points) => {
    expect(sparklinePoints(values)).toEqual(points);
  });
});

describe("ring and share", () => {
  it.each([
    [0.25, RING_CIRCUMFERENCE * 0.75],
    [1.7, 0],
    [-1, RING_CIRCUMFERENCE],
    [Number.NaN, RING_CIRCUMFERENCE],
  ])("ring of %s", (ratio, offset) => {
    expect(ringOffset(ratio)).toBeCloseTo(offset);
  });

  it.each([
    [3, 4, 0.75],
    [5, 4, 1],
    [1, 0, null],
    [1, -2, null],
  ])("share %s of %s", (part, whole, ratio) => {
    expect(shareRatio(part, whole)).toBe(ratio);
  });
});

describe("daily chart", () => {
  const days = (values: number[]) => values.map((value, i) => ({ day: `2026-12-0${i + 1}`, value, shown: String(value) }));

  it("takes the first day of the maximum as the peak", () => {
    expect(summariseDays(days([1, 4, 4, -2]))).toEqual({ total: 7, average: 1.75, max: 4, peak: 1, heights: [0.25, 1, 1, 0] });
  });

  it("has no peak when every day is zero", () => {
    expect(summariseDays(days([0, 0, 0]))).toMatchObject({ max: 0, peak: -1, heights: [0, 0, 0], average: 0 });
  });

  it.each([
    ["ArrowLeft", null, 6],
    ["ArrowRight", null, 0],
    ["ArrowLeft", 0, 0],
    ["ArrowRight", 6, 6],
    ["ArrowRight", 2, 3],
    ["Home", 4, 0],
    ["End", 1, 6],
    ["Enter", 1, undefined],
  ])("%s from %s", (key, from, to) => {
    expect(dayTarget(key, from, 7)).toBe(to);
  });

  it.each([
    [0, 0],
    [99.9, 6],
    [100, 6],
    [-5, 0],
    [50, 3],
  ])("pointer at %s of 100 px is day %s", (x, day) => {
    expect(dayAt(x, 100, 7)).toBe(day);
  });

  it("fills missing UTC days up to today", () => {
    const series = dailySeries([{ day: "2026-12-12", n: 3 }], 2, (day) => ({ day, n: 0 }), new Date("2026-12-13T01:00:00+03:00"));
    expect(series).toEqual([{ day: "2026-12-10", n: 0 }, { day: "2026-12-11", n: 0 }, { day: "2026-12-12", n: 3 }]);
  });
});

describe("funnel conversion", () => {
  it.each([
    [5, 10, 0.5],
    [5, 0, null],
    [null, 10, null],
    [5, null, null],
  ])("%s after %s", (value, previous, share) => {
    expect(stepConversion(value, previous)).toBe(share);
  });
});

describe("relative time units", () => {
  const now = Date.parse("2026-12-13T12:00:00Z");
  it.each([
    [-59, 0, "second"],
    [-60, -1, "minute"],
    [-3599, -59, "minute"],
    [-3600, -1, "hour"],
    [-86_399, -23, "hour"],
    [-86_400, -1, "day"],
    [-604_800, -1, "week"],
    [-2_592_000, -1, "month"],
    [-31_536_000, -1, "year"],
    [7200, 2, "hour"],
  ])("%s s", (offset, value, unit) => {
    expect(relativeParts(now + offset * 1000, now)).toEqual({ value, unit });
  });
});
