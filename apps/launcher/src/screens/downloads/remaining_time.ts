// The remaining time of a download as the downloads page reads it.
import type { Bundle } from "../../i18n/bundle";

export function remainingTime(b: Bundle, seconds: number): string {
  const t = b.t.launcher.downloads;
  // Below a minute before rounding: whole seconds, never "0 s" while bytes remain.
  if (seconds < 60) return t.seconds(b.fmt.number(Math.max(1, Math.round(seconds))));
  const minutes = Math.round(seconds / 60);
  if (minutes < 60) return t.minutes(b.fmt.number(minutes));
  return t.hours(b.fmt.number(Math.floor(minutes / 60)), b.fmt.number(minutes % 60));
}
