// Stand-ins for rows and game cards while a screen's list loads: a status
// region labelled "Loading…" holding placeholder bars or cards.
import { useBundle } from "../i18n/context";
import { LoadingPlaceholder } from "./messages";

/** Placeholder bars, 64 px high and full width. */
export function RowSkeletons({ count = 4 }: { count?: number }) {
  const b = useBundle();
  return (
    <div className="vx-row-skeletons" role="status" aria-label={b.t.store.loading}>
      {Array.from({ length: count }, (_, i) => (
        <LoadingPlaceholder key={i} height={64} width="100%" />
      ))}
    </div>
  );
}

/** Placeholder cards: an arched cover and two text lines. */
export function CardSkeletons({ count = 4 }: { count?: number }) {
  const b = useBundle();
  return (
    <ul className="vx-card-skeletons" role="status" aria-label={b.t.store.loading}>
      {Array.from({ length: count }, (_, i) => (
        <li key={i} className="vx-card-skeleton" aria-hidden="true">
          <LoadingPlaceholder arch />
          <LoadingPlaceholder height={14} width="80%" />
          <LoadingPlaceholder height={12} width="55%" />
        </li>
      ))}
    </ul>
  );
}
