// Game cards, the rails that line them up, and the plain grid.
import type { MouseEvent, ReactNode } from "react";
import { cx } from "./class_names";
import { Cover, type CoverFit, type CoverShape } from "./cover";

export interface CardProps {
  title: string;
  href: string;
  onNavigate?: (event: MouseEvent<HTMLAnchorElement>) => void;
  cover?: string | null;
  coverShape?: CoverShape;
  fit?: CoverFit;
  subtitle?: ReactNode;
  mark?: ReactNode;
  price?: ReactNode;
}

export function Card({ title, href, onNavigate, cover, coverShape = "arch", fit, subtitle, mark, price }: CardProps) {
  return (
    <a className="vx-card" href={href} onClick={onNavigate}>
      <Cover src={cover ?? null} shape={coverShape} fit={fit ?? "auto"} placeholder={title} />
      <span className="vx-card-title">{title}</span>
      {subtitle !== undefined && <span className="vx-card-subtitle vx-muted vx-small">{subtitle}</span>}
      {(mark !== undefined || price !== undefined) && (
        <span className="vx-card-foot">
          <span className="vx-card-mark">{mark}</span>
          <span className="vx-card-price vx-numeric">{price}</span>
        </span>
      )}
    </a>
  );
}

export interface RailProps {
  id: string;
  title: ReactNode;
  note?: ReactNode;
  action?: ReactNode;
  columns?: number;
  children?: ReactNode;
}

export function Rail({ id, title, note, action, columns = 4, children }: RailProps) {
  return (
    <section className="vx-rail" aria-labelledby={`${id}-title`} style={{ "--rail-columns": columns } as React.CSSProperties}>
      <div className="vx-rail-head">
        <div>
          <h2 id={`${id}-title`} className="vx-title">{title}</h2>
          {note && <p className="vx-muted">{note}</p>}
        </div>
        {action && <div className="vx-rail-action">{action}</div>}
      </div>
      <ul className="vx-rail-items vx-enter-list">{children}</ul>
    </section>
  );
}

export function Grid({ className, children }: { className?: string; children?: ReactNode }) {
  return <ul className={cx("vx-grid vx-enter-list", className)}>{children}</ul>;
}
