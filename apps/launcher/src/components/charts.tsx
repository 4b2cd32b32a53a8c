// Small figures: the sparkline, the ring meter, the share bar and the stat tile.
import type { ReactNode } from "react";
import { RING_BOX, RING_CIRCUMFERENCE, RING_RADIUS, RING_STROKE, clampRatio, ringOffset, shareRatio, sparklinePoints } from "./chart_geometry";
import { CountUp } from "./count_up";
import { useBundle } from "./use_bundle";

export function Sparkline({ values, label }: { values: readonly number[]; label: string }) {
  const points = sparklinePoints(values);
  if (points.length === 0) return null;
  const line = points.map((p) => `${p.x},${p.y}`).join(" ");
  const last = points[points.length - 1]!;
  const area = `0,100 ${line} 100,100`;
  return (
    <div className="vx-spark" role="img" aria-label={label}>
      <svg viewBox="0 0 100 100" preserveAspectRatio="none" aria-hidden="true" focusable="false">
        {points.length > 1 && <polygon className="vx-spark-area" points={area} />}
        {points.length > 1 && <polyline className="vx-spark-line" points={line} vectorEffect="non-scaling-stroke" />}
      </svg>
      <span className="vx-spark-dot" style={{ left: `${last.x}%`, top: `${last.y}%` }} aria-hidden="true" />
    </div>
  );
}

export function RingMeter({ ratio, label, showValue = true }: { ratio: number | null | undefined; label: string; showValue?: boolean }) {
  const { fmt } = useBundle();
  const r = clampRatio(ratio);
  const c = RING_BOX / 2;
  return (
    <div className="vx-ring" role="img" aria-label={`${label}: ${fmt.percent(r)}`}>
      <svg viewBox={`0 0 ${RING_BOX} ${RING_BOX}`} aria-hidden="true" focusable="false">
        <circle className="vx-ring-track" cx={c} cy={c} r={RING_RADIUS} strokeWidth={RING_STROKE} fill="none" />
        <circle
          className="vx-ring-fill"
          cx={c}
          cy={c}
          r={RING_RADIUS}
          strokeWidth={RING_STROKE}
          fill="none"
          strokeDasharray={RING_CIRCUMFERENCE}
          strokeDashoffset={ringOffset(r)}
          transform={`rotate(-90 ${c} ${c})`}
        />
      </svg>
      {showValue && (
        <span className="vx-ring-value" aria-hidden="true">
          <CountUp value={Math.round(r * 100)} format={(v) => fmt.percent(v / 100)} />
        </span>
      )}
    </div>
  );
}

export function ShareBar({ part, whole, label }: { part: number; whole: number; label: string }) {
  const { fmt } = useBundle();
  const ratio = shareRatio(part, whole);
  const text = ratio === null ? "–" : fmt.percent(ratio);
  return (
    <div className="vx-share" role="img" aria-label={`${label}: ${text}`}>
      <span className="vx-share-bar" aria-hidden="true">
        <span className="vx-share-fill" style={{ width: `${(ratio ?? 0) * 100}%` }} />
      </span>
      <span className="vx-share-value vx-numeric" aria-hidden="true">{text}</span>
    </div>
  );
}

export interface StatTileProps {
  label: ReactNode;
  value: ReactNode | number;
  format?: (value: number) => string;
  hint?: ReactNode;
  visual?: ReactNode;
  aside?: ReactNode;
}

export function StatTile({ label, value, format, hint, visual, aside }: StatTileProps) {
  return (
    <div className="vx-stat">
      <div className="vx-stat-main">
        <div>
          <p className="vx-stat-label vx-muted vx-small">{label}</p>
          <p className="vx-stat-value vx-title">{typeof value === "number" ? <CountUp value={value} {...(format ? { format } : {})} /> : value}</p>
          {hint && <p className="vx-stat-hint vx-small">{hint}</p>}
        </div>
        {aside && <div className="vx-stat-aside">{aside}</div>}
      </div>
      {visual && <div className="vx-stat-visual">{visual}</div>}
    </div>
  );
}
