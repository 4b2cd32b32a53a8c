// A time told relative to now in the interface language, with the exact date
// and time below it when that reads differently.
import { useMemo } from "react";
import { relativeParts } from "./relative_time_parts";
import { useBundle } from "./use_bundle";

const formats = new Map<string, Intl.RelativeTimeFormat>();
function relativeFormat(locale: string): Intl.RelativeTimeFormat {
  let f = formats.get(locale);
  if (!f) {
    f = new Intl.RelativeTimeFormat(locale, { numeric: "auto" });
    formats.set(locale, f);
  }
  return f;
}

export function relativeText(locale: string, time: string, now: number): string | null {
  const ms = Date.parse(time);
  if (!Number.isFinite(ms)) return null;
  const { value, unit } = relativeParts(ms, now);
  return relativeFormat(locale).format(value, unit);
}

export function RelativeTime({ time, now }: { time: string; now?: number }) {
  const { locale, fmt } = useBundle();
  const text = useMemo(() => relativeText(locale, time, now ?? Date.now()), [locale, time, now]);
  if (text === null) return <time className="vx-time">{time}</time>;
  const exact = fmt.dateTime(time);
  return (
    <time className="vx-time" dateTime={time}>
      <span>{text}</span>
      {exact !== text && <span className="vx-time-exact vx-muted">{exact}</span>}
    </time>
  );
}
