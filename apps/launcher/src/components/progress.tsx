// The progress bar: clamped, done at 100, indeterminate for a value that is not a number.
import { cx } from "./class_names";

/** The announced value 0..100, or null when the bar is indeterminate. */
export function progressPercent(value: number | null | undefined): number | null {
  if (typeof value !== "number" || !Number.isFinite(value)) return null;
  return Math.round(Math.min(1, Math.max(0, value)) * 100);
}

export interface ProgressBarProps {
  value: number | null | undefined;
  label: string;
  paused?: boolean;
  compact?: boolean;
  className?: string;
}

export function ProgressBar({ value, label, paused, compact, className }: ProgressBarProps) {
  const percent = progressPercent(value);
  const done = percent === 100;
  return (
    <div
      className={cx("vx-progress", compact && "is-s", paused && "is-paused", done && "is-done", percent === null && "is-busy", className)}
      role="progressbar"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={percent ?? undefined}
    >
      <div className="vx-progress-fill" style={percent === null ? undefined : { width: `${percent}%` }} />
    </div>
  );
}
