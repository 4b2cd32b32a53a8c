// Figures drawn as bars: a list of labelled values, and one number beside a
// small bar in a table cell.
import type { CSSProperties } from "react";
import { useBundle } from "./use_bundle";

export interface BarItem {
  key: string;
  label: string;
  value: number;
  text?: string;
}

/** Labelled values as horizontal bars on the scale of the largest (at least 1), with shares when asked. */
export function Bars({ items, shares, label }: { items: readonly BarItem[]; shares?: boolean; label?: string }) {
  const b = useBundle();
  if (items.length === 0) return <p className="vx-none vx-muted">{b.t.ux.empty}</p>;
  const scale = Math.max(1, ...items.map((i) => i.value));
  const sum = items.reduce((total, i) => total + i.value, 0);
  return (
    <ul className="vx-bars" aria-label={label}>
      {items.map((item, index) => (
        <li key={item.key} className="vx-bar" style={{ "--i": Math.min(index, 10) } as CSSProperties}>
          <span className="vx-bar-label" title={item.label}>{item.label}</span>
          <span className="vx-bar-track" aria-hidden="true">
            <span className="vx-bar-fill" style={{ width: `${(item.value / scale) * 100}%` }} />
          </span>
          <span className="vx-bar-value vx-numeric">
            {item.text ?? b.fmt.number(item.value)}
            {shares && sum > 0 && <span className="vx-bar-share vx-muted"> {b.fmt.percent(item.value / sum)}</span>}
          </span>
        </li>
      ))}
    </ul>
  );
}

/** A number with a small bar beside it, scaled to the largest loaded value. */
export function CellBar({ value, max }: { value: number; max: number }) {
  const b = useBundle();
  const scale = Math.max(1, max);
  return (
    <span className="vx-cell-bar">
      <span className="vx-cell-track" aria-hidden="true">
        <span className="vx-bar-fill" style={{ width: `${(value / scale) * 100}%` }} />
      </span>
      <span className="vx-numeric">{b.fmt.number(value)}</span>
    </span>
  );
}
