// A column chart of daily values with its key (total, average, peak), a
// readout of the day under the pointer or keyboard, and a table for
// assistive technology.
import { useRef, useState, type KeyboardEvent, type PointerEvent } from "react";
import { cx } from "./class_names";
import { dayAt, dayTarget, summariseDays, type DailyDay } from "./chart_geometry";
import { CountUp } from "./count_up";
import { useBundle } from "./use_bundle";

export interface DailyChartProps {
  days: readonly DailyDay[];
  label: string;
  format?: (value: number) => string;
  noTotal?: boolean;
}

export function DailyChart({ days, label, format, noTotal }: DailyChartProps) {
  const { t, fmt } = useBundle();
  const [active, setActive] = useState<number | null>(null);
  const plot = useRef<HTMLDivElement>(null);
  const show = format ?? ((v: number) => fmt.number(v, { maximumFractionDigits: 1 }));

  if (days.length === 0) return <p className="vx-chart-empty vx-muted">{t.charts.noData}</p>;

  const summary = summariseDays(days);
  const peakDay = summary.peak >= 0 ? days[summary.peak]! : null;
  const fromPointer = (event: PointerEvent<HTMLDivElement>) => {
    const box = event.currentTarget.getBoundingClientRect();
    setActive(dayAt(event.clientX - box.left, box.width, days.length));
  };
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const next = dayTarget(event.key, active, days.length);
    if (next === undefined) return;
    event.preventDefault();
    setActive(next);
  };
  const activeDay = active === null ? null : days[active] ?? null;

  return (
    <figure className="vx-daily" aria-label={label}>
      <dl className="vx-daily-key">
        {!noTotal && (
          <div>
            <dt className="vx-muted vx-small">{t.charts.total}</dt>
            <dd className="vx-numeric"><CountUp value={summary.total} format={show} /></dd>
          </div>
        )}
        <div>
          <dt className="vx-muted vx-small"><span className="vx-swatch is-dimmed" aria-hidden="true" />{t.charts.average}</dt>
          <dd className="vx-numeric">{show(summary.average)}</dd>
        </div>
        {peakDay && (
          <div>
            <dt className="vx-muted vx-small"><span className="vx-swatch is-peak" aria-hidden="true" />{t.charts.peak}</dt>
            <dd className="vx-numeric">{t.charts.peakOn(show(summary.max), fmt.date(peakDay.day))}</dd>
          </div>
        )}
      </dl>
      <div
        ref={plot}
        className={cx("vx-daily-plot", active !== null && "is-active")}
        tabIndex={0}
        role="img"
        aria-label={label}
        onPointerMove={fromPointer}
        onPointerDown={fromPointer}
        onPointerLeave={() => setActive(null)}
        onBlur={() => setActive(null)}
        onKeyDown={onKeyDown}
      >
        {days.map((d, i) => {
          const h = summary.heights[i]!;
          return (
            <span
              key={d.day}
              className={cx("vx-daily-col", h === 0 && "is-zero", i === summary.peak && "is-peak", active !== null && i !== active && "is-dimmed", i === active && "is-active")}
              style={{ "--h": h, "--i": i } as React.CSSProperties}
            />
          );
        })}
        {summary.max > 0 && <span className="vx-daily-average" style={{ bottom: `${(Math.max(0, summary.average) / summary.max) * 100}%` }} />}
      </div>
      <div className="vx-daily-range vx-muted vx-small">
        <span>{fmt.date(days[0]!.day)}</span>
        <span>{fmt.date(days[days.length - 1]!.day)}</span>
      </div>
      <p className="vx-daily-readout vx-small" aria-live="polite">
        {activeDay ? (
          <>
            <strong>{fmt.date(activeDay.day)}</strong> {activeDay.shown}
          </>
        ) : (
          <span className="vx-muted">{t.charts.hint}</span>
        )}
      </p>
      {/* A table ignores the size and clipping that hide an element: its box does it instead. */}
      <div className="vx-visually-hidden">
        <table>
          <caption>{label}</caption>
          <tbody>
            {days.map((d) => (
              <tr key={d.day}>
                <th scope="row">{fmt.date(d.day)}</th>
                <td>{d.shown}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </figure>
  );
}
