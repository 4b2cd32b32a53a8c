// Which unit and count a time is told in relative to now.

const UNITS: [Intl.RelativeTimeFormatUnit, number][] = [
  ["year", 31_536_000],
  ["month", 2_592_000],
  ["week", 604_800],
  ["day", 86_400],
  ["hour", 3_600],
  ["minute", 60],
];

export function relativeParts(timeMs: number, nowMs: number): { value: number; unit: Intl.RelativeTimeFormatUnit } {
  const seconds = (timeMs - nowMs) / 1000;
  const distance = Math.abs(seconds);
  for (const [unit, size] of UNITS) {
    if (distance >= size) return { value: Math.trunc(seconds / size), unit };
  }
  return { value: 0, unit: "second" };
}
