// A funnel: ordered steps with bars on one scale and the share kept from the step before.
import type { ReactNode } from "react";
import { stepConversion } from "./chart_geometry";
import { useBundle } from "./use_bundle";

export interface FunnelStep {
  label: ReactNode;
  value: number | null;
  shown?: string;
  hint?: ReactNode;
}

export interface FunnelProps {
  steps: readonly FunnelStep[];
  label: string;
  scaleMax?: number;
  conversion?: boolean;
}

export function Funnel({ steps, label, scaleMax, conversion = true }: FunnelProps) {
  const { t, fmt } = useBundle();
  const known = steps.map((s) => s.value).filter((v): v is number => v !== null && Number.isFinite(v));
  const scale = scaleMax ?? (known.length > 0 ? Math.max(...known) : 0);
  return (
    <ol className="vx-funnel vx-enter-list" aria-label={label}>
      {steps.map((step, i) => {
        const width = step.value !== null && scale > 0 ? Math.min(1, Math.max(0, step.value / scale)) : null;
        const shown = step.shown ?? (step.value !== null ? fmt.number(step.value) : "—");
        const share = conversion && i > 0 ? stepConversion(step.value, steps[i - 1]!.value) : null;
        return (
          <li key={i} className="vx-funnel-step" style={{ "--i": Math.min(i, 10) } as React.CSSProperties}>
            <span className="vx-funnel-label vx-muted">{step.label}</span>
            <span className="vx-funnel-bar" aria-hidden="true">
              {width !== null && <span className="vx-funnel-fill" style={{ width: `${width * 100}%` }} />}
            </span>
            <span className="vx-funnel-value vx-numeric">{shown}</span>
            {share !== null && <span className="vx-funnel-share vx-small vx-muted">{t.charts.ofBefore(fmt.percent(share))}</span>}
            {step.hint && <span className="vx-funnel-hint vx-small vx-muted">{step.hint}</span>}
          </li>
        );
      })}
    </ol>
  );
}
